#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace ttest {

void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

namespace {

int memfd(const char *name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0)
    fail("memfd_create");
  return fd;
}

// What a pipe or the other side of a pseudo-terminal holds, once every
// writer has closed it: reading then ends (a terminal's with EIO). Read
// non-blocking, so that a writer still holding it cannot hang the test.
std::string read_to_end(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Everything written to a file descriptor from its start.
std::string read_back(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) < 0)
    fail("lseek");
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail("read");
    if (n == 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// A parent that ignores SIGCHLD, or asked for SA_NOCLDWAIT, has its
// children reaped by the kernel, and waitpid then fails with ECHILD. Some
// runners and shells start their programs so.
void reap_own_children() {
  struct sigaction now {};
  if (sigaction(SIGCHLD, nullptr, &now) != 0)
    fail("sigaction SIGCHLD");
  if (now.sa_handler != SIG_IGN && (now.sa_flags & SA_NOCLDWAIT) == 0)
    return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  if (sigaction(SIGCHLD, &dfl, nullptr) != 0)
    fail("sigaction SIGCHLD");
}

// What the child could not set up before exec, sent up a close-on-exec pipe:
// exec closes it unwritten, so an empty read means the program is running.
enum Step {
  kSigaction,
  kSetrlimit,
  kLiftFds,
  kSetsid,
  kControllingTerminal,
  kForeground,
  kDupStdin,
  kDupStdout,
  kDupStderr,
  kChdir,
  kTraceMe,
  kExecve,
  kJobPipe,
  kJobFork,
  kJobGroup,
  kSteps
};
constexpr const char *kStepNames[kSteps] = {"sigaction",
                                            "setrlimit RLIMIT_CORE",
                                            "F_DUPFD above stderr",
                                            "setsid",
                                            "TIOCSCTTY",
                                            "tcsetpgrp",
                                            "dup2 stdin",
                                            "dup2 stdout",
                                            "dup2 stderr",
                                            "chdir",
                                            "ptrace TRACEME",
                                            "execve",
                                            "the job's pipe",
                                            "the job's fork",
                                            "the job's process group"};
struct SetupFailure {
  int step;
  int error;
};

// A copy of `fd` numbered 3 or more, closed at exec. Started with a
// standard stream closed, the parent's own descriptors land on 0, 1 or 2:
// dup2 of one onto itself would leave it close-on-exec, and dup2 onto it
// would end it before it is copied. Async-signal-safe.
int above_stdio(int fd) { return fd > 2 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3); }

[[noreturn]] void child_failed(int pipe_fd, Step step) {
  const SetupFailure f{step, errno};
  (void)!write(pipe_fd, &f, sizeof f);
  _exit(127);
}

// What the stand-in shell of a job tells once both of its processes ended.
struct JobReport {
  int child_status = 0;   // as from waitpid
  int sibling_status = 0; // the reader of its output's
  pid_t group = 0;        // the job's process group, given the foreground
  pid_t foreground = 0;   // the terminal's foreground once both ended
  int stopped_by = 0;     // the signal that stopped the child, if one did
};

// The signals an interactive shell ignores, and its jobs start without.
constexpr int kJobControlSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

void set_disposition(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  (void)sigaction(sig, &sa, nullptr);
}

// The stand-in shell of a job, in the child, as `t | cat` is run at an
// interactive terminal `tty` (already its controlling terminal): the
// program in a process group of its own, given the foreground, its stdout
// a pipe to a sibling in the same group that copies it to the terminal.
// Only async-signal-safe calls. The program's setup failures go up `to`,
// which the shell and the sibling let go of; the report up `report`.
[[noreturn]] void run_job(int tty, int to, int report, const char *path, char *const *argv,
                          char *const *env, const std::vector<int> &ignored) {
  for (const int sig : kJobControlSignals)
    set_disposition(sig, SIG_IGN);
  int pipe_ends[2];
  // The program waits on `go` until its sibling is in its group with the
  // signals at their defaults, as shells make a job's first process wait,
  // so that what it does to its group reaches the whole job.
  int go[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
    child_failed(to, kJobPipe);
  const pid_t program = fork();
  if (program < 0)
    child_failed(to, kJobFork);
  if (program == 0) {
    // As a job-control shell's child does itself, so that neither order
    // of the two calls leaves it outside the foreground when it starts.
    if (setpgid(0, 0) != 0 || tcsetpgrp(tty, getpid()) != 0)
      child_failed(to, kJobGroup);
    close(go[1]);
    char none = 0;
    while (read(go[0], &none, 1) < 0 && errno == EINTR) {
    }
    for (const int sig : kJobControlSignals)
      set_disposition(sig, SIG_DFL);
    for (const int sig : ignored)
      set_disposition(sig, SIG_IGN);
    if (dup2(tty, 0) < 0)
      child_failed(to, kDupStdin);
    if (dup2(pipe_ends[1], 1) < 0)
      child_failed(to, kDupStdout);
    if (dup2(tty, 2) < 0)
      child_failed(to, kDupStderr);
    execve(path, argv, env);
    child_failed(to, kExecve);
  }
  (void)setpgid(program, program);
  (void)tcsetpgrp(tty, program);
  const pid_t sibling = fork();
  if (sibling < 0)
    child_failed(to, kJobFork);
  if (sibling == 0) {
    close(to);
    close(report);
    close(pipe_ends[1]);
    for (const int sig : kJobControlSignals)
      set_disposition(sig, SIG_DFL);
    (void)setpgid(0, program);
    // The program starts only once this end is let go of here too: a
    // signal it sends its group then finds the reader in it, and no longer
    // ignoring what the shell ignores.
    close(go[1]);
    char buf[4096];
    for (;;) {
      const ssize_t n = read(pipe_ends[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        _exit(3);
      if (n == 0)
        _exit(0);
      if (write(tty, buf, static_cast<size_t>(n)) != n)
        _exit(4);
    }
  }
  (void)setpgid(sibling, program);
  close(go[1]);
  close(go[0]);
  close(to);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  JobReport r{};
  r.group = program;
  for (int left = 2; left > 0;) {
    int status = 0;
    const pid_t got = waitpid(-1, &status, WUNTRACED);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    if (WIFSTOPPED(status)) {
      // A shell would take the terminal back and say so; here the stop is
      // named and the job ended.
      if (got == program)
        r.stopped_by = WSTOPSIG(status);
      (void)kill(-program, SIGKILL);
      continue;
    }
    (got == program ? r.child_status : r.sibling_status) = status;
    --left;
  }
  r.foreground = tcgetpgrp(tty);
  (void)tcsetpgrp(tty, getpgrp());
  (void)!write(report, &r, sizeof r);
  _exit(0);
}

// How a process ended, as waitpid gave it.
std::string end_of(int status) {
  if (WIFEXITED(status))
    return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  return "reported wait status " + std::to_string(status);
}

// Waits until the terminal `fd` holds `n` bytes to read, which are
// counted as lines: the typed bytes must end with a newline.
void await_typed(int fd, size_t n) {
  const auto deadline = after(Seconds(10));
  for (;;) {
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0)
      fail("FIONREAD on the terminal");
    if (static_cast<size_t>(queued) >= n)
      return;
    if (Clock::now() > deadline)
      throw std::runtime_error("typed on the terminal, " + std::to_string(n) +
                               " bytes never arrived: " + std::to_string(queued) + " did");
    const timespec nap{0, 1000000};
    nanosleep(&nap, nullptr);
  }
}

// Written through a terminal on the harness's side of the child and looked
// for on the other: a character that no output setting changes.
constexpr char kProbe = '#';
// Long enough for a loaded machine's kernel worker to carry it across.
constexpr Seconds kProbeTime{2};

// A terminal's bytes as a person sees them: control characters in caret
// notation (^S), bytes above ASCII in hex.
std::string shown(const std::string &bytes) {
  std::string s;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      s += '^';
      s += static_cast<char>(u ^ 0x40);
    } else if (u >= 0x80) {
      static const char hex[] = "0123456789abcdef";
      s += "\\x";
      s += hex[u >> 4];
      s += hex[u & 0xf];
    } else {
      s += c;
    }
  }
  return s;
}

