// /init of the emulated-processor boots: reports this processor's raw
// CPUID/XCR0 readings and the kernel's own view of them (the host decides
// what they mean), runs each program listed in /runlist and sends its exit
// status and output to the host over the first serial port, then powers
// the machine off. Statically linked, so the initramfs needs no loader.
//
// Everything it writes is framed so that the host can read it back
// exactly, between the kernel's own console lines:
//   @@cpu max_leaf=0xN leaf1_ecx=0xN xcr0=0xN|- leaf7_ebx=0xN
//   @@kernel cpuinfo_avx512f=B xcomp_supp=0xN|-
//   @@run NAME
// A /runlist line is NAME [stdout=PATH] PROGRAM [ARG...]: the program's
// standard output goes to PATH instead of a file the host is sent.
//   @@status exit N | @@status signal N
//   @@stdout LEN\n<LEN bytes>\n
//   @@stderr LEN\n<LEN bytes>\n
//   @@json LEN\n<LEN bytes>\n   what the program left in /tmp/gtest.json
//   @@done
#include "cpu_features.h"

#include <fcntl.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

int serial = 2;

void put(const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(serial, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

std::string slurp(const char *path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

void put_stream(const char *name, const std::string &bytes) {
  put(std::string("@@") + name + " " + std::to_string(bytes.size()) + "\n" + bytes + "\n");
}

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> w;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at)
      w.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return w;
}

// NAME [stdout=PATH] PROGRAM [ARG...]; the program's output goes to files
// in /tmp, its standard output to PATH where one is given.
void run(const std::vector<std::string> &line) {
  put("@@run " + line[0] + "\n");
  size_t first = 1;
  std::string out_path = "/tmp/out";
  if (line[1].rfind("stdout=", 0) == 0) {
    out_path = line[1].substr(7);
    first = 2;
  }
  // Emptied either way, so that no earlier run's output is sent for this one.
  close(open("/tmp/out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open("/tmp/err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> argv;
    for (size_t i = first; i < line.size(); ++i)
      argv.push_back(const_cast<char *>(line[i].c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/bin";
    char *envp[] = {path, nullptr};
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid < 0)
    put("@@status fork-failed\n");
  else if (WIFEXITED(status))
    put("@@status exit " + std::to_string(WEXITSTATUS(status)) + "\n");
  else
    put("@@status signal " + std::to_string(WTERMSIG(status)) + "\n");
  put_stream("stdout", slurp("/tmp/out"));
  put_stream("stderr", slurp("/tmp/err"));
  put_stream("json", slurp("/tmp/gtest.json"));
  unlink("/tmp/gtest.json");
}

void report_cpu() {
  put("@@cpu " + ttest::format(ttest::read_here()) + "\n");
  put("@@kernel " + ttest::format(ttest::kernel_view_here()) + "\n");
}

} // namespace

int main() {
  mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
  mount("proc", "/proc", "proc", 0, nullptr);
  mount("sysfs", "/sys", "sysfs", 0, nullptr);
  mount("tmpfs", "/tmp", "tmpfs", 0, nullptr);
  // Only our records from here on, not the kernel's later chatter.
  klogctl(8, nullptr, 1);

  serial = open("/dev/ttyS0", O_WRONLY | O_NOCTTY);
  if (serial < 0)
    serial = 2;
  termios tio{};
  if (tcgetattr(serial, &tio) == 0) {
    // Bytes as they are: no newline translation on the way out.
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(serial, TCSANOW, &tio);
  }

  put("\n@@init\n");
  report_cpu();
  const std::string list = slurp("/runlist");
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = std::min(list.find('\n', at), list.size());
    const std::vector<std::string> w = words(list.substr(at, end - at));
    if (w.size() >= 2 && (w[1].rfind("stdout=", 0) != 0 || w.size() >= 3))
      run(w);
    at = end + 1;
  }
  put("@@done\n");
  // The tail of the output is lost if the machine goes off before the UART
  // has sent it.
  tcdrain(serial);
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}
