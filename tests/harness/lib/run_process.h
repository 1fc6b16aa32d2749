// Runs a program as a child process with its standard streams and
// environment set exactly as a test case says, and collects what it did.
// Every wait has a deadline, and a child is never left behind: whoever
// holds it, the child is killed and reaped when it goes out of scope.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ttest {

// Empty and Bytes: a regular file holding in_bytes. OpenPipe: a pipe
// whose writing end this process holds open until the child ends, so a
// read never sees EOF. Terminal: the other side of a pseudo-terminal,
// held likewise, on which in_bytes (if any, ending with a newline) have
// been typed, and have arrived, before the child starts (without echo, so
// that its other side holds only what the child sends it). The bytes are
// in a pipe or terminal before the child starts, so they must fit in its
// buffer: a few KiB. DevNull: /dev/null.
enum class Input { Empty, Closed, Bytes, OpenPipe, Terminal, DevNull };
// Capture: a regular file, read back. BrokenPipe: a pipe whose reading end
// is closed before the child starts. Terminal: a pseudo-terminal, captured
// from its other side with output processing off, so that what is read
// there is byte for byte what the child wrote (no newline turned into CR
// LF). It holds a few KiB. Pipe: a pipe, captured from its reading end; it
// holds 64 KiB. HungUpTerminal: a pseudo-terminal whose other side was
// closed before the child starts, as when the window or connection of a
// session has gone: a write there fails with EIO. DevFull and DevNull:
// those devices. Appended: a Capture file open to append (O_APPEND), as a
// shell's `>>` opens it. Only Capture, Appended, Terminal and Pipe are
// captured.
enum class Output {
  Capture,
  Closed,
  DevFull,
  BrokenPipe,
  Terminal,
  Pipe,
  DevNull,
  HungUpTerminal,
  Appended
};

// The window size of every terminal given to a child (Input::Terminal,
// Output::Terminal, an interactive launch's): rows, columns and pixels no
// terminal starts with, so that a change to none, or to a default, shows.
constexpr winsize kWindow{33, 111, 999, 627};

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

inline Clock::time_point after(Seconds s) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(s);
}

struct Launch {
  explicit Launch(std::vector<std::string> args) : argv(std::move(args)) {}

  // argv as the child sees it; an empty list gives the child argc == 0.
  std::vector<std::string> argv;
  // nullopt inherits the test's environment.
  std::optional<std::vector<std::string>> env;
  Input in = Input::Empty;
  std::string in_bytes;
  Output out = Output::Capture;
  // Standard error takes the same forms as standard output.
  Output err = Output::Capture;
  // The directory the child starts in; nullopt keeps the test's.
  std::optional<std::string> cwd;
  // Signals the child starts with ignored, as a parent may leave them;
  // every other disposition is the default.
  std::vector<int> ignored;
  // The child asks to be traced and stops at its exec for the parent.
  bool traced = false;
  // How long run() waits for the end before it kills the child and throws.
  Seconds timeout{60};
  // All three standard streams one terminal, as at an interactive shell:
  // one open file description of a pseudo-terminal, as a login or a
  // terminal window gives its shell, which the child makes its controlling
  // terminal, in a session of its own, with itself in the foreground.
  // in_bytes are typed on it as for Input::Terminal (without echo, so that
  // the terminal shows only what the child writes); what the child writes
  // to stdout and stderr is read back as out, byte for byte as for
  // Output::Terminal. in, out and err are then not used.
  bool interactive = false;
  // As `t | cat` at an interactive shell with job control, on the same
  // terminal as an interactive launch: a stand-in shell is the session's
  // leader, the terminal its controlling terminal; it starts the child in
  // a process group of its own and beside it, in that group, a reader of
  // the child's standard output (a pipe), which copies it to the terminal
  // as cat would; it gives that group the terminal's foreground
  // (tcsetpgrp), waits for both and takes the terminal back. The child's
  // stdin and stderr are the terminal. Where the reader did not end by
  // itself with status 0, where the shell did not, or where the foreground
  // was not still the job's once both had ended, Result::others says so.
  // in, out and err are then not used.
  bool job = false;
  // What a Capture output already holds when the child starts, with the
  // offset at its end, as a shell's `>>` leaves a log, or the second
  // command of `{ a; b; } > log` finds it: what the child wrote is read
  // after it, and it must still be there, the offset at the end of both.
  std::string earlier;
};