// Adds `add` to `fd`'s status flags, and puts them back when it goes.
class FlagsFor {
public:
  FlagsFor(int fd, int add) : fd_(fd), was_(fcntl(fd, F_GETFL)) {
    if (was_ < 0 || fcntl(fd, F_SETFL, was_ | add) != 0)
      fail("F_SETFL for the terminal's probe");
  }
  ~FlagsFor() { (void)fcntl(fd_, F_SETFL, was_); }
  FlagsFor(const FlagsFor &) = delete;
  FlagsFor &operator=(const FlagsFor &) = delete;
  FlagsFor(FlagsFor &&) = delete;
  FlagsFor &operator=(FlagsFor &&) = delete;

private:
  int fd_;
  int was_;
};

// Writes kProbe through the terminal `fd` and reads `other_side` until it
// arrives there, or kProbeTime has passed. Both without blocking: a
// suspended output refuses the byte at once, and one that took it and
// never passes it on must not hold the test.
void probe(int fd, int other_side, TerminalState &t) {
  const FlagsFor quick(fd, O_NONBLOCK);
  const FlagsFor quick_other(other_side, O_NONBLOCK);
  ssize_t wrote = 0;
  while ((wrote = write(fd, &kProbe, 1)) < 0 && errno == EINTR) {
  }
  if (wrote != 1) {
    t.flows = false;
    t.flow_error = wrote < 0 ? errno : 0;
  }
  const auto deadline = after(kProbeTime);
  char buf[4096];
  for (;;) {
    if (wrote == 1 && !t.received.empty() && t.received.back() == kProbe) {
      t.received.pop_back();
      return;
    }
    // A read without blocking first waits for what the kernel is still
    // carrying across: where nothing was written, what it gives is all
    // there is.
    const ssize_t n = read(other_side, buf, sizeof buf);
    if (n > 0) {
      t.received.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    const auto left = deadline - Clock::now();
    if (wrote != 1 || (n < 0 && errno != EAGAIN) || n == 0 || left <= Clock::duration::zero())
      break;
    pollfd p{other_side, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (poll(&p, 1, static_cast<int>(ms) + 1) < 0 && errno != EINTR)
      fail("poll of the terminal's other side");
  }
  if (wrote == 1)
    t.flows = false;
}

// stream_state, before the child starts: the probe must pass, and nothing
// be waiting on the other side, or the same after it proves nothing.
StreamState before_start(int fd, int other_side) {
  StreamState s = stream_state(fd, other_side);
  if (s.terminal && !s.terminal->flows)
    throw std::runtime_error(std::string("a byte written on the terminal before the start did not "
                                         "reach its other side: ") +
                             std::strerror(s.terminal->flow_error));
  if (s.terminal && !s.terminal->received.empty())
    throw std::runtime_error("the terminal's other side held [" + shown(s.terminal->received) +
                             "] before the start");
  return s;
}

// Gives the terminal `fd` the window size no terminal starts with.
void size_window(int fd) {
  if (ioctl(fd, TIOCSWINSZ, &kWindow) != 0)
    fail("TIOCSWINSZ on the terminal");
}

// The children this process started by Child and has not reaped, which
// an orphan adopted from one of them is never taken for.
std::set<pid_t> &own_children() {
  static std::set<pid_t> pids;
  return pids;
}
bool adopting = false;

struct ProcessEntry {
  pid_t ppid = 0;
  char state = '?';
  std::string comm;
};

// Every process as /proc lists it now, by pid; one that ends while it is
// read is left out.
std::map<pid_t, ProcessEntry> processes() {
  std::map<pid_t, ProcessEntry> all;
  DIR *proc = opendir("/proc");
  if (proc == nullptr)
    fail("opendir /proc");
  while (const dirent *e = readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0')
      continue;
    const Fd stat(
        open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    char buf[512];
    const ssize_t n = stat.get() < 0 ? -1 : read(stat.get(), buf, sizeof buf - 1);
    if (n <= 0)
      continue;
    const std::string line(buf, static_cast<size_t>(n));
    // The name is in parentheses and may hold any byte: it ends at the last ')'.
    const size_t open_paren = line.find('(');
    const size_t close_paren = line.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren + 4 >= line.size())
      continue;
    ProcessEntry &p = all[static_cast<pid_t>(pid)];
    p.comm = line.substr(open_paren + 1, close_paren - open_paren - 1);
    p.state = line[close_paren + 2];
    p.ppid = static_cast<pid_t>(std::strtol(line.c_str() + close_paren + 4, nullptr, 10));
  }
  closedir(proc);
  return all;
}

// Names and kills every process left of this process's children's trees
// but its own unreaped children's: the orphans it adopted and their
// descendants. Once one is killed its children are adopted in turn, so the
// look is made again until nothing is left.
std::vector<std::string> end_leftovers() {
  std::vector<std::string> found;
  if (!adopting)
    return found;
  std::set<pid_t> named;
  const auto deadline = after(Seconds(10));
  for (;;) {
    // Most runs leave nothing: no child at all needs no look at /proc.
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == ECHILD)
        return found;
      if (errno == EINTR)
        continue;
      fail("waitid");
    }
    const std::map<pid_t, ProcessEntry> all = processes();
    std::multimap<pid_t, pid_t> children;
    for (const auto &[pid, p] : all)
      children.emplace(p.ppid, pid);
    std::vector<pid_t> adopted;
    std::vector<pid_t> tree;
    const auto [first, last] = children.equal_range(getpid());
    for (auto it = first; it != last; ++it)
      if (own_children().count(it->second) == 0) {
        adopted.push_back(it->second);
        tree.push_back(it->second);
      }
    if (adopted.empty())
      return found;
    for (size_t i = 0; i < tree.size(); ++i) {
      const auto [below, end] = children.equal_range(tree[i]);
      for (auto it = below; it != end; ++it)
        tree.push_back(it->second);
    }
    for (const pid_t pid : tree) {
      const ProcessEntry &p = all.at(pid);
      if (p.state != 'Z' && named.insert(pid).second)
        found.push_back("t left process " + std::to_string(pid) + " (" + p.comm + ") running");
      (void)kill(pid, SIGKILL);
    }
    for (const pid_t pid : adopted)
      if (!wait_pid_until(pid, 0, deadline))
        throw std::runtime_error("process " + std::to_string(pid) +
                                 " that a child left did not end when killed");
  }
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> ptrs(strings.size() + 1, nullptr);
  std::transform(strings.begin(), strings.end(), ptrs.begin(),
                 [](std::string &s) { return s.data(); });
  return ptrs;
}

} // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0)
    close(fd_);
  fd_ = fd;
}

