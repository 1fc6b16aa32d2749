// The shipped executable, and the kernel tests, on emulated processors with
// and without AVX-512F, each under a real Linux kernel booted for the run:
// the yes path runs for real whatever the host is, and "the OS leaves the
// AVX-512 state off" is what a kernel really did, not an injected answer.
#include "cpu_features.h"
#include "exe_main.h"
#include "findings.h"
#include "run_process.h"
#include "test_util.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ttest::slurp;

// What one program did in the guest.
struct GuestRun {
  std::string status; // "exit N" or "signal N"
  std::string out;
  std::string err;
  std::string json; // its GoogleTest report, if it wrote one
  // At the console: its state before the run and after, as /init read it.
  std::string console_before;
  std::string console_after;
};

// What the guest reported over its serial port.
struct Report {
  std::string cpu_line;    // the @@cpu line as sent
  std::string kernel_line; // the @@kernel line as sent
  std::optional<ttest::Readings> cpu;
  std::optional<ttest::KernelView> kernel;
  std::map<std::string, GuestRun> runs;
  bool done = false;
  std::vector<std::string> xstate_log; // the kernel's own lines about it
};

// Reads a length-framed stream record; false when the frame is broken.
bool read_stream(const std::string &s, size_t &at, const std::string &name, std::string &into) {
  const std::string head = "@@" + name + " ";
  if (s.compare(at, head.size(), head) != 0)
    return false;
  const size_t nl = s.find('\n', at);
  if (nl == std::string::npos)
    return false;
  const size_t len = std::stoul(s.substr(at + head.size(), nl - at - head.size()));
  if (nl + 1 + len + 1 > s.size() || s[nl + 1 + len] != '\n')
    return false;
  into = s.substr(nl + 1, len);
  at = nl + 1 + len + 1;
  return true;
}

// Where init's records begin: after its marker, which may open the stream.
size_t records_start(const std::string &serial) {
  const std::string mark = "@@init\n";
  if (serial.compare(0, mark.size(), mark) == 0)
    return mark.size();
  const size_t at = serial.find("\n" + mark);
  return at == std::string::npos ? at : at + 1 + mark.size();
}

Report parse(const std::string &serial) {
  Report r;
  size_t at = records_start(serial);
  std::istringstream lines(serial.substr(0, at));
  std::string l;
  while (std::getline(lines, l)) {
    if (l.find("x86/fpu:") != std::string::npos || l.find("Clearing CPUID") != std::string::npos)
      r.xstate_log.push_back(l);
  }
  if (at == std::string::npos)
    return r;
  std::string current;
  while (at < serial.size()) {
    const size_t nl = serial.find('\n', at);
    const std::string line = serial.substr(at, nl == std::string::npos ? nl : nl - at);
    if (line.rfind("@@cpu ", 0) == 0) {
      r.cpu_line = line.substr(6);
      r.cpu = ttest::parse_readings(r.cpu_line);
    } else if (line.rfind("@@kernel ", 0) == 0) {
      r.kernel_line = line.substr(9);
      r.kernel = ttest::parse_kernel_view(r.kernel_line);
    } else if (line.rfind("@@run ", 0) == 0) {
      current = line.substr(6);
      r.runs[current] = {};
    } else if (line.rfind("@@status ", 0) == 0) {
      r.runs[current].status = line.substr(9);
    } else if (line.rfind("@@console before ", 0) == 0) {
      r.runs[current].console_before = line.substr(17);
    } else if (line.rfind("@@console after ", 0) == 0) {
      r.runs[current].console_after = line.substr(16);
    } else if (line.rfind("@@stdout ", 0) == 0) {
      GuestRun &run = r.runs[current];
      if (!read_stream(serial, at, "stdout", run.out) ||
          !read_stream(serial, at, "stderr", run.err) || !read_stream(serial, at, "json", run.json))
        return r;
      continue;
    } else if (line == "@@done") {
      r.done = true;
      return r;
    }
    if (nl == std::string::npos)
      break;
    at = nl + 1;
  }
  return r;
}

// A run in the guest as the host's harness gives one, for the one verdict.
ttest::Result as_result(const GuestRun &run) {
  ttest::Result r;
  // An exit status or a signal number, each below 256.
  const auto number = [&run](size_t from) {
    const int n = std::stoi(run.status.substr(from));
    if (n < 0 || n > 255)
      throw std::runtime_error("the guest reported status [" + run.status + "]");
    return n;
  };
  if (run.status.rfind("exit ", 0) == 0)
    r.status = number(5) << 8; // as waitpid gives an exit
  else if (run.status.rfind("signal ", 0) == 0)
    r.status = number(7); // and a death by a signal
  else
    throw std::runtime_error("the guest reported status [" + run.status + "]");
  r.out = run.out;
  r.err = run.err;
  return r;
}

// Programs a boot can run, by the name its result is reported under.
// kTOnFull and the four after it are t again, its standard output where
// its line cannot be written: on a host without AVX-512F the boots are the
// only place the yes answer is written for real, and so the only place its
// failed write can be seen. kTOnConsole is t once more at a virtual
// console, which no host the suite runs on has.
enum Program {
  kT,
  kKernelTest,
  kBrokenKernels,
  kUnguarded,
  kTOnFull,
  kTStdoutClosed,
  kTReaderGone,
  kTReaderGoneSigpipeIgnored,
  kTOnHungUpTerminal,
  kTOnConsole
};

// What t must do where its line cannot be written, the same after either
// answer: exit 1 saying why, or, a reader gone and SIGPIPE not ignored,
// die of SIGPIPE saying nothing.
struct WriteFailure {
  Program program;
  const char *where;  // the words of /init's run list that make it so
  const char *said;   // how a message names it
  int signal;         // the signal t must die of, or 0
  const char *reason; // glibc's words for the failed write
  const char *musl;   // musl's, where they differ: the static t's
};

const std::vector<WriteFailure> kWriteFailures = {
    {kTOnFull, "stdout=/dev/full", "its standard output /dev/full", 0, "No space left on device",
     nullptr},
    {kTStdoutClosed, "stdout=closed", "its standard output closed", 0, "Bad file descriptor",
     nullptr},
    {kTReaderGone, "stdout=reader-gone", "its standard output a pipe whose reader has gone",
     SIGPIPE, nullptr, nullptr},
    {kTReaderGoneSigpipeIgnored, "stdout=reader-gone sigpipe=ignored",
     "its standard output a pipe whose reader has gone and SIGPIPE ignored", 0, "Broken pipe",
     nullptr},
    // A terminal is line-buffered, so the line is written, and fails, inside
    // printf. The static t's C library takes a hung-up terminal for no
    // terminal and fails in fflush, in its own words.
    {kTOnHungUpTerminal, "stdout=hung-up-terminal",
     "its standard output a terminal that has hung up", 0, "Input/output error", "I/O error"},
};

