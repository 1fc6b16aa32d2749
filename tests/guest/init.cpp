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
// A /runlist line is NAME [stdout=WHERE] [sigpipe=ignored] PROGRAM [ARG...]:
// the program's standard output goes to WHERE instead of a file the host is
// sent, WHERE being a PATH, `closed`, `reader-gone` (a pipe whose read end
// is closed before the program starts) or `hung-up-terminal` (a
// pseudo-terminal whose other side is closed before it starts); with
// sigpipe=ignored the program starts with SIGPIPE ignored, as some shells
// and service managers start theirs.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// Where a descriptor made in the child must not land: on one of the
// standard numbers it would be overwritten, or overwrite another, before
// it is moved there. Above them, and closed on exec.
int above_standard(int fd) {
  if (fd < 0)
    return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

// In the child, before its exec: said on its standard error, which the host
// is sent, and the run ends with a status no program of the list gives.
[[noreturn]] void setup_failed(const std::string &what) {
  const std::string said = "init: " + what + ": " + std::strerror(errno) + "\n";
  (void)!write(2, said.data(), said.size());
  _exit(125);
}

// The child's standard output as WHERE names it; -1 for closed.
int output_for(const std::string &where) {
  if (where == "closed")
    return -1;
  if (where == "reader-gone") {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      setup_failed("pipe2");
    close(ends[0]);
    return ends[1];
  }
  if (where == "hung-up-terminal") {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64];
    if (master < 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
      setup_failed("opening a pseudo-terminal");
    const int terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
      setup_failed(std::string("open ") + name);
    // Its other side closed, the terminal has hung up, as a closed window's
    // does: every write to it fails.
    close(master);
    return terminal;
  }
  const int out = open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0)
    setup_failed("open " + where);
  return out;
}

// NAME [stdout=WHERE] [sigpipe=ignored] PROGRAM [ARG...]; the program's
// output goes to files in /tmp, its standard output to WHERE where one is
// given.
void run(const std::vector<std::string> &line) {
  put("@@run " + line[0] + "\n");
  size_t first = 1;
  std::string where = "/tmp/out";
  bool sigpipe_ignored = false;
  for (; first + 1 < line.size(); ++first) {
    if (line[first].rfind("stdout=", 0) == 0)
      where = line[first].substr(7);
    else if (line[first] == "sigpipe=ignored")
      sigpipe_ignored = true;
    else
      break;
  }
  // Emptied either way, so that no earlier run's output is sent for this one.
  close(open("/tmp/out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = above_standard(open("/tmp/err", O_WRONLY | O_CREAT | O_TRUNC, 0600));
    const int in = above_standard(open("/dev/null", O_RDONLY));
    dup2(err, 2);
    dup2(in, 0);
    const int out = above_standard(output_for(where));
    if (out < 0)
      close(1);
    else
      dup2(out, 1);
    if (sigpipe_ignored && std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
      setup_failed("ignoring SIGPIPE");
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
  // Where the pseudo-terminals of a hung-up standard output come from.
  mkdir("/dev/pts", 0755);
  mount("devpts", "/dev/pts", "devpts", 0, nullptr);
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
    if (w.size() >= 2)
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