std::string seconds_text(Seconds s) {
  std::ostringstream o;
  o << s.count();
  return o.str();
}

namespace {

std::string owner_of(int fd) {
  f_owner_ex owner{};
  if (fcntl(fd, F_GETOWN_EX, &owner) != 0)
    fail("F_GETOWN_EX of a standard stream");
  if (owner.pid == 0)
    return "none";
  const char *kind = owner.type == F_OWNER_PGRP  ? "process group "
                     : owner.type == F_OWNER_TID ? "thread "
                                                 : "process ";
  return kind + std::to_string(owner.pid);
}

} // namespace

// One "lock:" line each, whoever took it. A lease is named by F_GETLEASE,
// not here.
std::string locks_listed(const std::string &fdinfo) {
  std::set<std::string> kinds;
  std::istringstream lines(fdinfo);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("lock:", 0) != 0)
      continue;
    std::istringstream words(line.substr(5));
    std::string number;
    std::string kind;
    words >> number >> kind;
    if (kind == "LEASE" || kind == "DELEG")
      continue;
    kinds.insert(kind == "FLOCK"    ? "flock(2)"
                 : kind == "OFDLCK" ? "fcntl record lock"
                 : kind == "POSIX"  ? "fcntl record lock of a process"
                                    : kind);
  }
  std::string named;
  for (const std::string &kind : kinds)
    named += (named.empty() ? "" : " and ") + kind;
  return named.empty() ? "none" : named;
}