const WriteFailure *write_failure(Program p) {
  for (const WriteFailure &w : kWriteFailures)
    if (w.program == p)
      return &w;
  return nullptr;
}

// t's runs, each the executable under test.
bool runs_t(Program p) { return p == kT || p == kTOnConsole || write_failure(p) != nullptr; }

// How a message names t's run at the console.
const char *const kAtConsole = "its standard input, output and error the console /dev/tty1";

// The console's state as /init reports it, field by field, in its order.
std::vector<std::pair<std::string, std::string>> console_fields(const std::string &line) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos)
      fields.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }
  return fields;
}

// A field's value in words: the keyboard's and the console's modes by
// their names.
std::string console_value(const std::string &field, const std::string &value) {
  static const std::map<std::string, std::vector<const char *>> kNames = {
      {"kbmode", {"K_RAW", "K_XLATE", "K_MEDIUMRAW", "K_UNICODE", "K_OFF"}},
      {"kbmeta", {"mode 0", "mode 1", "mode 2", "K_METABIT", "K_ESCPREFIX"}},
      {"mode", {"KD_TEXT", "KD_GRAPHICS"}}};
  const auto names = kNames.find(field);
  if (names == kNames.end() || value.empty() ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return value;
  const size_t n = std::stoul(value);
  return n < names->second.size() ? names->second[n] : "mode " + value;
}

// Everything wrong with t's run at the console, joined: it exits 0, the
// screen holds its line and nothing else (its standard error lands there
// too), and the console is left as t found it: a keyboard left raw or off
// types nothing a shell can read, a console left in graphics mode shows
// nothing.
std::string console_findings(const GuestRun &run, bool yes) {
  static const std::map<std::string, std::string> kWhat = {{"kbmode", "keyboard mode"},
                                                           {"kbmeta", "keyboard meta mode"},
                                                           {"mode", "console mode"},
                                                           {"kbled", "keyboard LED flags"},
                                                           {"led", "LEDs"},
                                                           {"iflag", "termios c_iflag"},
                                                           {"oflag", "termios c_oflag"},
                                                           {"cflag", "termios c_cflag"},
                                                           {"lflag", "termios c_lflag"},
                                                           {"cc", "termios c_cc"}};
  std::vector<std::string> wrong;
  const ttest::Result r = as_result(run);
  if (!r.exited())
    wrong.push_back("ended by " + r.describe() + ", expected exit status 0");
  else if (r.exit_code() != 0)
    wrong.push_back("exit status " + std::to_string(r.exit_code()) + ", expected 0");
  if (run.out != ttest::t_line(yes))
    wrong.push_back("screen [" + run.out + "], expected [" + ttest::t_line(yes) + "]");
  if (!run.err.empty())
    wrong.push_back("init said [" + run.err + "]");
  const auto before = console_fields(run.console_before);
  const auto after = console_fields(run.console_after);
  if (before.size() != kWhat.size() || after.size() != kWhat.size())
    wrong.push_back("the console's state not reported whole: before [" + run.console_before +
                    "], after [" + run.console_after + "]");
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    const std::string &field = before[i].first;
    const auto what = kWhat.find(field);
    const std::string named = what != kWhat.end() ? what->second : field;
    if (before[i].second == "-" || after[i].second == "-")
      wrong.push_back("the console's " + named + " could not be read " +
                      (before[i].second == "-" ? "before" : "after") + " t ran");
    else if (after[i] != before[i])
      wrong.push_back(named + " " + console_value(field, after[i].second) + ", was " +
                      console_value(field, before[i].second));
  }
  std::string joined;
  for (const std::string &each : wrong)
    joined += (joined.empty() ? "" : "; ") + each;
  return joined;
}

// Everything wrong with what t did under `w`, joined; empty when it did
// what it must.
std::string write_failure_findings(const ttest::Result &r, const WriteFailure &w) {
  std::vector<std::string> wrong;
  if (w.signal != 0) {
    if (r.signal() != w.signal || !r.out.empty() || !r.err.empty())
      wrong.push_back(r.describe() + ", expected death by signal " + std::to_string(w.signal) +
                      ", nothing written");
  } else {
    wrong = ttest::verdict(r, {1, "", std::string("t: write error: ") + w.reason + "\n"});
    if (!wrong.empty() && w.musl != nullptr &&
        ttest::verdict(r, {1, "", std::string("t: write error: ") + w.musl + "\n"}).empty())
      wrong.clear();
  }
  std::string joined;
  for (const std::string &each : wrong)
    joined += (joined.empty() ? "" : "; ") + each;
  return joined;
}

struct Boot {
  const char *name;
  const char *model; // the emulator's processor model
  const char *hide;  // features the kernel is told to ignore, besides the common ones
  const char *kargs; // further kernel parameters
  bool yes;          // whether t must find AVX-512F usable
  std::vector<Program> programs;
};

void PrintTo(const Boot &b, std::ostream *os) { *os << b.name; }

