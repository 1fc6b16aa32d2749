// alternate ROUNDS -- COMMAND [ARG...] [-- COMMAND [ARG...]]...
// Runs every command once a round, in an order that rotates from round to
// round, so that whatever drifts on the machine during the run falls on all
// of them alike. Prints a line a run: "round index wall_ns cpu_ns status",
// wall from just before the spawn to the reap, cpu the child's user and
// system time as the kernel accounted it. Output of the commands is
// discarded; a command is looked up on PATH.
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
  (void)std::fputs("usage: alternate ROUNDS -- COMMAND [ARG...] [-- COMMAND [ARG...]]...\n",
                   stderr);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0)
    return usage();
  const long rounds = std::strtol(argv[1], nullptr, 10);
  if (rounds <= 0)
    return usage();
  std::vector<std::vector<char *>> cmds;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      if (!cmds.empty())
        cmds.back().push_back(nullptr);
      cmds.emplace_back();
    } else {
      cmds.back().push_back(argv[i]);
    }
  }
  cmds.back().push_back(nullptr);
  for (const auto &c : cmds) {
    if (c.size() < 2)
      return usage();
  }

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const size_t n = cmds.size();
  for (long r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (static_cast<size_t>(r) + k) % n;
      timespec t0{};
      timespec t1{};
      pid_t pid = 0;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      const int err = posix_spawnp(&pid, cmds[i][0], &quiet, nullptr, cmds[i].data(), environ);
      if (err != 0) {
        (void)std::fprintf(stderr, "alternate: %s: %s\n", cmds[i][0], std::strerror(err));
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
      (void)std::printf("%ld %zu %lld %lld %d\n", r, i, ns(t1) - ns(t0),
                        ns(ru.ru_utime) + ns(ru.ru_stime), status);
    }
  }
  return 0;
}