namespace {

std::string fdinfo_of(int fd) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
  const Fd info(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (info.get() < 0)
    fail("open " + path);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(info.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail("read " + path);
    if (n == 0)
      return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

// Linux lists the locks under fdinfo since 4.2; a kernel that does not
// would make every reading "none", and a lock left could never be seen.
void require_locks_listed() {
  static const bool listed = [] {
    const Fd file(memfd("lock listing"));
    if (flock(file.get(), LOCK_EX) != 0)
      fail("flock of a memfd");
    return locks_listed(fdinfo_of(file.get())) == "flock(2)";
  }();
  if (!listed)
    throw std::runtime_error("this kernel lists no lock under /proc/self/fdinfo, where a lock "
                             "left on a standard stream is looked for");
}

std::string lock_on(int fd) {
  require_locks_listed();
  return locks_listed(fdinfo_of(fd));
}

} // namespace

StreamState stream_state(int fd, int other_side) {
  StreamState s;
  s.flags = fcntl(fd, F_GETFL);
  if (s.flags < 0)
    fail("F_GETFL of a standard stream");
  s.owner = owner_of(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0)
    fail("fstat of a standard stream");
  // Asked of the terminal itself: isatty asks the discipline for its
  // settings, and another discipline may not answer.
  int discipline = 0;
  const bool terminal = ioctl(fd, TIOCGETD, &discipline) == 0;
  s.lock = lock_on(fd);
  s.mode = st.st_mode & 07777U;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.signal = fcntl(fd, F_GETSIG);
  if (s.signal < 0)
    fail("F_GETSIG of a standard stream");
  if (S_ISFIFO(st.st_mode)) {
    const int size = fcntl(fd, F_GETPIPE_SZ);
    if (size < 0)
      fail("F_GETPIPE_SZ of a standard stream");
    s.pipe_size = size;
  }
  if (S_ISREG(st.st_mode)) {
    const int lease = fcntl(fd, F_GETLEASE);
    if (lease < 0)
      fail("F_GETLEASE of a standard stream");
    s.lease = lease;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
  }
  if (!terminal)
    return s;
  TerminalState &t = s.terminal.emplace();
  t.discipline = discipline;
  termios settings{};
  if (tcgetattr(fd, &settings) == 0)
    t.settings = settings;
  termios locked{};
  if (ioctl(fd, TIOCGLCKTRMIOS, &locked) == 0)
    t.locked = locked;
  int exclusive = 0;
  if (ioctl(fd, TIOCGWINSZ, &t.size) != 0 || ioctl(fd, TIOCGEXCL, &exclusive) != 0)
    fail("TIOCGWINSZ and TIOCGEXCL of a terminal");
  t.exclusive = exclusive != 0;
  if (other_side >= 0)
    probe(fd, other_side, t);
  return s;
}

namespace {

// "2026-12-20 08:40:01.123456789": a file's time as UTC, to the nanosecond.
std::string time_text(const timespec &t) {
  tm utc{};
  char day[32];
  if (gmtime_r(&t.tv_sec, &utc) == nullptr ||
      std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &utc) == 0)
    return std::to_string(t.tv_sec) + " s";
  std::ostringstream o;
  o << day << '.' << std::setw(9) << std::setfill('0') << t.tv_nsec;
  return o.str();
}

bool earlier_than(const timespec &a, const timespec &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// A file's time: as it was where nothing was written, and within the run
// where something was.
void judge_time(const char *what, const std::optional<timespec> &was,
                const std::optional<timespec> &is, const std::optional<Window> &written,
                std::vector<std::string> &found) {
  if (!was || !is)
    return;
  if (!written) {
    if (is->tv_sec != was->tv_sec || is->tv_nsec != was->tv_nsec)
      found.push_back(std::string(what) + " " + time_text(*is) + ", was " + time_text(*was) +
                      ", where t wrote nothing");
    return;
  }
  if (earlier_than(*is, written->start) || earlier_than(written->end, *is))
    found.push_back(std::string(what) + " " + time_text(*is) + ", outside the run that wrote it, " +
                    time_text(written->start) + " to " + time_text(written->end));
}

} // namespace

std::vector<std::string> stream_changes(const StreamState &before, const StreamState &after,
                                        const std::optional<Window> &written) {
  std::vector<std::string> found;
  const auto hex = [](unsigned long v) {
    std::ostringstream o;
    o << "0x" << std::hex << v;
    return o.str();
  };
  const auto differ = [&](const std::string &what, unsigned long was, unsigned long is) {
    if (was != is)
      found.push_back(what + " " + hex(is) + ", was " + hex(was));
  };
  differ("status flags", static_cast<unsigned>(before.flags), static_cast<unsigned>(after.flags));
  if (after.owner != before.owner)
    found.push_back("signal owner (F_GETOWN) " + after.owner + ", was " + before.owner);
  if (after.lock != before.lock)
    found.push_back("lock: " + after.lock + ", was " + before.lock);
  const auto octal = [](unsigned v) {
    std::ostringstream o;
    o << std::oct << std::setw(4) << std::setfill('0') << v;
    return o.str();
  };
  if (after.mode != before.mode)
    found.push_back("mode " + octal(after.mode) + ", was " + octal(before.mode));
  const auto ids = [](unsigned uid, unsigned gid) {
    return std::to_string(uid) + ":" + std::to_string(gid);
  };
  if (after.uid != before.uid || after.gid != before.gid)
    found.push_back("file owner " + ids(after.uid, after.gid) + ", was " +
                    ids(before.uid, before.gid));
  if (after.signal != before.signal)
    found.push_back("owner's signal (F_GETSIG) " + std::to_string(after.signal) + ", was " +
                    std::to_string(before.signal));
  if (before.pipe_size && after.pipe_size && *after.pipe_size != *before.pipe_size)
    found.push_back("pipe size (F_GETPIPE_SZ) " + std::to_string(*after.pipe_size) + ", was " +
                    std::to_string(*before.pipe_size));
  const auto lease = [](int l) {
    return std::string(l == F_RDLCK ? "read" : l == F_WRLCK ? "write" : "none");
  };
  if (before.lease && after.lease && *after.lease != *before.lease)
    found.push_back("lease (F_GETLEASE) " + lease(*after.lease) + ", was " + lease(*before.lease));
  judge_time("modification time (st_mtim)", before.modified, after.modified, written, found);
  judge_time("change time (st_ctim)", before.changed, after.changed, written, found);
  if (before.terminal.has_value() != after.terminal.has_value()) {
    found.emplace_back(after.terminal ? "a terminal, was none" : "no terminal, was one");
    return found;
  }
  if (!before.terminal)
    return found;
  const TerminalState &b = *before.terminal;
  const TerminalState &a = *after.terminal;
  const auto by = [](unsigned first, unsigned second) {
    return std::to_string(first) + "x" + std::to_string(second);
  };
  if (a.size.ws_row != b.size.ws_row || a.size.ws_col != b.size.ws_col)
    found.push_back("window size " + by(a.size.ws_row, a.size.ws_col) + ", was " +
                    by(b.size.ws_row, b.size.ws_col));
  if (a.size.ws_xpixel != b.size.ws_xpixel || a.size.ws_ypixel != b.size.ws_ypixel)
    found.push_back("window size in pixels " + by(a.size.ws_xpixel, a.size.ws_ypixel) + ", was " +
                    by(b.size.ws_xpixel, b.size.ws_ypixel));
  if (a.exclusive != b.exclusive)
    found.push_back(std::string("exclusive mode ") + (a.exclusive ? "on, was off" : "off, was on"));
  // Another discipline is a terminal that neither reads nor writes as it
  // did: what it does with settings and bytes says nothing more.
  if (a.discipline != b.discipline) {
    found.push_back("line discipline " + std::to_string(a.discipline) + ", was " +
                    std::to_string(b.discipline));
    return found;
  }
  if (a.settings.has_value() != b.settings.has_value())
    found.emplace_back(a.settings ? "terminal settings readable, were not"
                                  : "terminal settings unreadable, were readable");
  if (a.settings && b.settings) {
    const termios &was = *b.settings;
    const termios &is = *a.settings;
    differ("terminal c_iflag", was.c_iflag, is.c_iflag);
    differ("terminal c_oflag", was.c_oflag, is.c_oflag);
    differ("terminal c_cflag", was.c_cflag, is.c_cflag);
    differ("terminal c_lflag", was.c_lflag, is.c_lflag);
    for (size_t i = 0; i < NCCS; ++i)
      differ("terminal c_cc[" + std::to_string(i) + "]", was.c_cc[i], is.c_cc[i]);
  }
  // One finding for the whole lock, which root sets at once: each field
  // whose locked bits differ, both ways.
  if (a.locked.has_value() != b.locked.has_value())
    found.emplace_back(a.locked ? "locked settings readable, were not"
                                : "locked settings (TIOCGLCKTRMIOS) unreadable, were readable");
  if (a.locked && b.locked) {
    std::string fields;
    const auto field = [&](const std::string &name, unsigned long was, unsigned long is) {
      if (was != is)
        fields += (fields.empty() ? "" : "; ") + name + " " + hex(is) + ", was " + hex(was);
    };
    field("c_iflag", b.locked->c_iflag, a.locked->c_iflag);
    field("c_oflag", b.locked->c_oflag, a.locked->c_oflag);
    field("c_cflag", b.locked->c_cflag, a.locked->c_cflag);
    field("c_lflag", b.locked->c_lflag, a.locked->c_lflag);
    field("c_line", b.locked->c_line, a.locked->c_line);
    for (size_t i = 0; i < NCCS; ++i)
      field("c_cc[" + std::to_string(i) + "]", b.locked->c_cc[i], a.locked->c_cc[i]);
    if (!fields.empty())
      found.push_back("locked settings (TIOCGLCKTRMIOS): " + fields);
  }
  if (!a.flows && b.flows) {
    if (a.flow_error == 0 || a.flow_error == EAGAIN)
      found.emplace_back(
          "output suspended: a byte written after t ended did not reach the terminal's other side");
    else
      found.push_back("output refused: a byte written after t ended failed: " +
                      std::string(std::strerror(a.flow_error)));
  } else if (a.flows && !b.flows) {
    found.emplace_back("output flows, was suspended");
  }
  if (a.received != b.received) {
    const std::string what = "the terminal's other side received [" + shown(a.received) +
                             "] from t" +
                             (b.received.empty() ? "" : ", was [" + shown(b.received) + "]");
    const bool stop = b.settings && a.received.find(static_cast<char>(b.settings->c_cc[VSTOP])) !=
                                        std::string::npos;
    found.push_back(stop ? "input suspended: " + what : what);
  }
  return found;
}

std::vector<std::string> appended_changes(const std::string &earlier, const std::string &holds,
                                          long offset) {
  std::vector<std::string> found;
  if (holds.compare(0, earlier.size(), earlier) != 0)
    found.push_back("the " + std::to_string(earlier.size()) + " bytes it held before [" +
                    shown(earlier) + "] are now [" + shown(holds.substr(0, earlier.size())) + "]");
  if (offset != static_cast<long>(holds.size()))
    found.push_back("offset " + std::to_string(offset) + " once t ended, where the " +
                    std::to_string(holds.size()) + " bytes the file holds end (" +
                    std::to_string(earlier.size()) + " before it started)");
  return found;
}

bool Result::exited() const { return WIFEXITED(status); }
int Result::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
int Result::signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

std::string Result::describe() const {
  std::string d = exited()
                      ? "exit " + std::to_string(exit_code())
                      : "signal " + std::to_string(signal()) + " (" + strsignal(signal()) + ")";
  return d + ", stdout [" + out + "], stderr [" + err + "]";
}

std::vector<std::string> verdict(const Result &r, const Expected &e) {
  std::vector<std::string> found;
  if (!r.exited())
    found.push_back("ended by " + r.describe() + ", expected exit status " +
                    std::to_string(e.exit_code));
  else if (r.exit_code() != e.exit_code)
    found.push_back("exit status " + std::to_string(r.exit_code()) + ", expected " +
                    std::to_string(e.exit_code));
  if (r.out != e.out)
    found.push_back("stdout [" + r.out + "], expected [" + e.out + "]");
  if (r.err != e.err)
    found.push_back("stderr [" + r.err + "], expected [" + e.err + "]");
  found.insert(found.end(), r.others.begin(), r.others.end());
  return found;
}

bool judged_dead_of(const std::vector<std::string> &found, int sig) {
  return !found.empty() && found[0].rfind("ended by signal " + std::to_string(sig) + " ", 0) == 0;
}

Child::Child(const std::string &path, const Launch &launch) {
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = launch.env.value_or(std::vector<std::string>{});
  std::vector<char *> argvp = pointers(argv);
  std::vector<char *> envp = pointers(env);
  char **child_env = launch.env ? envp.data() : environ;

  // Whatever throws from here on, every descriptor made so far is closed.
  Fd job_end; // the stand-in shell's end of its report
  job_ = launch.job;
  interactive_ = launch.interactive || job_;
  const Input in_kind = interactive_ ? Input::Terminal : launch.in;
  Fd in;
  if (in_kind == Input::OpenPipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      fail("pipe2");
    in.reset(ends[0]);
    in_held_.reset(ends[1]);
  } else if (in_kind == Input::Terminal) {
    // Read back non-blocking where it is the output too, as Output::Terminal is.
    in_held_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (interactive_ ? O_NONBLOCK : 0)));
    char name[128];
    if (in_held_.get() < 0 || grantpt(in_held_.get()) != 0 || unlockpt(in_held_.get()) != 0 ||
        ptsname_r(in_held_.get(), name, sizeof name) != 0)
      fail("opening a pseudo-terminal");
    in.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0)
      fail(std::string("open ") + name);
    size_window(in.get());
  } else if (in_kind == Input::DevNull) {
    in.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
      fail("open /dev/null");
  } else {
    in.reset(memfd("stdin"));
  }
  if (in_kind == Input::Bytes) {
    const std::string &b = launch.in_bytes;
    if (write(in.get(), b.data(), b.size()) != static_cast<ssize_t>(b.size()) ||
        lseek(in.get(), 0, SEEK_SET) < 0)
      fail("preparing stdin");
  }
  // What is typed ahead is not echoed: the terminal's other side must hold
  // only what the child sends there, its output where the terminal is the
  // output too. Echo is back on before the child starts, and before the
  // settings are taken as they were. Where it is the output, what is read
  // back must be the child's alone: as Output::Terminal, no newline made CR
  // LF.
  termios echoing{};
  if (in_kind == Input::Terminal) {
    if (tcgetattr(in.get(), &echoing) != 0)
      fail("tcgetattr of the terminal");
    if (interactive_)
      echoing.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    termios quiet = echoing;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(in.get(), TCSANOW, &quiet) != 0)
      fail("tcsetattr of the terminal");
  }
  if (in_held_.get() >= 0 && !launch.in_bytes.empty()) {
    const std::string &b = launch.in_bytes;
    if (write(in_held_.get(), b.data(), b.size()) != static_cast<ssize_t>(b.size()))
      fail("preparing stdin");
    // What is typed reaches the terminal's line discipline a moment later,
    // from a kernel worker: until it has, the terminal has nothing to read
    // and no byte can be counted as left.
    if (in_kind == Input::Terminal)
      await_typed(in.get(), b.size());
  }
  if (in_kind == Input::Terminal && tcsetattr(in.get(), TCSANOW, &echoing) != 0)
    fail("tcsetattr of the terminal");
  if (in_kind != Input::Closed) {
    // Above the standard streams, so that it takes none of their numbers
    // when this process was started with one of them closed.
    in_kept_.reset(fcntl(in.get(), F_DUPFD_CLOEXEC, 3));
    if (in_kept_.get() < 0)
      fail("dup stdin");
    in_other_side_ = in_kind == Input::Terminal ? in_held_.get() : -1;
    in_before_ = before_start(in_kept_.get(), in_other_side_);
    in_counted_ = in_kind != Input::DevNull;
    in_is_file_ = in_kind == Input::Bytes || in_kind == Input::Empty;
    in_given_ = in_kind == Input::Empty ? 0 : launch.in_bytes.size();
  }
  if (interactive_) {
    out_.own.reset(fcntl(in_held_.get(), F_DUPFD_CLOEXEC, 3));
    if (out_.own.get() < 0)
      fail("dup of the terminal's other side");
    out_.read = Sink::Stream;
  } else {
    open_sink(launch.out, "stdout", launch.earlier, out_);
    open_sink(launch.err, "stderr", launch.earlier, err_);
  }

  if (job_) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      fail("pipe2");
    job_report_.reset(ends[0]);
    job_end.reset(ends[1]);
  }

  reap_own_children();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    fail("pipe2");
  const Fd report_in(report[0]);
  Fd report_out(report[1]);
  sigset_t none;
  sigemptyset(&none);
  // After every file was made ready: what the harness wrote there is
  // stamped no later than this.
  if (clock_gettime(CLOCK_REALTIME_COARSE, &started_) != 0)
    fail("clock_gettime");
  const pid_t forked = fork();
  if (forked < 0)
    fail("fork");
  if (forked == 0) {
    // Only async-signal-safe calls from here to exec. Dispositions set to
    // ignore survive exec: the program gets the defaults it would get from
    // a login shell, whatever the test runner left.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int to = report_out.get();
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction now {};
      if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
        now.sa_handler = SIG_DFL;
        if (sigaction(sig, &now, nullptr) != 0)
          child_failed(to, kSigaction);
      }
    }
    for (const int sig : launch.ignored) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      if (sigaction(sig, &ign, nullptr) != 0)
        child_failed(to, kSigaction);
    }
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0)
      child_failed(to, kSetrlimit);
    const int lifted_to = above_stdio(to);
    if (lifted_to < 0)
      child_failed(to, kLiftFds);
    to = lifted_to;
    const int in_fd = above_stdio(in.get());
    const int out_fd = interactive_ ? in_fd
                                    : above_stdio(out_.child_end.get() >= 0 ? out_.child_end.get()
                                                                            : out_.own.get());
    const int err_fd = interactive_ ? in_fd
                                    : above_stdio(err_.child_end.get() >= 0 ? err_.child_end.get()
                                                                            : err_.own.get());
    if (in_fd < 0 || out_fd < 0 || err_fd < 0)
      child_failed(to, kLiftFds);
    // As a login shell's child in the foreground: the terminal is its
    // controlling terminal, and its process group the one the terminal
    // serves. A new session has none, and may take one that has none.
    if (interactive_) {
      if (setsid() < 0)
        child_failed(to, kSetsid);
      if (ioctl(in_fd, TIOCSCTTY, 0) != 0)
        child_failed(to, kControllingTerminal);
      if (tcsetpgrp(in_fd, getpgrp()) != 0)
        child_failed(to, kForeground);
    }
    if (job_) {
      const int report_fd = above_stdio(job_end.get());
      if (report_fd < 0)
        child_failed(to, kLiftFds);
      // The shell's own streams are the terminal, as an interactive
      // shell's are; and so no descriptor of this process's below 3, where
      // the report's end may have been before it was lifted, is left open.
      for (int fd = 0; fd <= 2; ++fd)
        if (dup2(in_fd, fd) < 0)
          child_failed(to, kDupStdin);
      run_job(in_fd, to, report_fd, path.c_str(), argvp.data(), child_env, launch.ignored);
    }
    if (in_kind == Input::Closed)
      close(0);
    else if (dup2(in_fd, 0) < 0)
      child_failed(to, kDupStdin);
    if (!interactive_ && launch.out == Output::Closed)
      close(1);
    else if (dup2(out_fd, 1) < 0)
      child_failed(to, kDupStdout);
    if (!interactive_ && launch.err == Output::Closed)
      close(2);
    else if (dup2(err_fd, 2) < 0)
      child_failed(to, kDupStderr);
    if (launch.cwd && chdir(launch.cwd->c_str()) != 0)
      child_failed(to, kChdir);
    if (launch.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) < 0)
      child_failed(to, kTraceMe);
    execve(path.c_str(), argvp.data(), child_env);
    child_failed(to, kExecve);
  }
  pid_ = forked;
  own_children().insert(pid_);
  report_out.reset();
  job_end.reset();
  SetupFailure f{};
  ssize_t got = 0;
  while ((got = read(report_in.get(), &f, sizeof f)) < 0 && errno == EINTR) {
  }
  if (got != 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    own_children().erase(pid_);
    const bool whole = got == static_cast<ssize_t>(sizeof f);
    const std::string step =
        whole && f.step >= 0 && f.step < kSteps ? kStepNames[f.step] : "an unknown step";
    throw std::runtime_error("starting " + path + ": " + step +
                             " failed in the child: " + std::strerror(whole ? f.error : EIO));
  }
  for (Sink *sink : {&out_, &err_}) {
    sink->child_end.reset();
    if (sink->read == Sink::None)
      sink->own.reset();
  }
}