const std::vector<Boot> kBoots = {
    // The emulator's XSAVEC/XSAVES leaf (0xD.1) gives a compacted size the
    // kernel rejects, turning XSAVE off altogether; PKRU comes without its
    // sub-leaf on the newer models; FSRM without ERMS hangs the boot.
    {.name = "SkylakeX",
     .model = "corei7_skylake_x",
     .hide = "",
     .kargs = "",
     .yes = true,
     .programs = {kT, kKernelTest, kBrokenKernels, kTOnFull, kTStdoutClosed, kTReaderGone,
                  kTReaderGoneSigpipeIgnored, kTOnHungUpTerminal, kTOnConsole}},
    {.name = "CannonLake",
     .model = "corei3_cnl",
     .hide = ",pku",
     .kargs = "",
     .yes = true,
     .programs = {kT, kKernelTest}},
    {.name = "IceLake",
     .model = "corei7_icelake_u",
     .hide = ",pku,fsrm",
     .kargs = "",
     .yes = true,
     .programs = {kT, kKernelTest}},
    {.name = "TigerLake",
     .model = "tigerlake",
     .hide = ",pku,fsrm",
     .kargs = "",
     .yes = true,
     .programs = {kT, kKernelTest}},
    // The same AVX-512 processor under a kernel that leaves its state off.
    {.name = "SkylakeXKernelWithoutAvx512",
     .model = "corei7_skylake_x",
     .hide = ",avx512f",
     .kargs = "",
     .yes = false,
     .programs = {kT, kUnguarded}},
    {.name = "SkylakeXKernelWithoutXsave",
     .model = "corei7_skylake_x",
     .hide = "",
     .kargs = "noxsave",
     .yes = false,
     .programs = {kT, kUnguarded}},
    // Processors without AVX-512F.
    {.name = "HaswellAvx2",
     .model = "corei7_haswell_4770",
     .hide = "",
     .kargs = "",
     .yes = false,
     .programs = {kT, kUnguarded, kKernelTest, kBrokenKernels, kTOnFull, kTStdoutClosed,
                  kTReaderGone, kTReaderGoneSigpipeIgnored, kTOnHungUpTerminal, kTOnConsole}},
    {.name = "PenrynNoAvx",
     .model = "core2_penryn_t9600",
     .hide = "",
     .kargs = "",
     .yes = false,
     .programs = {kT}},
    {.name = "RyzenAvx2",
     .model = "ryzen",
     .hide = ",mwaitx",
     .kargs = "",
     .yes = false,
     .programs = {kT}},
};

// The emulator's notional speed; the kernel is told it, because the newer
// models claim a TSC frequency the emulator does not keep.
constexpr int kIps = 50000000;

class Guest : public ::testing::TestWithParam<Boot> {
protected:
  void SetUp() override {
    if (std::string(T_BOCHS).empty())
      GTEST_SKIP() << "bochs is not installed (Debian packages bochs, bochs-term, bochsbios, "
                      "vgabios): emulated AVX-512 processors not booted";
    if (std::string(T_XORRISO).empty())
      GTEST_SKIP() << "xorriso is not installed: no boot image can be made";
    if (!std::filesystem::exists("/usr/lib/ISOLINUX/isolinux.bin"))
      GTEST_SKIP() << "isolinux is not installed (Debian packages isolinux, syslinux-common)";
    if (!std::filesystem::exists(T_GUEST_KERNEL))
      GTEST_SKIP() << "no guest kernel at " << T_GUEST_KERNEL << ": " << T_GUEST_KERNEL_WHY;
  }
};

std::string program_path(Program p) {
  if (runs_t(p))
    return ttest::exe_under_test();
  switch (p) {
  case kKernelTest:
    return T_KERNEL_TEST_EXE;
  case kBrokenKernels:
    return T_KERNEL_TEST_BROKEN_EXE;
  default:
    return T_UNGUARDED_EXE;
  }
}

const char *const kRunName[] = {"t",
                                "kernel_test",
                                "kernel_test_broken",
                                "unguarded",
                                "t_on_full",
                                "t_stdout_closed",
                                "t_reader_gone",
                                "t_reader_gone_sigpipe_ignored",
                                "t_on_hung_up_terminal",
                                "t_on_console"};

// As many as the host lists, so that no case can go missing in the guest.
int kernel_test_count() {
  const std::string list = ttest::output_of({T_KERNEL_TEST_EXE, "--gtest_list_tests"});
  std::istringstream in(list);
  std::string l;
  int n = 0;
  while (std::getline(in, l))
    n += l.rfind("  ", 0) == 0 ? 1 : 0;
  return n;
}

std::string basename_of(const std::string &p) { return p.substr(p.find_last_of('/') + 1); }

// The kernel tests' negative control: what runs of it, and how it must fail.
const char *const kBrokenFilter = "*NegativeSquaredIsPositive*:*FourPast64*";
const std::vector<std::string> kBrokenExpected = {
    "Values/KernelSpecial.Lane/NegativeSquaredIsPositive=lane 3: want 0x1.2p+3 (0x41100000), got "
    "-0x1.8p+2 (0xc0c00000)",
    "Offsets/KernelPlacement.UnalignedAndWithinBounds/FourPast64=outside both operands was "
    "written",
};

// A kernel test run in the guest, judged from its GoogleTest report.
void expect_report(const std::string &boot, const std::string &name, const GuestRun &run,
                   const std::vector<std::string> &expectations) {
  // Found or not when the build was configured.
  // cppcheck-suppress knownConditionTrueFalse
  if (std::string(T_PYTHON).empty()) {
    ADD_FAILURE() << "python3 is not installed: the guest's test report cannot be judged";
    return;
  }
  const std::string file = std::string(T_GUEST_WORK) + "/" + boot + "/" + name + ".json";
  std::ofstream(file, std::ios::binary) << run.json;
  std::vector<std::string> argv{T_PYTHON, T_EXPECT_FAILURES};
  argv.insert(argv.end(), expectations.begin(), expectations.end());
  argv.insert(argv.end(), {"--json", file});
  const ttest::Result r = ttest::run(T_PYTHON, ttest::Launch(argv));
  EXPECT_EQ(r.exit_code(), 0) << r.describe();
  std::cout << "[   INFO   ]   " << basename_of(file) << " judged: " << r.out;
}

// A boot's files are its own: a build other than t (a mutant) boots in a
// directory named after it too, so that boots of the same processor for
// different programs, which CTest runs at once, never share one.
// CTest gives the boot's deadline in the test's ENVIRONMENT, where the
// suite's check holds it (and the 30 s backup below) under the test's
// timeout; run by hand, the one built in.
std::string guest_timeout() {
  const char *given = std::getenv("T_GUEST_TIMEOUT");
  return given != nullptr && *given != '\0' ? given : T_GUEST_TIMEOUT;
}

// The kernel tests and their stand-ins judge the kernels' object, which is
// the same whichever t boots beside them: they run where the tree's own t
// boots. Any other build of t (another entry of the list, a mutant) boots
// with the rest of the boot's programs.
std::vector<Program> programs_of(const Boot &b) {
  if (ttest::exe_under_test() == T_EXE)
    return b.programs;
  std::vector<Program> own;
  for (const Program p : b.programs)
    if (p != kKernelTest && p != kBrokenKernels)
      own.push_back(p);
  return own;
}

