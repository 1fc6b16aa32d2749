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
// is closed before the program starts), `hung-up-terminal` (a
// pseudo-terminal whose other side is closed before it starts) or
// `console`: standard input, output and error all the first virtual
// console, /dev/tty1, as a user at a text console has them, its screen
// cleared before and sent as the program's standard output after (its
// standard error then lands on the same screen and is sent as empty), the
// console's state read before and after:
//   @@console before|after kbmode=N kbmeta=N mode=N kbled=0xN led=0xN iflag=0xN
//     oflag=0xN cflag=0xN lflag=0xN cc=HEX   (a field that cannot be read: -)
// With sigpipe=ignored the program starts with SIGPIPE ignored, as some
// shells and service managers start theirs.
//   @@status exit N | @@status signal N
//   @@stdout LEN\n<LEN bytes>\n
//   @@stderr LEN\n<LEN bytes>\n
//   @@json LEN\n<LEN bytes>\n   what the program left in /tmp/gtest.json
//   @@done
#include "cpu_features.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

// The virtual console a console run is given, and where its screen is read.
constexpr const char *kConsole = "/dev/tty1";
constexpr const char *kConsoleScreen = "/dev/vcsa1";

std::string hex(unsigned long v) {
  char buf[32];
  (void)std::snprintf(buf, sizeof buf, "0x%lx", v);
  return buf;
}

// What a program at the console could leave changed: the keyboard's mode
// (a raw keyboard types nothing a shell can read) and what its Alt key
// sends (a meta bit or an escape first), the console's text or
// graphics mode, its keyboard's LED flags and its LEDs, and the line
// settings. Each field is `-` where it cannot be read.
std::string console_state(int fd) {
  std::string s;
  int mode = 0;
  s += "kbmode=" + (ioctl(fd, KDGKBMODE, &mode) == 0 ? std::to_string(mode) : "-");
  int meta = 0;
  s += " kbmeta=" + (ioctl(fd, KDGKBMETA, &meta) == 0 ? std::to_string(meta) : "-");
  unsigned int text = 0;
  s += " mode=" + (ioctl(fd, KDGETMODE, &text) == 0 ? std::to_string(text) : "-");
  unsigned char flags = 0;
  s += " kbled=" + (ioctl(fd, KDGKBLED, &flags) == 0 ? hex(flags) : "-");
  unsigned char leds = 0;
  s += " led=" + (ioctl(fd, KDGETLED, &leds) == 0 ? hex(leds) : "-");
  termios tio{};
  if (tcgetattr(fd, &tio) != 0)
    return s + " iflag=- oflag=- cflag=- lflag=- cc=-";
  s += " iflag=" + hex(tio.c_iflag) + " oflag=" + hex(tio.c_oflag) + " cflag=" + hex(tio.c_cflag) +
       " lflag=" + hex(tio.c_lflag) + " cc=";
  for (const cc_t c : tio.c_cc) {
    char two[3];
    (void)std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(c));
    s += two;
  }
  return s;
}

// The console's screen as lines of text, each without its trailing blanks,
// the blank lines after the last written left out: what a user reads there.
std::string screen_text() {
  const std::string cells = slurp(kConsoleScreen);
  if (cells.size() < 4)
    return "";
  const size_t rows = static_cast<unsigned char>(cells[0]);
  const size_t cols = static_cast<unsigned char>(cells[1]);
  std::string text;
  std::string pending;
  for (size_t r = 0; r < rows; ++r) {
    std::string line;
    for (size_t c = 0; c < cols; ++c) {
      const size_t at = 4 + 2 * (r * cols + c);
      if (at < cells.size())
        line += cells[at];
    }
    line.erase(line.find_last_not_of(' ') + 1);
    pending += line + "\n";
    if (!line.empty()) {
      text += pending;
      pending.clear();
    }
  }
  return text;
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
  // The console is held open across the run, as a user's shell holds it:
  // its last close would put its line settings back.
  const bool at_console = where == "console";
  const int console = at_console ? open(kConsole, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (at_console) {
    if (console >= 0) {
      static const char kClear[] = "\033[H\033[2J";
      (void)!write(console, kClear, sizeof kClear - 1);
      tcdrain(console);
    }
    put("@@console before " + console_state(console) + "\n");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = above_standard(open("/tmp/err", O_WRONLY | O_CREAT | O_TRUNC, 0600));
    const int in = above_standard(open("/dev/null", O_RDONLY));
    dup2(err, 2);
    dup2(in, 0);
    if (at_console) {
      const int all = above_standard(open(kConsole, O_RDWR | O_NOCTTY | O_CLOEXEC));
      if (all < 0)
        setup_failed(std::string("open ") + kConsole);
      dup2(all, 0);
      dup2(all, 1);
      dup2(all, 2);
    } else if (const int out = above_standard(output_for(where)); out < 0) {
      close(1);
    } else {
      dup2(out, 1);
    }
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
  if (at_console) {
    put("@@console after " + console_state(console) + "\n");
    if (console >= 0)
      close(console);
  }
  put_stream("stdout", at_console ? screen_text() : slurp("/tmp/out"));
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
  // The console and its screen, should devtmpfs not have them yet.
  mknod(kConsole, S_IFCHR | 0600, makedev(4, 1));
  mknod(kConsoleScreen, S_IFCHR | 0600, makedev(7, 129));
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