Child::~Child() {
  if (pid_ > 0 && !ended_) {
    // SIGKILL ends a traced or stopped child as well; the wait cannot hang.
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  own_children().erase(pid_);
  // A run that never got to its collect leaves nothing running either;
  // there is nobody left to tell what was.
  try {
    (void)end_leftovers();
  } catch (const std::exception &) {
  }
}

std::optional<int> wait_pid_until(pid_t pid, int options, Clock::time_point deadline) {
  // SIGCHLD held back while waiting, so that one sent between the look and
  // the sleep is still pending and ends the sleep at once.
  sigset_t chld;
  sigset_t old;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &chld, &old);
  std::optional<int> got;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG | options);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      fail("waitpid on " + std::to_string(pid));
    }
    if (r == pid) {
      got = status;
      break;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
      break;
    // Another thread may take the signal: never sleep long on it.
    const auto nap = std::min<Clock::duration>(left, std::chrono::milliseconds(50));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(nap).count();
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    sigtimedwait(&chld, nullptr, &ts);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return got;
}

std::optional<int> Child::wait_until(Clock::time_point deadline) {
  const std::optional<int> got = wait_pid_until(pid_, 0, deadline);
  if (got)
    ended_ = WIFEXITED(*got) || WIFSIGNALED(*got);
  if (ended_)
    own_children().erase(pid_);
  return got;
}