struct Result {
  int status = 0; // as from waitpid
  std::string out;
  std::string err;
  // Of in_bytes given as a file, an OpenPipe or typed on a Terminal, how
  // many the child left unread; -1 for the other inputs, and for a terminal
  // whose line discipline the child changed (in_changed names it), which
  // counts nothing.
  long in_left = -1;
  // What the child changed of the open file description behind its stdin,
  // which every other holder of it shares: its status flags and, for a
  // terminal, that terminal (StreamState). Empty when nothing changed, or
  // stdin was Closed. In an interactive launch that description is
  // stdout's and stderr's too.
  std::vector<std::string> in_changed;
  // The same of stdout's and stderr's, each where it is a terminal
  // (Output::Terminal), which the user's shell shares as it shares stdin:
  // each finding begins "stdout: " or "stderr: ". Of every other form
  // but Closed, its description's status flags, owner and locks, and of a
  // file its times (Window), what it held before and where its offset is
  // (appended_changes).
  std::vector<std::string> out_changed;
  // What the child did to the processes around it: each it left running
  // once it had ended, named "t left process N (comm) running", and
  // killed, seen only where this process adopts its orphans
  // (adopt_orphans; the streams and terminals above are read once none is
  // left); in a job (Launch::job), its sibling's or its shell's end, and
  // the foreground taken from the job. Each is a difference of the verdict.
  std::vector<std::string> others;

  [[nodiscard]] bool exited() const;
  [[nodiscard]] int exit_code() const; // -1 unless exited
  [[nodiscard]] int signal() const;    // 0 unless killed by a signal
  [[nodiscard]] std::string describe() const;
};

// What a program can leave changed of a terminal for whoever uses it
// next, as its holder sees it.
struct TerminalState {
  // TIOCGETD: a discipline other than the usual one may answer none of the
  // calls below it, nor carry the bytes of the probe.
  int discipline = 0;
  // tcgetattr's; none where the discipline does not answer it.
  std::optional<termios> settings;
  winsize size{};
  bool exclusive = false; // TIOCGEXCL: nobody else may open it
  // TIOCGLCKTRMIOS: the bits and characters of the settings that no later
  // tcsetattr may change (each bit set locks that bit, each character not
  // 0 that character), which only root can set, and which stay with the
  // terminal for every later user: a password prompt that cannot turn its
  // echo off. The kernel's layout is the head of this one; the rest is 0.
  // None where the discipline does not answer it.
  std::optional<termios> locked;
  // Whether a byte written on this side reached the other within the
  // probe's time: a suspended output, which no call reads, does not pass it.
  // Where the write failed, its error (EAGAIN where the output is
  // suspended); 0 where it was taken and never arrived.
  bool flows = true;
  int flow_error = 0;
  // What had reached the other side before that byte. Where that side is
  // read as the child's output, this is the first of it, and is not
  // compared; where nothing reads it, the child sent it there itself (a
  // STOP character, when it suspended the input).
  std::string received;
};
// What a holder of a standard stream's open file description sees of it
// through its own descriptor: the status flags (F_GETFL) and, where it is
// a terminal, that terminal.
struct StreamState {
  int flags = 0;
  // Who is sent SIGIO and SIGURG for it (F_GETOWN_EX): "none", "process
  // N", "process group N", "thread N".
  std::string owner = "none";
  // The locks held through the description itself, as the kernel lists
  // them in /proc/self/fdinfo of this process's own descriptor of it: a
  // lock taken through it stays, for every holder, until the last of them
  // closes it. "none", "flock(2)", "fcntl record lock" (F_OFD_SETLK), each
  // kind once, joined by " and ". Exact on every object, /dev/null too,
  // whose locks through other descriptions (any process's) are not these.
  std::string lock = "none";
  // The object's own permission bits (st_mode & 07777) and owner, which a
  // `mesg n` or a chmod of the stream changes for every later user of it.
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  // The signal sent to the owner in place of SIGIO (F_GETSIG, 0 for SIGIO
  // itself), the capacity of a pipe (F_GETPIPE_SZ; nullopt where it is not
  // one) and the lease held through the description on a regular file
  // (F_GETLEASE: F_UNLCK, F_RDLCK, F_WRLCK; nullopt on anything else).
  int signal = 0;
  std::optional<int> pipe_size;
  std::optional<int> lease;
  // A regular file's last modification (st_mtim) and inode change
  // (st_ctim): `t >> log` must not leave the log looking older than what
  // wrote it, nor as changed where nothing was written.
  std::optional<timespec> modified;
  std::optional<timespec> changed;
  std::optional<TerminalState> terminal;
};
// The run in which a file's times may move: from before the child started
// (the coarse clock the kernel stamps files by, which never runs ahead of
// a stamp made later) to once it had ended (the fine clock, which a fine
// stamp made earlier never runs ahead of).
struct Window {
  timespec start{};
  timespec end{};
};
// Reads that of `fd`; throws when it cannot. `other_side` is the
// terminal's other side where this process holds it (-1 otherwise): a byte
// is written through `fd` and must arrive there.
StreamState stream_state(int fd, int other_side = -1);
// Each difference between two such readings, naming the field and both of
// its values; empty when they are the same. A changed line discipline is
// named alone of what a discipline answers (the settings, the probe).
// `written`: the run, where the program wrote to the file, whose times
// must then each be within it (a write stamps both with the time it is
// made); nullopt where it wrote nothing, and both must be as they were.
std::vector<std::string> stream_changes(const StreamState &before, const StreamState &after,
                                        const std::optional<Window> &written = std::nullopt);