// Where the guest kernel came from, as build-kernel kept it, and what the
// image is now: a boot that never finishes may be booting a damaged image.
std::string kernel_origin() {
  const std::filesystem::path image(T_GUEST_KERNEL);
  const std::filesystem::path origin = image.parent_path() / "origin";
  std::string said = std::filesystem::exists(origin)
                         ? slurp(origin.string())
                         : "no record of where it came from (" + origin.string() + ")\n";
  const ttest::Result now =
      ttest::run("/bin/sh", ttest::Launch({"sh", "-c", "sha256sum <\"$1\"", "sh", image.string()}));
  return said + "its SHA-256 now: " +
         (now.exit_code() == 0 ? now.out.substr(0, now.out.find(' ')) : now.describe());
}

std::string work_name(const Boot &b) {
  const std::string &exe = ttest::exe_under_test();
  return exe == T_EXE ? std::string(b.name) : std::string(b.name) + "." + basename_of(exe);
}

// The expectation comes from the guest's own reading, not from t, and
// that reading must agree with the guest kernel's: everything wrong with
// the readings of a report from a boot meant to give `yes`.
std::vector<std::string> reading_findings(const Report &r, bool yes) {
  std::vector<std::string> found;
  if (!r.cpu)
    found.push_back("unreadable @@cpu line [" + r.cpu_line + "]");
  if (!r.kernel)
    found.push_back("unreadable @@kernel line [" + r.kernel_line + "]");
  if (!r.cpu || !r.kernel)
    return found;
  for (const std::string &d : ttest::disagreements(*r.cpu, *r.kernel))
    found.push_back("the guest's reading and its kernel disagree: " + d);
  if (ttest::usable(*r.cpu) != yes)
    found.push_back(std::string("this boot was meant to ") + (yes ? "" : "not ") +
                    "give usable AVX-512F; the guest reads " + r.cpu_line);
  return found;
}

// What each program run on a boot did, judged: every run the boot names
// for the tree's own t must be there (another t boots without the kernel
// tests), and each must do what it is for.
void judge_runs(const Boot &b, const std::string &work, const std::vector<Program> &programs,
                const Report &r) {
  if (ttest::exe_under_test() == T_EXE) {
    for (const Program p : b.programs)
      EXPECT_EQ(r.runs.count(kRunName[p]), 1U) << b.name << ": " << kRunName[p] << " did not run";
  }
  for (const Program p : programs) {
    const std::string name = kRunName[p];
    ASSERT_EQ(r.runs.count(name), 1U) << name << " was not run";
    const GuestRun &run = r.runs.at(name);
    const std::string seen =
        name + ": " + run.status + ", stdout [" + run.out + "], stderr [" + run.err + "]";
    // What t itself must do on this boot: the line the guest's own reading
    // calls for (which reading_findings holds to the boot's purpose), since
    // on a host without AVX-512F this is the one place the yes line is
    // printed for real. The unguarded build is judged by the same verdict
    // and must fail it.
    const bool yes = r.cpu ? ttest::usable(*r.cpu) : b.yes;
    const ttest::Expected t_must{0, ttest::t_line(yes), ""};
    switch (p) {
    case kT: {
      std::string wrong;
      for (const std::string &w : ttest::verdict(as_result(run), t_must))
        wrong += (wrong.empty() ? "" : "; ") + w;
      EXPECT_EQ(wrong, "") << "t on " << b.name << ", whose reading gives "
                           << (yes ? "usable" : "no usable") << " AVX-512F: " << wrong;
      break;
    }
    case kKernelTest:
      // Without AVX-512F the kernel tests skip, as they do on such a host:
      // every host's branch is taken in some guest.
      EXPECT_EQ(run.status, "exit 0") << seen;
      expect_report(work, name, run,
                    {(b.yes ? "all-pass=" : "all-skip=") + std::to_string(kernel_test_count())});
      break;
    case kBrokenKernels:
      // Negative control: the stand-ins must fail in the guest too.
      EXPECT_EQ(run.status, "exit 1") << seen;
      expect_report(work, name, run, kBrokenExpected);
      break;
    case kTOnFull:
    case kTStdoutClosed:
    case kTReaderGone:
    case kTReaderGoneSigpipeIgnored:
    case kTOnHungUpTerminal: {
      // Either answer, unwritten, is the same write error, and the same
      // words on it (musl's and glibc's, but for EIO).
      const WriteFailure &w = *write_failure(p);
      const std::string wrong = write_failure_findings(as_result(run), w);
      EXPECT_EQ(wrong, "") << "t on " << b.name << ", whose reading gives "
                           << (yes ? "usable" : "no usable") << " AVX-512F, with " << w.said << ": "
                           << wrong;
      break;
    }
    case kTOnConsole: {
      const std::string wrong = console_findings(run, yes);
      EXPECT_EQ(wrong, "") << "t on " << b.name << ", whose reading gives "
                           << (yes ? "usable" : "no usable") << " AVX-512F, with " << kAtConsole
                           << ": " << wrong;
      std::cout << "[   INFO   ]   t_on_console: console before [" << run.console_before
                << "], after [" << run.console_after << "]\n";
      break;
    }
    case kUnguarded: {
      // Negative control: kernels run without asking fault here.
      const auto wrong = ttest::verdict(as_result(run), t_must);
      EXPECT_TRUE(ttest::judged_dead_of(wrong, SIGILL)) << name << " judged:\n"
                                                        << ttest::join(wrong);
      break;
    }
    }
  }
}

