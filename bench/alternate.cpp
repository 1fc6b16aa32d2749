// alternate ROUNDS -- [-s STATUS] [-o LINE]... COMMAND [ARG...] [-- ...]...
// Runs every command once a round, so that whatever drifts on the machine
// during the run falls on all of them alike. The order within a round comes
// from a balanced Latin square, so every command follows every other about
// equally often and what one leaves in the caches does not fall on one
// command only. Prints a line a run, in the order run: "round index wall_ns
// cpu_ns status", wall from just before the spawn to the reap, cpu the
// child's user and system time as the kernel accounted it.
// Every run is checked as it ends: it must exit with STATUS (0 unless said),
// write exactly one of the LINEs (each with its newline) to standard output,
// or nothing when no LINE is given, and nothing to standard error. The first
// run that does not stops everything with exit status 1, naming the command.
// A command is looked up on PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long ns(const timespec &t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }
long long ns(const timeval &t) { return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; }

int usage() {
  (void)std::fputs(
      "usage: alternate ROUNDS -- [-s STATUS] [-o LINE]... COMMAND [ARG...] [-- ...]...\n", stderr);
  return 2;
}

struct Command {
  int status = 0;
  std::vector<std::string> lines; // allowed standard outputs; none: empty
  std::vector<char *> argv;
  std::string name;
};

// Row r of a balanced Latin square on n items: 0, 1, n-1, 2, n-2, ... shifted
// by r. For odd n the rows n..2n-1 are the first n reversed, which evens out
// who follows whom.
size_t position(size_t n, size_t r, size_t k) {
  const bool reversed = n % 2 == 1 && (r / n) % 2 == 1;
  const size_t j = reversed ? n - 1 - k : k;
  const size_t base = j % 2 == 1 ? (j + 1) / 2 : (n - j / 2) % n;
  return (base + r) % n;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got <= 0)
      return out;
    out.append(buf, static_cast<size_t>(got));
    at += got;
  }
}

bool rewind_file(int fd) { return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0; }

std::string shown(const std::string &s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + "\"";
}

std::string ending(int status) {
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("signal ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// Empty when the run ended as its command was told to.
std::string misbehaviour(const Command &c, int status, const std::string &out,
                         const std::string &err) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != c.status)
    return "ended with " + ending(status) + ", expected exit status " + std::to_string(c.status);
  bool line_ok = c.lines.empty() && out.empty();
  for (const auto &l : c.lines)
    line_ok = line_ok || out == l + "\n";
  if (!line_ok) {
    std::string want = c.lines.empty() ? "nothing" : "";
    for (size_t i = 0; i < c.lines.size(); ++i)
      want += (i ? " or " : "") + shown(c.lines[i] + "\n");
    return "wrote " + shown(out) + " to standard output, expected " + want;
  }
  if (!err.empty())
    return "wrote " + shown(err) + " to standard error, expected nothing";
  return "";
}

int temp_file() {
  char name[] = "/tmp/alternate.XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0)
    (void)unlink(name);
  return fd;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0)
    return usage();
  const long rounds = std::strtol(argv[1], nullptr, 10);
  if (rounds <= 0)
    return usage();
  std::vector<Command> cmds;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      cmds.emplace_back();
    } else if (cmds.back().argv.empty() && i + 1 < argc && std::strcmp(argv[i], "-s") == 0) {
      cmds.back().status = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (cmds.back().argv.empty() && i + 1 < argc && std::strcmp(argv[i], "-o") == 0) {
      cmds.back().lines.emplace_back(argv[++i]);
    } else {
      Command &c = cmds.back();
      c.name += (c.argv.empty() ? "" : " ") + std::string(argv[i]);
      c.argv.push_back(argv[i]);
    }
  }
  for (auto &c : cmds) {
    if (c.argv.empty())
      return usage();
    c.argv.push_back(nullptr);
  }

  const int out_fd = temp_file();
  const int err_fd = temp_file();
  if (out_fd < 0 || err_fd < 0) {
    std::perror("alternate: temporary file");
    return 1;
  }
  // The same two open files for every run, so capturing costs each command
  // the same and no file is opened inside the timed span.
  posix_spawn_file_actions_t captured;
  posix_spawn_file_actions_init(&captured);
  posix_spawn_file_actions_adddup2(&captured, out_fd, 1);
  posix_spawn_file_actions_adddup2(&captured, err_fd, 2);
  const size_t n = cmds.size();
  for (long r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < n; ++k) {
      const size_t i = position(n, static_cast<size_t>(r), k);
      if (!rewind_file(out_fd) || !rewind_file(err_fd)) {
        std::perror("alternate: temporary file");
        return 1;
      }
      timespec t0{};
      timespec t1{};
      pid_t pid = 0;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      const int err =
          posix_spawnp(&pid, cmds[i].argv[0], &captured, nullptr, cmds[i].argv.data(), environ);
      if (err != 0) {
        (void)std::fprintf(stderr, "alternate: %s: %s\n", cmds[i].argv[0], std::strerror(err));
        return 1;
      }
      int status = 0;
      rusage ru{};
      while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
          std::perror("alternate: wait4");
          return 1;
        }
      }
      clock_gettime(CLOCK_MONOTONIC, &t1);
      const std::string wrong = misbehaviour(cmds[i], status, read_all(out_fd), read_all(err_fd));
      if (!wrong.empty()) {
        (void)std::fprintf(stderr, "alternate: %s %s in round %ld\n", cmds[i].name.c_str(),
                           wrong.c_str(), r);
        return 1;
      }
      (void)std::printf("%ld %zu %lld %lld %d\n", r, i, ns(t1) - ns(t0),
                        ns(ru.ru_utime) + ns(ru.ru_stime), status);
    }
  }
  return 0;
}