// The kinds of lock that /proc/PID/fdinfo/N's text lists as held through
// that description, as StreamState::lock names them.
std::string locks_listed(const std::string &fdinfo);
// What is wrong with a file that held `earlier`, its offset at their end,
// once a program has written to it: `holds` must begin with them, and the
// offset must be at the end of all it holds, or a later write lands on
// what is there. Empty when the program only appended.
std::vector<std::string> appended_changes(const std::string &earlier, const std::string &holds,
                                          long offset);

// A file descriptor, closed when its owner goes.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&) = delete;
  Fd &operator=(Fd &&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  // Closes the one held, if any, and holds `fd` instead.
  void reset(int fd = -1);

private:
  int fd_ = -1;
};

// A started child and the files its output goes to. Throws
// std::runtime_error when it cannot be set up or started. Children never
// dump core: a deliberate crash must not litter the tree.
class Child {
public:
  Child(const std::string &path, const Launch &launch);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  Child(Child &&) = delete;
  Child &operator=(Child &&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The next wait status (an end, or a stop when traced), or nullopt when
  // `deadline` came first. Throws when waiting itself fails.
  std::optional<int> wait_until(Clock::time_point deadline);
  // What the child wrote, once `status` (from wait_until) is its end.
  // Once only: it lets go of the child's input, so that a terminal that
  // was also its output can be read to the end.
  [[nodiscard]] Result collect(int status);

private:
  // Where one of the child's output streams goes: `own` is this side of
  // it (read back when captured), `child_end` the child's side when that
  // is another descriptor.
  struct Sink {
    Fd own;
    Fd child_end;
    enum { None, File, Stream } read = None;
    // The child's description, held open until it ends (a terminal's side,
    // a pipe's writing end, the file, the device), and how it was before
    // it started; not held where the child gets none (Closed) or the
    // terminal has hung up. `terminal`: `own` is its other side.
    Fd kept;
    StreamState before;
    bool terminal = false;
    // What a file held before the child started.
    std::string earlier;
  };
  static void open_sink(Output kind, const char *name, const std::string &earlier, Sink &s);

  pid_t pid_ = -1;
  bool ended_ = false;
  Fd in_held_;             // the writing side of an input that never ends
  Fd in_kept_;             // the child's side of its input, unless that is Closed
  int in_other_side_ = -1; // in_held_ where stdin is a terminal
  StreamState in_before_;
  timespec started_{};      // Window::start
  bool in_counted_ = false; // whether its unread bytes are counted
  bool in_is_file_ = false;
  size_t in_given_ = 0;
  bool interactive_ = false;
  bool job_ = false;
  Fd job_report_; // what the stand-in shell of a job says once it ends
  Sink out_;
  Sink err_;
};

// The next wait status of `pid`, a child of this process, by waitpid with
// `options` (besides WNOHANG), or nullopt when `deadline` came first.
// Throws when waiting itself fails.
std::optional<int> wait_pid_until(pid_t pid, int options, Clock::time_point deadline);

// Makes this process the reaper of every orphan among its descendants
// (PR_SET_CHILD_SUBREAPER), as a service manager is: a process a child
// leaves running when it ends is then this process's child, not init's, and
// is seen. Each Child's collect names every such process still running,
// and kills it; one that has ended already is reaped unnamed. The children
// this process started itself, by Child, are never taken for those.
void adopt_orphans();

// Start, wait for the end within launch.timeout, collect. A child still
// running at the deadline is killed, and the throw says how long it had.
Result run(const std::string &path, const Launch &launch);

// The standard output of a tool that must succeed; throws with what it
// said otherwise. argv[0] is the tool's path.
std::string output_of(const std::vector<std::string> &argv);

// What a run of a program must have done.
struct Expected {
  int exit_code;
  std::string out;
  std::string err;
};

// The one verdict on a run: everything that differs from what it had to
// do, each naming both sides; empty when it behaved.
std::vector<std::string> verdict(const Result &r, const Expected &e);
// Whether that verdict says first of all that the run died of `sig`.
bool judged_dead_of(const std::vector<std::string> &found, int sig);

// "1", "2.5": a duration as a message gives it.
std::string seconds_text(Seconds s);

// Throws std::runtime_error with `what` and the reason errno gives.
[[noreturn]] void fail(const std::string &what);

} // namespace ttest