TEST_P(Guest, Boot) {
  const Boot &b = GetParam();
  const std::vector<Program> programs = programs_of(b);
  const std::string work = std::string(T_GUEST_WORK) + "/" + work_name(b);
  const std::string runlist = work + ".runlist";
  {
    std::ofstream rl(runlist);
    for (const Program p : programs) {
      const WriteFailure *w = write_failure(p);
      rl << kRunName[p] << (w != nullptr ? std::string(" ") + w->where : "")
         << (p == kTOnConsole ? " stdout=console" : "") << " /bin/" << basename_of(program_path(p));
      if (p == kBrokenKernels)
        rl << " --gtest_filter=" << kBrokenFilter;
      if (p == kKernelTest || p == kBrokenKernels)
        rl << " --gtest_output=json:/tmp/gtest.json";
      rl << "\n";
    }
  }
  const std::string kargs = std::string("clearcpuid=aperfmperf,xsavec,xsaves") + b.hide +
                            " tsc_early_khz=" + std::to_string(kIps / 1000) +
                            " cryptomgr.notests " + b.kargs;
  const std::string timeout = guest_timeout();
  std::vector<std::string> argv{T_GUEST_BOOT, work,  T_GUEST_KERNEL, T_GUEST_INIT,
                                b.model,      kargs, timeout,        runlist};
  // t's further runs run the same file.
  for (const Program p : programs)
    if (p == kT || !runs_t(p))
      argv.push_back(program_path(p));
  ttest::Launch launch(argv);
  // The boot script keeps its own deadline; this one only backs it up.
  launch.timeout = ttest::Seconds(std::stod(timeout) + 30);
  const ttest::Result boot = ttest::run(T_GUEST_BOOT, launch);
  const std::string serial = slurp(work + "/serial.txt");
  const Report r = parse(serial);
  if (!r.done) {
    const size_t tail = serial.size() > 3000 ? serial.size() - 3000 : 0;
    FAIL() << b.name << ": the guest did not finish (" << boot.describe() << "; boot exit 3 is a "
           << "timeout after " << timeout << " s, 5 a kernel panic); the console's last lines:\n"
           << serial.substr(tail) << "\nemulator log: " << work << "/bochs.log\nthe guest kernel "
           << T_GUEST_KERNEL << ": " << kernel_origin();
  }

  std::cout << "[   INFO   ] " << b.name << " (" << b.model << "): guest reads " << r.cpu_line
            << "; its kernel says " << r.kernel_line << "; t printed "
            << (r.runs.count("t") != 0 ? r.runs.at("t").out : "nothing\n");
  for (const std::string &l : r.xstate_log)
    std::cout << "[   INFO   ]   kernel: " << l << "\n";

  // A boot whose reading is not the one it was meant to give judges
  // nothing of the programs run on it.
  const auto misread = reading_findings(r, b.yes);
  ASSERT_TRUE(misread.empty()) << ttest::join(misread);
  judge_runs(b, work_name(b), programs, r);
}

// The judgement of a boot's runs, on made-up reports from the Skylake-X
// boot of the tree's own t: kernel tests that all skipped there are judged
// wrong, and so is a run the boot names that never came.
TEST(GuestReport, RunsJudgedAsTheBootNeedsThem) {
  const Boot &b = kBoots.front();
  ASSERT_STREQ(b.name, "SkylakeX");
  ASSERT_EQ(ttest::exe_under_test(), std::string(T_EXE)) << "run with the tree's own t only";
  std::filesystem::create_directories(std::string(T_GUEST_WORK) + "/made-up");
  Report r;
  r.runs["t"].status = "exit 0";
  r.runs["t"].out = "9.000000\n";
  r.runs["kernel_test"].status = "exit 0";
  r.runs["kernel_test"].json = slurp(T_ALL_SKIPPED_REPORT);
  ::testing::TestPartResultArray failures;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
    judge_runs(b, "made-up", b.programs, r);
  }
  std::string said;
  for (int i = 0; i < failures.size(); ++i)
    said += std::string(failures.GetTestPartResult(i).message()) + "\n";
  EXPECT_NE(said.find("expect-failures: Kernels.Chained SKIPPED"), std::string::npos) << said;
  EXPECT_NE(said.find("SkylakeX: kernel_test_broken did not run"), std::string::npos) << said;
}

// t's line judged on made-up reports, each of a guest whose reading gives
// one answer: the other line is wrong there, whichever it is.
TEST(GuestReport, TLineJudgedAgainstTheGuestsReading) {
  struct Case {
    const char *boot;
    const char *xcr0;
    const char *printed;
    const char *said;
  };
  for (const Case c : {Case{"SkylakeX", "0xe7", "1.000000\n",
                            "t on SkylakeX, whose reading gives usable AVX-512F: stdout "
                            "[1.000000\n], expected [9.000000\n]"},
                       Case{"HaswellAvx2", "0x7", "9.000000\n",
                            "t on HaswellAvx2, whose reading gives no usable AVX-512F: stdout "
                            "[9.000000\n], expected [1.000000\n]"}}) {
    const Boot *b = nullptr;
    for (const Boot &each : kBoots)
      b = std::string(each.name) == c.boot ? &each : b;
    ASSERT_NE(b, nullptr) << c.boot;
    const Report r = parse(std::string("@@init\n@@cpu max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=") +
                           c.xcr0 + " leaf7_ebx=0x10000\n@@run t\n@@status exit 0\n@@stdout 9\n" +
                           c.printed + "\n@@stderr 0\n\n@@json 0\n\n@@done\n");
    ASSERT_TRUE(r.done && r.cpu) << c.boot;
    ::testing::TestPartResultArray failures;
    {
      const ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
      judge_runs(*b, "made-up", {kT}, r);
    }
    std::string said;
    for (int i = 0; i < failures.size(); ++i)
      said += std::string(failures.GetTestPartResult(i).message()) + "\n";
    EXPECT_NE(said.find(c.said), std::string::npos) << c.boot << ":\n" << said;
  }
}