void adopt_orphans() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
    fail("PR_SET_CHILD_SUBREAPER");
  adopting = true;
}

Result Child::collect(int status) {
  Result r;
  r.status = status;
  Window lifetime{started_, {}};
  if (clock_gettime(CLOCK_REALTIME, &lifetime.end) != 0)
    fail("clock_gettime");
  // What a process left behind does to the streams after this look would
  // never be seen: the look is made once none is left.
  r.others = end_leftovers();
  if (job_) {
    // The stand-in shell has ended: its report is whole, or was never sent.
    JobReport job{};
    ssize_t got = 0;
    while ((got = read(job_report_.get(), &job, sizeof job)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof job)) {
      r.status = job.child_status;
      if (job.stopped_by != 0)
        r.others.push_back("t was stopped by signal " + std::to_string(job.stopped_by) + " (" +
                           strsignal(job.stopped_by) + ")");
      if (!WIFEXITED(job.sibling_status) || WEXITSTATUS(job.sibling_status) != 0)
        r.others.push_back("the reader of t's output in its job " + end_of(job.sibling_status) +
                           ", expected exit status 0");
      if (job.foreground != job.group)
        r.others.push_back("the terminal's foreground process group " +
                           std::to_string(job.foreground) + " once the job ended, where the " +
                           "shell had given it to the job's, " + std::to_string(job.group));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      r.others.push_back("the shell that started t's job " + end_of(status) +
                         ", expected exit status 0");
    else if (got != static_cast<ssize_t>(sizeof job))
      throw std::runtime_error("the stand-in shell of a job ended without its report");
  }
  // What reached the terminal's other side before the probe, where that is
  // read as the child's output: the first of it.
  std::string out_first;
  bool discipline_changed = false;
  if (in_kept_.get() >= 0) {
    StreamState now = stream_state(in_kept_.get(), in_other_side_);
    if (interactive_ && now.terminal)
      out_first = std::exchange(now.terminal->received, "");
    discipline_changed = now.terminal && in_before_.terminal &&
                         now.terminal->discipline != in_before_.terminal->discipline;
    r.in_changed = stream_changes(in_before_, now);
  }
  if (in_counted_) {
    int queued = 0;
    const off_t at = in_is_file_ ? lseek(in_kept_.get(), 0, SEEK_CUR) : 0;
    if (at < 0)
      fail("measuring what is left of stdin");
    if (!in_is_file_ && ioctl(in_kept_.get(), FIONREAD, &queued) != 0) {
      // Only the usual discipline counts what is queued; another one is
      // named in in_changed, and nothing is counted.
      if (!discipline_changed)
        fail("measuring what is left of stdin");
      queued = -1;
    }
    r.in_left = in_is_file_ ? static_cast<long>(in_given_) - static_cast<long>(at) : queued;
  }
  // Where the input is the output's terminal too, its other side comes to
  // an end (EIO) only once nothing holds this side: let go of it first, so
  // that what is read there is all the child wrote, as for Output::Terminal,
  // not what had arrived so far.
  in_kept_.reset();
  in_counted_ = false;
  r.out = std::move(out_first);
  for (const auto &[sink, text, name] :
       {std::tuple{&out_, &r.out, "stdout: "}, std::tuple{&err_, &r.err, "stderr: "}}) {
    std::vector<std::string> changes;
    // A file is read first, its offset before that: whether anything was
    // written there decides how its times are judged.
    off_t at = 0;
    std::optional<Window> written;
    if (sink->read == Sink::File) {
      at = lseek(sink->own.get(), 0, SEEK_CUR);
      if (at < 0)
        fail("the offset of " + std::string(name, 6));
      *text = read_back(sink->own.get());
      if (*text != sink->earlier)
        written = lifetime;
    }
    if (sink->kept.get() >= 0) {
      StreamState now = stream_state(sink->kept.get(), sink->terminal ? sink->own.get() : -1);
      if (now.terminal && sink->terminal)
        *text = std::exchange(now.terminal->received, "");
      changes = stream_changes(sink->before, now, written);
      // As for stdin's: the other side ends only once this side is let go.
      sink->kept.reset();
    }
    if (sink->read == Sink::File) {
      for (std::string &change : appended_changes(sink->earlier, *text, static_cast<long>(at)))
        changes.push_back(std::move(change));
      if (text->compare(0, sink->earlier.size(), sink->earlier) == 0)
        text->erase(0, sink->earlier.size());
    } else if (sink->read == Sink::Stream) {
      *text += read_to_end(sink->own.get());
    }
    for (const std::string &change : changes)
      r.out_changed.push_back(name + change);
  }
  return r;
}

void Child::open_sink(Output kind, const char *name, const std::string &earlier, Sink &s) {
  switch (kind) {
  case Output::Capture:
  case Output::Appended:
  case Output::Closed:
    s.own.reset(memfd(name));
    s.read = Sink::File;
    if (kind == Output::Closed)
      return;
    s.earlier = earlier;
    if (write(s.own.get(), earlier.data(), earlier.size()) != static_cast<ssize_t>(earlier.size()))
      fail(std::string("preparing ") + name);
    if (kind == Output::Appended && fcntl(s.own.get(), F_SETFL, O_APPEND) != 0)
      fail("fcntl O_APPEND");
    break;
  case Output::DevFull:
  case Output::DevNull: {
    const char *dev = kind == Output::DevFull ? "/dev/full" : "/dev/null";
    s.own.reset(open(dev, O_WRONLY | O_CLOEXEC));
    if (s.own.get() < 0)
      fail(std::string("open ") + dev);
    break;
  }
  case Output::BrokenPipe:
  case Output::Pipe: {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      fail("pipe2");
    if (kind == Output::BrokenPipe) {
      close(ends[0]);
      s.own.reset(ends[1]);
      break;
    }
    // Only this side is non-blocking: the child writes as it would to any pipe.
    s.own.reset(ends[0]);
    s.child_end.reset(ends[1]);
    if (fcntl(s.own.get(), F_SETFL, O_NONBLOCK) != 0)
      fail("fcntl O_NONBLOCK");
    s.read = Sink::Stream;
    break;
  }
  case Output::Terminal:
  case Output::HungUpTerminal: {
    s.own.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    char pts[128];
    if (s.own.get() < 0 || grantpt(s.own.get()) != 0 || unlockpt(s.own.get()) != 0 ||
        ptsname_r(s.own.get(), pts, sizeof pts) != 0)
      fail("opening a pseudo-terminal");
    s.child_end.reset(open(pts, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios raw{};
    if (s.child_end.get() < 0 || tcgetattr(s.child_end.get(), &raw) != 0)
      fail(std::string("open ") + pts);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(s.child_end.get(), TCSANOW, &raw) != 0)
      fail("tcsetattr");
    size_window(s.child_end.get());
    // Closing the other side hangs the terminal up, as a closed window does:
    // a terminal nobody uses again, which is not watched.
    if (kind == Output::HungUpTerminal) {
      s.own.reset();
      return;
    }
    s.read = Sink::Stream;
    s.terminal = true;
    break;
  }
  }
  // Whoever shares the description after the child (the rest of a
  // pipeline, the next command writing to the same file) finds it as the
  // child left it, whatever its form.
  s.kept.reset(fcntl(s.child_end.get() >= 0 ? s.child_end.get() : s.own.get(), F_DUPFD_CLOEXEC, 3));
  if (s.kept.get() < 0)
    fail(std::string("dup of ") + name);
  s.before = before_start(s.kept.get(), s.terminal ? s.own.get() : -1);
}

Result run(const std::string &path, const Launch &launch) {
  Child c(path, launch);
  const std::optional<int> status = c.wait_until(after(launch.timeout));
  if (!status)
    throw std::runtime_error(path + " did not finish within " + seconds_text(launch.timeout) +
                             " s; killed");
  return c.collect(*status);
}

std::string output_of(const std::vector<std::string> &argv) {
  const Result r = run(argv.at(0), Launch(argv));
  if (r.exit_code() != 0)
    throw std::runtime_error(argv[0] + " failed: " + r.describe());
  return r.out;
}

} // namespace ttest
