// Runs a program as a child process with its standard streams and
// environment set exactly as a test case says, and collects what it did.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ttest {

enum class Input { Empty, Closed, Bytes };
enum class Output { Capture, Closed, DevFull };

struct Launch {
  explicit Launch(std::vector<std::string> args) : argv(std::move(args)) {}

  // argv as the child sees it; an empty list gives the child argc == 0.
  std::vector<std::string> argv;
  // nullopt inherits the test's environment.
  std::optional<std::vector<std::string>> env;
  Input in = Input::Empty;
  std::string in_bytes;
  Output out = Output::Capture;
  // The child asks to be traced and stops at its exec for the parent.
  bool traced = false;
};

struct Result {
  int status = 0; // as from waitpid
  std::string out;
  std::string err;

  [[nodiscard]] bool exited() const;
  [[nodiscard]] int exit_code() const; // -1 unless exited
  [[nodiscard]] int signal() const;    // 0 unless killed by a signal
  [[nodiscard]] std::string describe() const;
};

// A started child whose output is still being collected.
struct Child {
  int pid = -1;
  int out_fd = -1; // -1 when stdout is not captured
  int err_fd = -1;
};

// Throws std::runtime_error when the child cannot be set up or started.
// Children never dump core: a deliberate crash must not litter the tree.
Child start(const std::string &path, const Launch &launch);
// The next wait status of a child (an end, or a stop when it is traced).
int wait_for(int pid);
// What a child that has ended with `status` wrote; closes its streams.
Result collect(const Child &child, int status);
// start, wait for the end, collect.
Result run(const std::string &path, const Launch &launch);

// The standard output of a tool that must succeed; throws with what it
// said otherwise. argv[0] is the tool's path.
std::string output_of(const std::vector<std::string> &argv);

// Throws std::runtime_error with `what` and the reason errno gives.
[[noreturn]] void fail(const std::string &what);

} // namespace ttest