// t's second run, stdout /dev/full, judged by its own exit status on
// made-up reports: on a host without AVX-512F the Skylake-X boot is the one
// place a failed write of the yes answer shows, so a t that says why and
// exits 0 there (as mutant_write_error_exits_zero does) must be named, on
// either answer, while t's first run exits 0 beside it as it must.
TEST(GuestReport, TOnFullJudgedByItsOwnStatus) {
  struct Case {
    const char *boot;
    const char *xcr0;
    const char *status; // of t_on_full
    const char *said;   // nothing to say of t_on_full where empty
  };
  const std::string on_full = " with its standard output /dev/full: ";
  const std::string why = "t: write error: No space left on device\n";
  for (const Case c : {Case{"SkylakeX", "0xe7", "exit 1", ""},
                       Case{"SkylakeX", "0xe7", "exit 0",
                            "t on SkylakeX, whose reading gives usable AVX-512F, with its "
                            "standard output /dev/full: exit status 0, expected 1"},
                       Case{"HaswellAvx2", "0x7", "exit 1", ""},
                       Case{"HaswellAvx2", "0x7", "exit 0",
                            "t on HaswellAvx2, whose reading gives no usable AVX-512F, with its "
                            "standard output /dev/full: exit status 0, expected 1"}}) {
    const Boot *b = nullptr;
    for (const Boot &each : kBoots)
      b = std::string(each.name) == c.boot ? &each : b;
    ASSERT_NE(b, nullptr) << c.boot;
    const bool yes = std::string(c.xcr0) == "0xe7";
    const std::string line = yes ? "9.000000\n" : "1.000000\n";
    std::string serial = "@@init\n@@cpu max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=";
    serial.append(c.xcr0).append(" leaf7_ebx=0x10000\n@@run t\n@@status exit 0\n@@stdout 9\n");
    serial.append(line).append("\n@@stderr 0\n\n@@json 0\n\n@@run t_on_full\n@@status ");
    serial.append(c.status).append("\n@@stdout 0\n\n@@stderr ").append(std::to_string(why.size()));
    serial.append("\n").append(why).append("\n@@json 0\n\n@@done\n");
    const Report r = parse(serial);
    ASSERT_TRUE(r.done && r.cpu && r.runs.count("t_on_full") == 1) << c.boot << " " << c.status;
    ::testing::TestPartResultArray failures;
    {
      const ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
      judge_runs(*b, "made-up", {kT, kTOnFull}, r);
    }
    std::string said;
    for (int i = 0; i < failures.size(); ++i) {
      const std::string m = failures.GetTestPartResult(i).message();
      // The boots' other programs are missing from a made-up report.
      if (m.find(" did not run") == std::string::npos)
        said += m + "\n";
    }
    if (std::string(c.said).empty())
      EXPECT_EQ(said.find(on_full), std::string::npos)
          << "t_on_full on " << c.boot << ", " << c.status << " as it must, judged wrong:\n"
          << said;
    else
      EXPECT_NE(said.find(c.said), std::string::npos)
          << "t_on_full on " << c.boot << ", " << c.status << " where it must exit 1, not named ["
          << c.said << "]; said: [" << said << "]";
    // t's own run is named as "…AVX-512F: stdout …", its other runs as
    // "…AVX-512F, with its standard output …".
    EXPECT_EQ(said.find(std::string(yes ? " usable" : " no usable") + " AVX-512F: "),
              std::string::npos)
        << "t's own run, exit 0, judged wrong:\n"
        << said;
  }
}

// One run as the guest frames it.
std::string framed_run(const std::string &name, const std::string &status, const std::string &out,
                       const std::string &err) {
  return "@@run " + name + "\n@@status " + status + "\n@@stdout " + std::to_string(out.size()) +
         "\n" + out + "\n@@stderr " + std::to_string(err.size()) + "\n" + err + "\n@@json 0\n\n";
}

// t's runs where its line cannot be written, judged on made-up reports of
// a guest whose reading gives each answer: what t must do passes, on either
// answer, and each outcome of a fault that only such a run shows is named,
// the run and the boot's reading with it.
// The two boots that run t's failed writes and its console, one for each
// answer: what XCR0 they report, t's line and the reading that gives it.
struct Answer {
  const char *boot;
  const char *xcr0;
  const char *line;
  const char *reading;
};
constexpr Answer kEitherAnswer[] = {{"SkylakeX", "0xe7", "9.000000\n", "usable"},
                                    {"HaswellAvx2", "0x7", "1.000000\n", "no usable"}};

const Boot *boot_named(const std::string &name) {
  for (const Boot &each : kBoots)
    if (each.name == name)
      return &each;
  return nullptr;
}

TEST(GuestReport, WriteFailuresJudgedOnEitherAnswer) {
  struct Outcome {
    const char *status;
    const char *err;
  };
  const std::map<Program, Outcome> right = {
      {kTOnFull, {"exit 1", "t: write error: No space left on device\n"}},
      {kTStdoutClosed, {"exit 1", "t: write error: Bad file descriptor\n"}},
      {kTReaderGone, {"signal 13", ""}},
      {kTReaderGoneSigpipeIgnored, {"exit 1", "t: write error: Broken pipe\n"}},
      {kTOnHungUpTerminal, {"exit 1", "t: write error: Input/output error\n"}},
  };
  struct Fault {
    Program run;
    Outcome did;
    const char *said; // what the judge must say of it, after the boot's words
  };
  // The write unchecked; a closed standard output taken for no one
  // listening; SIGPIPE ignored, then restored, behind t's caller's back;
  // a note on stderr before the write that kills it;
  // printf's result unchecked, fflush having nothing left to write;
  // a reason in no C library's words.
  const std::vector<Fault> faults = {
      {kTOnFull,
       {"exit 0", ""},
       "with its standard output /dev/full: exit status 0, expected 1; stderr [], expected [t: "
       "write error: No space left on device\n]"},
      {kTStdoutClosed,
       {"exit 0", ""},
       "with its standard output closed: exit status 0, expected 1; stderr [], expected [t: "
       "write error: Bad file descriptor\n]"},
      {kTReaderGone,
       {"exit 1", "t: write error: Broken pipe\n"},
       "with its standard output a pipe whose reader has gone: exit 1, stdout [], stderr [t: "
       "write error: Broken pipe\n], expected death by signal 13, nothing written"},
      {kTReaderGone,
       {"signal 13", "t: AVX-512F usable\n"},
       "with its standard output a pipe whose reader has gone: signal 13 (Broken pipe), stdout "
       "[], stderr [t: AVX-512F usable\n], expected death by signal 13, nothing written"},
      {kTReaderGoneSigpipeIgnored,
       {"signal 13", ""},
       "with its standard output a pipe whose reader has gone and SIGPIPE ignored: ended by "
       "signal 13"},
      {kTOnHungUpTerminal,
       {"exit 0", ""},
       "with its standard output a terminal that has hung up: exit status 0, expected 1; stderr "
       "[], expected [t: write error: Input/output error\n]"},
      {kTOnHungUpTerminal,
       {"exit 1", "t: write error: Success\n"},
       "with its standard output a terminal that has hung up: stderr [t: write error: "
       "Success\n], expected [t: write error: Input/output error\n]"},
  };
  for (const Answer &a : kEitherAnswer) {
    const Boot *b = boot_named(a.boot);
    ASSERT_NE(b, nullptr) << a.boot;
    // The boot as it is, but for the kernel tests and the unguarded build,
    // which have judgements of their own.
    Boot made = *b;
    made.programs = {kT};
    for (const WriteFailure &w : kWriteFailures) {
      made.programs.push_back(w.program);
      EXPECT_EQ(std::count(b->programs.begin(), b->programs.end(), w.program), 1)
          << a.boot << " does not run " << kRunName[w.program];
    }
    // The report, with `fault` given in place of what its run must do.
    const auto judged = [&](const Fault *fault) {
      std::string serial = std::string("@@init\n@@cpu max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=") +
                           a.xcr0 + " leaf7_ebx=0x10000\n" + framed_run("t", "exit 0", a.line, "");
      for (const WriteFailure &w : kWriteFailures) {
        const Outcome o =
            fault != nullptr && fault->run == w.program ? fault->did : right.at(w.program);
        serial += framed_run(kRunName[w.program], o.status, "", o.err);
      }
      const Report r = parse(serial + "@@done\n");
      EXPECT_TRUE(r.done && r.cpu) << a.boot;
      ::testing::TestPartResultArray failures;
      {
        const ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
        judge_runs(made, "made-up", made.programs, r);
      }
      std::string said;
      for (int i = 0; i < failures.size(); ++i)
        said += std::string(failures.GetTestPartResult(i).message()) + "\n";
      return said;
    };
    EXPECT_EQ(judged(nullptr), "") << a.boot << ": what t must do was judged wrong";
    for (const Fault &f : faults) {
      const std::string said = judged(&f);
      const std::string must = std::string("t on ") + a.boot + ", whose reading gives " +
                               a.reading + " AVX-512F, " + f.said;
      EXPECT_NE(said.find(must), std::string::npos)
          << a.boot << ": " << kRunName[f.run] << " " << f.did.status << " judged:\n"
          << said << "expected it to say:\n"
          << must;
    }
  }
}

