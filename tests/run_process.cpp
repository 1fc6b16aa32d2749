/*
 * Each child gets its standard streams as in-memory files instead of pipes, so it never blocks on
 * a reader and the parent can wait first and read afterwards. start forks and execs, wait_for
 * returns a wait status, and collect turns that status and the files into a Result; run chains the
 * three. A caller driving a traced child calls wait_for once per stop and collect only once, after
 * the end, because collect closes the descriptors.
 */
#include "run_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ttest {

void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

namespace {

int memfd(const char *name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0)
    fail("memfd_create");
  return fd;
}

// Everything written to a file descriptor from its start; closes it.
std::string read_back(int fd) {
  std::string text;
  // The child wrote through a duplicate that shares this file offset, so it now stands at the end
  // of the output.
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
  close(fd);
  return text;
}

// The pointers borrow the strings' buffers, so the strings must outlive them unchanged. The extra
// slot stays null as the terminator execve expects; an empty list yields just that null.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> ptrs(strings.size() + 1, nullptr);
  std::transform(strings.begin(), strings.end(), ptrs.begin(),
                 [](std::string &s) { return s.data(); });
  return ptrs;
}

} // namespace

bool Result::exited() const { return WIFEXITED(status); }
int Result::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
int Result::signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

std::string Result::describe() const {
  std::string d = exited()
                      ? "exit " + std::to_string(exit_code())
                      : "signal " + std::to_string(signal()) + " (" + strsignal(signal()) + ")";
  return d + ", stdout [" + out + "], stderr [" + err + "]";
}

Child start(const std::string &path, const Launch &launch) {
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = launch.env.value_or(std::vector<std::string>{});
  // Built before the fork, since allocating memory in the child is not async-signal-safe.
  std::vector<char *> argvp = pointers(argv);
  std::vector<char *> envp = pointers(env);
  // An env that is set but empty passes a lone null, an empty environment, while an unset one
  // passes environ.
  char **child_env = launch.env ? envp.data() : environ;

  const int in_fd = memfd("stdin");
  if (launch.in == Input::Bytes) {
    const std::string &b = launch.in_bytes;
    if (write(in_fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()) ||
        lseek(in_fd, 0, SEEK_SET) < 0)
      fail("preparing stdin");
  }
  const int out_fd =
      launch.out == Output::DevFull ? open("/dev/full", O_WRONLY | O_CLOEXEC) : memfd("stdout");
  if (out_fd < 0)
    fail("open /dev/full");
  const int err_fd = memfd("stderr");

  const pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (launch.in == Input::Closed)
      close(0);
    else
      dup2(in_fd, 0);
    if (launch.out == Output::Closed)
      close(1);
    else
      dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (launch.traced)
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(path.c_str(), argvp.data(), child_env);
    // Reached only when execve fails, which the parent sees as exit code 127. _exit skips the exit
    // handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  close(in_fd);
  Child c;
  c.pid = pid;
  c.err_fd = err_fd;
  // With DevFull, out_fd stays -1 and collect skips it; with Closed, the unused memory file is
  // kept and reads back empty.
  if (launch.out == Output::DevFull)
    close(out_fd);
  else
    c.out_fd = out_fd;
  return c;
}

Result collect(const Child &child, int status) {
  Result r;
  r.status = status;
  if (child.out_fd >= 0)
    r.out = read_back(child.out_fd);
  r.err = read_back(child.err_fd);
  return r;
}

int wait_for(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      fail("waitpid");
  }
  return status;
}

Result run(const std::string &path, const Launch &launch) {
  const Child c = start(path, launch);
  return collect(c, wait_for(c.pid));
}

std::string output_of(const std::vector<std::string> &argv) {
  const Result r = run(argv.at(0), Launch(argv));
  // A tool killed by a signal has exit code -1, so it throws here too.
  if (r.exit_code() != 0)
    throw std::runtime_error(argv[0] + " failed: " + r.describe());
  return r.out;
}

} // namespace ttest