// t's run at the console judged on made-up reports of a guest whose reading
// gives each answer: the console as t found it passes, and each change a
// fault of t could leave there is named with the boot's reading, as are a
// wrong status or screen and a state that could not be read.
TEST(GuestReport, ConsoleJudgedOnEitherAnswer) {
  // The guest's console as its boots find it: a Unicode keyboard, text mode.
  const std::string found =
      "kbmode=3 kbmeta=4 mode=0 kbled=0x0 led=0x0 iflag=0x4500 oflag=0x5 cflag=0x4bf "
      "lflag=0x8a3b cc=031c7f150400010011131a00120f1716000000000000000000"
      "00000000000000";
  struct Fault {
    const char *status;
    const char *screen; // t's own line where null
    std::string after;
    const char *said;
  };
  const auto with = [&found](const std::string &field, const std::string &value) {
    std::string s = found;
    // The field by its whole name: `mode` is not the end of `kbmode`.
    const size_t at = (" " + s).find(" " + field + "=") + field.size() + 1;
    return s.replace(at, s.find(' ', at) - at, value);
  };
  const std::vector<Fault> faults = {
      {"exit 0", nullptr, with("kbmode", "0"), "keyboard mode K_RAW, was K_UNICODE"},
      {"exit 0", nullptr, with("kbmode", "2"), "keyboard mode K_MEDIUMRAW, was K_UNICODE"},
      {"exit 0", nullptr, with("kbmode", "4"), "keyboard mode K_OFF, was K_UNICODE"},
      {"exit 0", nullptr, with("kbmeta", "3"), "keyboard meta mode K_METABIT, was K_ESCPREFIX"},
      {"exit 0", nullptr, with("mode", "1"), "console mode KD_GRAPHICS, was KD_TEXT"},
      {"exit 0", nullptr, with("kbled", "0x4"), "keyboard LED flags 0x4, was 0x0"},
      {"exit 0", nullptr, with("led", "0x2"), "LEDs 0x2, was 0x0"},
      {"exit 0", nullptr, with("lflag", "0x8a33"), "termios c_lflag 0x8a33, was 0x8a3b"},
      {"exit 0", nullptr, with("iflag", "0x4400"), "termios c_iflag 0x4400, was 0x4500"},
      {"exit 0", nullptr, with("oflag", "0x4"), "termios c_oflag 0x4, was 0x5"},
      {"exit 0", nullptr, with("cflag", "0x4be"), "termios c_cflag 0x4be, was 0x4bf"},
      // Ctrl-C no longer interrupts: only the control characters changed.
      {"exit 0", nullptr,
       with("cc", "001c7f150400010011131a00120f171600000000000000000000000000000000"),
       "termios c_cc 001c7f15"},
      {"exit 0", nullptr, with("kbmode", "-"),
       "the console's keyboard mode could not be read after"},
      {"exit 0", nullptr, "", "the console's state not reported whole"},
      {"exit 1", nullptr, found, "exit status 1, expected 0"},
      {"exit 0", "", found, "screen [], expected ["},
      {"exit 0", "t: AVX-512F usable\n", found, "screen [t: AVX-512F usable\n"},
  };
  for (const Answer &a : kEitherAnswer) {
    const Boot *b = boot_named(a.boot);
    ASSERT_NE(b, nullptr) << a.boot;
    EXPECT_EQ(std::count(b->programs.begin(), b->programs.end(), kTOnConsole), 1)
        << a.boot << " does not run t at the console";
    Boot made = *b;
    made.programs = {kT, kTOnConsole};
    const auto judged = [&](const Fault &f) {
      const std::string screen = f.screen != nullptr ? f.screen : a.line;
      std::string serial = "@@init\n@@cpu max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=";
      serial.append(a.xcr0).append(" leaf7_ebx=0x10000\n");
      serial.append(framed_run("t", "exit 0", a.line, ""));
      serial.append("@@run t_on_console\n@@console before ").append(found);
      serial.append("\n@@status ").append(f.status).append("\n@@console after ").append(f.after);
      serial.append("\n@@stdout ").append(std::to_string(screen.size())).append("\n");
      serial.append(screen).append("\n@@stderr 0\n\n@@json 0\n\n@@done\n");
      const Report r = parse(serial);
      EXPECT_TRUE(r.done && r.cpu && r.runs.count("t_on_console") == 1) << a.boot;
      ::testing::TestPartResultArray failures;
      {
        const ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
        judge_runs(made, "made-up", made.programs, r);
      }
      std::string said;
      for (int i = 0; i < failures.size(); ++i)
        said += std::string(failures.GetTestPartResult(i).message()) + "\n";
      return said;
    };
    EXPECT_EQ(judged({"exit 0", nullptr, found, ""}), "")
        << a.boot << ": the console left as t found it was judged wrong";
    for (const Fault &f : faults) {
      const std::string said = judged(f);
      const std::string must = std::string("t on ") + a.boot + ", whose reading gives " +
                               a.reading + " AVX-512F, with " + kAtConsole + ": ";
      EXPECT_NE(said.find(must), std::string::npos) << a.boot << ": " << f.said << ":\n" << said;
      EXPECT_NE(said.find(f.said), std::string::npos)
          << a.boot << ": not named [" << f.said << "]; said:\n"
          << said;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Emulated, Guest, ::testing::ValuesIn(kBoots),
                         [](const ::testing::TestParamInfo<Boot> &i) { return i.param.name; });

// The guest's report is read exactly: a frame cut short is not a result,
// and the verdict comes from the fields read, not from their absence.
TEST(GuestReport, FramesAreReadExactly) {
  const std::string cpu = "@@cpu max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=0xe7 leaf7_ebx=0x10000\n";
  const std::string whole = "noise\n@@init\n" + cpu +
                            "@@kernel cpuinfo_avx512f=1 xcomp_supp=0xe7\n"
                            "@@run t\n@@status exit 0\n@@stdout 9\n9.000000\n\n@@stderr 0\n\n"
                            "@@json 2\n{}\n@@done\n";
  const Report r = parse(whole);
  EXPECT_TRUE(r.done);
  ASSERT_TRUE(r.cpu);
  ASSERT_TRUE(r.kernel);
  EXPECT_TRUE(ttest::usable(*r.cpu));
  EXPECT_TRUE(ttest::disagreements(*r.cpu, *r.kernel).empty());
  EXPECT_EQ(r.runs.at("t").out, "9.000000\n");
  EXPECT_EQ(r.runs.at("t").status, "exit 0");
  EXPECT_EQ(r.runs.at("t").json, "{}");
  const Report cut = parse(whole.substr(0, whole.find("@@stderr") + 4));
  EXPECT_FALSE(cut.done);
  // A frame that claims more than the stream holds, or less than it
  // carries, breaks the report however whole the rest looks.
  const std::string framed = "@@init\n@@run t\n@@status exit 0\n@@stdout ";
  const std::string rest = "\n9.000000\n\n@@stderr 0\n\n@@json 2\n{}\n@@done\n";
  for (const char *len : {"64", "4", "8", "10"}) {
    std::string stream = framed;
    stream.append(len).append(rest);
    Report bad;
    EXPECT_NO_THROW(bad = parse(stream)) << "stated length " << len;
    EXPECT_FALSE(bad.done) << "stated length " << len;
  }
  EXPECT_TRUE(parse(framed + "9" + rest).done);

  // At the very start of the stream, too; one field alone decides.
  struct Line {
    const char *xcr0;
    bool yes;
  };
  for (const Line l : {Line{"0xe7", true}, Line{"0x7", false}, Line{"-", false}}) {
    const Report at_start =
        parse("@@init\n@@cpu max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=" + std::string(l.xcr0) +
              " leaf7_ebx=0x10000\n@@done\n");
    EXPECT_TRUE(at_start.done) << l.xcr0;
    ASSERT_TRUE(at_start.cpu) << "xcr0=" << l.xcr0 << " was not read";
    EXPECT_EQ(ttest::usable(*at_start.cpu), l.yes) << "xcr0=" << l.xcr0;
  }
  // A line that does not read is no reading at all.
  EXPECT_FALSE(parse("@@init\n@@cpu max_leaf=0x16 xcr0=0xe7\n@@done\n").cpu);
}

// A run's status as waitpid would give it; a number no exit status or
// signal can be is a broken report, not a status.
TEST(GuestReport, StatusReadAsWaitpidGivesIt) {
  const auto status_of = [](const char *reported) {
    GuestRun run;
    run.status = reported;
    return as_result(run).status;
  };
  EXPECT_EQ(status_of("exit 1"), 1 << 8);
  EXPECT_EQ(status_of("signal 4"), 4);
  for (const char *bad : {"exit -1", "exit 256", "signal 300", "exited 0"})
    EXPECT_THROW(status_of(bad), std::runtime_error) << bad;
}

// The reading judged on made-up reports, since no real boot disagrees
// with its kernel: one field each way, and the boot's purpose.
TEST(GuestReport, ReadingJudgedAgainstKernelAndPurpose) {
  const std::string cpu = "@@cpu max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=0xe7 leaf7_ebx=0x10000\n";
  const auto judged = [](const std::string &cpu_line, const std::string &kernel_line, bool yes) {
    return reading_findings(parse("@@init\n" + cpu_line + kernel_line + "@@done\n"), yes);
  };
  const auto first = [](const std::vector<std::string> &f) {
    return f.empty() ? std::string("nothing found") : f.front();
  };
  EXPECT_EQ(first(judged(cpu, "@@kernel cpuinfo_avx512f=1 xcomp_supp=0xe7\n", true)),
            "nothing found");
  // The kernel saves AVX-512 state that this reading of XCR0 says is off.
  const std::string no_zmm = "@@cpu max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=0x7 leaf7_ebx=0x10000\n";
  const auto lacks = judged(no_zmm, "@@kernel cpuinfo_avx512f=1 xcomp_supp=0xe7\n", false);
  ASSERT_EQ(lacks.size(), 2U) << ttest::join(lacks);
  EXPECT_EQ(lacks[0].rfind("the guest's reading and its kernel disagree: CPUID/XCR0 say AVX-512F "
                           "is not usable",
                           0),
            0U)
      << lacks[0];
  EXPECT_EQ(lacks[1].rfind("the guest's reading and its kernel disagree: XCR0 0x7 and the "
                           "kernel's supported states 0xe7",
                           0),
            0U)
      << lacks[1];
  // The flag alone, with the states agreeing.
  EXPECT_EQ(first(judged(cpu, "@@kernel cpuinfo_avx512f=0 xcomp_supp=0xe7\n", true))
                .rfind("the guest's reading and its kernel disagree: CPUID/XCR0 say AVX-512F is "
                       "usable",
                       0),
            0U);
  EXPECT_EQ(first(judged(cpu, "@@kernel cpuinfo_avx512f=1 xcomp_supp=0xe7\n", false))
                .rfind("this boot was meant to not give usable AVX-512F", 0),
            0U);
  EXPECT_EQ(first(judged(cpu, "@@kernel whatever\n", true)), "unreadable @@kernel line [whatever]");
}

} // namespace

int main(int argc, char **argv) { return ttest::exe_main(argc, argv, T_EXE); }
