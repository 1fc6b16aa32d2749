// The shipped executable run as a process. What it must print is decided
// outside the program: by the kernel's /proc/cpuinfo flag and by this test's
// own CPUID/XGETBV reading, which must agree with each other.
#include "cpu_features.h"
#include "cpuid_inject.h"
#include "exe_main.h"
#include "findings.h"
#include "run_process.h"
#include "scenario.h"
#include "x86_bits.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

const std::string &kExe = ttest::exe_under_test();

// The line t must print where this reading is made.
std::string expected_line(const ttest::Readings &r) { return ttest::t_line(ttest::usable(r)); }
std::string expected_line() { return expected_line(ttest::read_here()); }

// The verdict on made-up runs that must not pass, and on one that must.
TEST(Verdict, NamesEveryDifference) {
  ttest::Result ok;
  ok.status = 0; // exit 0
  ok.out = "1.000000\n";
  EXPECT_TRUE(ttest::verdict(ok, {0, "1.000000\n", ""}).empty());
  const auto wrong_line = ttest::verdict(ok, {0, "9.000000\n", ""});
  ASSERT_EQ(wrong_line.size(), 1U) << ttest::join(wrong_line);
  EXPECT_EQ(wrong_line[0], "stdout [1.000000\n], expected [9.000000\n]");
  // Exactly the line: whatever follows it, or is missing from it, is wrong.
  for (const char *out :
       {"1.000000\n1.000000\n", "1.000000\n\n", "1.000000\nx", "1.000000", "1.000000 \n", ""}) {
    ttest::Result more = ok;
    more.out = out;
    const auto found = ttest::verdict(more, {0, "1.000000\n", ""});
    ASSERT_EQ(found.size(), 1U) << "stdout [" << out << "]: " << ttest::join(found);
    EXPECT_EQ(found[0], "stdout [" + std::string(out) + "], expected [1.000000\n]");
    ttest::Result noise = ok;
    noise.err = std::string(out) + "!";
    EXPECT_EQ(ttest::verdict(noise, {0, "1.000000\n", ""}).size(), 1U) << "stderr [" << out << "!]";
  }
  ttest::Result died;
  died.status = SIGILL; // as waitpid gives a death by that signal
  died.err = "x";
  const auto all = ttest::verdict(died, {0, "9.000000\n", ""});
  ASSERT_EQ(all.size(), 3U) << ttest::join(all);
  EXPECT_NE(all[0].find("signal 4"), std::string::npos) << all[0];
  ttest::Result exit1;
  exit1.status = 1 << 8;
  const auto code = ttest::verdict(exit1, {0, "", ""});
  ASSERT_EQ(code.size(), 1U) << ttest::join(code);
  EXPECT_EQ(code[0], "exit status 1, expected 0");
  // A process left running is a difference of its own, whatever else was
  // right.
  ttest::Result left = ok;
  left.others = {"t left process 77 (t) running"};
  EXPECT_EQ(ttest::join(ttest::verdict(left, {0, "1.000000\n", ""})),
            "  t left process 77 (t) running\n");
}

// The controls that must be judged wrong for dying of SIGILL ask this of
// the verdict: any other end, or a death by another signal, is not that.
TEST(Verdict, DeadOfNamesOnlyThatSignal) {
  struct Run {
    const char *what;
    int status; // as from waitpid
    std::string out;
    bool dead_of_sigill;
  };
  const Run runs[] = {
      {"killed by SIGILL", SIGILL, "", true},
      {"killed by SIGILL after a line", SIGILL, "1.000000\n", true},
      {"killed by SIGSEGV", SIGSEGV, "", false},
      {"killed by signal 40, which starts with 4", 40, "", false},
      {"exited 0 with the wrong line", 0, "1.000000\n", false},
      {"exited 4", 4 << 8, "", false},
      {"behaved", 0, "9.000000\n", false},
  };
  for (const Run &r : runs) {
    ttest::Result res;
    res.status = r.status;
    res.out = r.out;
    const auto found = ttest::verdict(res, {0, "9.000000\n", ""});
    EXPECT_EQ(ttest::judged_dead_of(found, SIGILL), r.dead_of_sigill) << r.what << ":\n"
                                                                      << ttest::join(found);
  }
}

// The expectation is only as good as the reading it comes from: the
// processor's answers and the kernel's account of them must agree.
TEST(Expectation, ReadingAgreesWithTheKernel) {
  const ttest::Readings r = ttest::read_here();
  const ttest::KernelView k = ttest::kernel_view_here();
  const auto d = ttest::disagreements(r, k);
  EXPECT_TRUE(d.empty()) << ttest::join(d);
  std::cout << "[   INFO   ] this machine reads " << ttest::format(r) << "; its kernel says "
            << ttest::format(k) << "\n";
}

// The same judgement on readings that must not pass.
TEST(Expectation, DisagreementsAreNamed) {
  ttest::Readings yes{.max_leaf = 0xd,
                      .leaf1_ecx = ttest::kOsxsave,
                      .xcr0 = ttest::kXcr0AllZmm,
                      .leaf7_ebx = ttest::kAvx512f};
  EXPECT_TRUE(ttest::disagreements(yes, {.cpuinfo_avx512f = true, .xcomp_supp = ttest::kXcr0AllZmm})
                  .empty());
  const auto flag =
      ttest::disagreements(yes, {.cpuinfo_avx512f = false, .xcomp_supp = ttest::kXcr0AllZmm});
  ASSERT_EQ(flag.size(), 1U);
  EXPECT_NE(flag[0].find("does not list avx512f"), std::string::npos) << flag[0];
  const auto states =
      ttest::disagreements(yes, {.cpuinfo_avx512f = true, .xcomp_supp = ttest::kXcr0UpToAvx});
  ASSERT_EQ(states.size(), 1U);
  EXPECT_NE(states[0].find("0xe7"), std::string::npos) << states[0];
  EXPECT_NE(states[0].find("0x7"), std::string::npos) << states[0];
}

// The expected line on made-up readings of both answers, whichever this
// host gives: a yes, and a no for each condition of the decision.
TEST(Expectation, LineFollowsTheReading) {
  const ttest::Readings yes{.max_leaf = 0xd,
                            .leaf1_ecx = ttest::kOsxsave,
                            .xcr0 = ttest::kXcr0AllZmm,
                            .leaf7_ebx = ttest::kAvx512f};
  EXPECT_EQ(expected_line(yes), "9.000000\n");
  ttest::Readings low = yes;
  low.max_leaf = 6;
  ttest::Readings no_osxsave = yes;
  no_osxsave.leaf1_ecx = 0;
  ttest::Readings no_zmm = yes;
  no_zmm.xcr0 = ttest::kXcr0UpToAvx;
  ttest::Readings no_flag = yes;
  no_flag.leaf7_ebx = 0;
  for (const auto &[what, r] :
       {std::pair{"maximum leaf 6", low}, std::pair{"no OSXSAVE", no_osxsave},
        std::pair{"XCR0 without the AVX-512 states", no_zmm}, std::pair{"no AVX512F", no_flag}})
    EXPECT_EQ(expected_line(r), "1.000000\n") << what;
}

// A child that cannot be started is the harness's failure, said as such,
// not a run of the program that ended oddly.
TEST(Harness, ChildThatCannotStartIsReported) {
  try {
    (void)ttest::run("/nonexistent/t", ttest::Launch({"t"}));
    FAIL() << "a program that does not exist was run";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "starting /nonexistent/t: execve failed in the child: No such file or "
                           "directory");
  }
}

// A wait that fails is said as such, at once, never taken for a child
// still running until its deadline: pid 1 is no child of this process.
TEST(Harness, FailedWaitIsReportedNotTimedOut) {
  const auto started = ttest::Clock::now();
  std::string said = "no throw: the wait came back";
  try {
    (void)ttest::wait_pid_until(1, 0, ttest::after(ttest::Seconds(5)));
  } catch (const std::runtime_error &e) {
    said = e.what();
  }
  EXPECT_EQ(said, "waitpid on 1: No child processes");
  EXPECT_LT(ttest::Clock::now() - started, std::chrono::seconds(2));
}

// The inputs that never end do not: a reader of them to the end is still
// waiting when its time is up, so t finishing under them means it did not
// read them.
TEST(Harness, HeldInputsNeverEnd) {
  for (const auto &[what, in] : {std::pair{"a pipe held open", ttest::Input::OpenPipe},
                                 std::pair{"a terminal", ttest::Input::Terminal}}) {
    ttest::Launch l({T_CAT});
    l.in = in;
    l.timeout = ttest::Seconds(1);
    try {
      const ttest::Result r = ttest::run(T_CAT, l);
      ADD_FAILURE() << T_CAT " reached the end of " << what << ": " << r.describe();
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), T_CAT " did not finish within 1 s; killed") << what;
    }
  }
}

// What a child does to the job it runs in, as `t | cat` at a shell with job
// control, is seen: the reader beside it in its process group interrupted,
// the foreground taken from the job, the shell ended; and nothing where it
// does nothing.
TEST(Harness, JobChangesAreSeen) {
  for (const auto &[change, seen] : {
           std::pair{"", ""},
           std::pair{"interrupt", "the reader of t's output in its job ended by signal 2 "
                                  "(Interrupt), expected exit status 0"},
           std::pair{"foreground", "the terminal's foreground process group "},
           std::pair{"shell", "the shell that started t's job ended by signal 15 (Terminated), "
                              "expected exit status 0"},
       }) {
    ttest::Launch l({T_CHANGE_STDIN});
    if (*change != '\0')
      l.argv.emplace_back(change);
    l.job = true;
    l.in_bytes = "y\n";
    const ttest::Result r = ttest::run(T_CHANGE_STDIN, l);
    const std::string what = std::string(*change != '\0' ? change : "no change") + ": " +
                             r.describe() + "\n" + ttest::join(r.others);
    EXPECT_TRUE(r.in_changed.empty()) << what << ttest::join(r.in_changed);
    if (*seen == '\0') {
      EXPECT_TRUE(r.others.empty()) << what;
      EXPECT_EQ(r.exit_code(), 0) << what;
      EXPECT_EQ(r.in_left, 2) << what;
      continue;
    }
    const std::string start = seen;
    EXPECT_TRUE(std::any_of(r.others.begin(), r.others.end(), [&](const std::string &o) {
      return o.rfind(start, 0) == 0;
    })) << what;
  }
}

// A process a child leaves running is named and ended, whether the child
// started it or one of its children did, however far down; one that has
// ended is not named, and neither is a child this process started itself
// and still holds.
TEST(Harness, ProcessesLeftRunningAreNamed) {
  const auto started = ttest::Clock::now();
  ttest::Launch held({T_CAT});
  held.in = ttest::Input::OpenPipe;
  ttest::Child cat(T_CAT, held);
  // Each is named as it is found: a shell forked to run sleep may not
  // have run it yet, and a shell whose sleeps are not yet started is named
  // alone.
  for (const auto &[script, left] :
       {std::pair{"sleep 30 & exit 0", true}, std::pair{"(sleep 30 &); exit 0", true},
        std::pair{"sh -c 'sleep 30 & sleep 30' & exit 0", true}, std::pair{"true & wait", false},
        std::pair{"true & exec sleep 0.2", false}, std::pair{":", false}}) {
    const ttest::Result r = ttest::run(T_SH, ttest::Launch({"sh", "-c", script}));
    const std::string what = std::string(script) + ": " + ttest::join(r.others);
    if (!left) {
      EXPECT_TRUE(r.others.empty()) << what;
      continue;
    }
    ASSERT_FALSE(r.others.empty()) << what;
    for (const std::string &named : r.others) {
      EXPECT_EQ(named.rfind("t left process ", 0), 0U) << what;
      EXPECT_TRUE(named.find(" (sleep) running") != std::string::npos ||
                  named.find(" (sh) running") != std::string::npos)
          << what;
      const pid_t pid = std::stoi(named.substr(std::strlen("t left process ")));
      EXPECT_NE(kill(pid, 0), 0) << named << " still exists";
    }
  }
  EXPECT_FALSE(cat.wait_until(ttest::Clock::now()).has_value()) << "the harness's own child ended";
  EXPECT_LT(ttest::Clock::now() - started, std::chrono::seconds(5));
}

// The bytes left of an input are counted as a reader leaves them: a line
// read is gone from each kind of input that holds bytes, and nothing is
// gone where nothing was read.
TEST(Harness, InputLeftIsCounted) {
  for (const auto &[what, in] : {std::pair{"a terminal", ttest::Input::Terminal},
                                 std::pair{"a pipe held open", ttest::Input::OpenPipe},
                                 std::pair{"a file", ttest::Input::Bytes}}) {
    for (const auto &[script, left] : {std::pair{"read -r line", 4L}, std::pair{":", 8L}}) {
      ttest::Launch l({"sh", "-c", script});
      l.in = in;
      l.in_bytes = "one\ntwo\n";
      const ttest::Result r = ttest::run(T_SH, l);
      EXPECT_EQ(r.in_left, left) << what << ", " << script << ": " << r.describe();
    }
  }
}

// What a child changes of the open file description behind a standard
// stream, or of the terminal behind it, is seen from this side, in each
// form that has one: the flags, the signal owner and a lock in each
// (/dev/null's too, read as held through this description alone), the
// object's mode and set-ID bits, a pipe's capacity grown or shrunk; at a
// file its times; at a file output its offset moved back or past the
// end; at a terminal its locked settings, its echo, its window size, its
// exclusive mode, its line discipline, its output suspended and its input
// (a STOP character sent to the other side, which is read as the output
// where the terminal is that too); and nothing where it changed nothing,
// every file output holding an earlier line. Where the three streams are
// one terminal, or stdin and stderr are in a job, a change made through
// standard output or error is seen the same; where stdout or stderr alone
// is in a form, a change of it is seen as that stream's.
TEST(Harness, StreamChangesAreSeen) {
  struct Given {
    const char *what;
    ttest::Input in = ttest::Input::Empty;
    ttest::Output out = ttest::Output::Capture;
    ttest::Output err = ttest::Output::Capture;
    bool interactive = false;
    bool job = false;
    // The descriptors a change is made through.
    std::vector<std::string> through = {""};
    bool terminal = true;
    // Whether its object's mode and owner are this test's to change (not
    // those of a device every process opens), and whether it is a file
    // output, whose offset is watched.
    bool own_object = true;
    bool file = false;
    // Whether the child's parent is still there when the description is
    // read: the signal owner it was made reads as none once it has ended.
    bool parent_outlives = true;
    // Where a change is named, and how it begins there.
    std::vector<std::string> ttest::Result::*changed = &ttest::Result::in_changed;
    const char *stream = "";
    // What the terminal's other side is read back as, where it is an output.
    std::string ttest::Result::*shown = nullptr;
  };
  using R = ttest::Result;
  const Given given[] = {
      {.what = "a terminal", .in = ttest::Input::Terminal},
      {.what = "a pipe held open", .in = ttest::Input::OpenPipe, .terminal = false},
      {.what = "a file", .in = ttest::Input::Bytes, .terminal = false},
      {.what = "/dev/null", .in = ttest::Input::DevNull, .terminal = false, .own_object = false},
      {.what = "the one terminal of an interactive shell",
       .interactive = true,
       .through = {"", ":1", ":2"},
       .shown = &R::out},
      {.what = "stdout a terminal",
       .out = ttest::Output::Terminal,
       .through = {":1"},
       .changed = &R::out_changed,
       .stream = "stdout: ",
       .shown = &R::out},
      {.what = "stderr a terminal",
       .err = ttest::Output::Terminal,
       .through = {":2"},
       .changed = &R::out_changed,
       .stream = "stderr: ",
       .shown = &R::err},
      {.what = "the terminal of a foreground job",
       .job = true,
       .through = {"", ":2"},
       .parent_outlives = false,
       .shown = &R::out},
      {.what = "stdout a pipe",
       .out = ttest::Output::Pipe,
       .through = {":1"},
       .terminal = false,
       .changed = &R::out_changed,
       .stream = "stdout: ",
       .shown = &R::out},
      {.what = "stdout a file",
       .through = {":1"},
       .terminal = false,
       .file = true,
       .changed = &R::out_changed,
       .stream = "stdout: ",
       .shown = &R::out},
      {.what = "stdout a file open to append",
       .out = ttest::Output::Appended,
       .through = {":1"},
       .terminal = false,
       .file = true,
       .changed = &R::out_changed,
       .stream = "stdout: ",
       .shown = &R::out},
      {.what = "stderr a file",
       .through = {":2"},
       .terminal = false,
       .file = true,
       .changed = &R::out_changed,
       .stream = "stderr: ",
       .shown = &R::err},
      {.what = "stdout /dev/null",
       .out = ttest::Output::DevNull,
       .through = {":1"},
       .terminal = false,
       .own_object = false,
       .changed = &R::out_changed,
       .stream = "stdout: "},
  };
  const std::pair<const char *, const char *> changes[] = {
      {"", ""},
      {"nonblock", "status flags "},
      {"noecho", "terminal c_lflag "},
      {"winsize", "window size 24x80, was 33x111"},
      {"exclusive", "exclusive mode on, was off"},
      {"discipline", "line discipline 27, was 0"},
      {"stopout", "output suspended: "},
      {"stopin", "input suspended: the terminal's other side received [^S] from t"},
      {"owner", "signal owner (F_GETOWN) process "},
      {"lock", "lock: flock(2), was none"},
      {"seek",
       "offset 0 once t ended, where the 16 bytes the file holds end (16 before it started)"},
      {"noappend", "status flags 0x8002, was 0x8402"},
      {"pgowner", "signal owner (F_GETOWN) process group "},
      {"sig", "owner's signal (F_GETSIG) 10, was 0"},
      {"ofdlock", "lock: fcntl record lock, was none"},
      {"mode", "mode 0"},
      {"fileowner", "file owner "},
      {"pipesize", "pipe size (F_GETPIPE_SZ) 131072, was 65536"},
      {"lease", "lease (F_GETLEASE) "},
      {"locked", "locked settings (TIOCGLCKTRMIOS): c_iflag 0xffffffff, was 0x0; "},
      {"pipeshrink", "pipe size (F_GETPIPE_SZ) 32768, was 65536"},
      {"seekend",
       "offset 32 once t ended, where the 16 bytes the file holds end (16 before it started)"},
      {"setgid", "mode 2"},
      {"mtime", "modification time (st_mtim) 1970-01-01 00:00:00.000000000, was "},
  };
  // Only root may give a file another group whatever groups it is in, or
  // lock a terminal's settings.
  const bool root = geteuid() == 0;
  std::vector<std::string> not_taken;
  for (const Given &g : given) {
    for (const auto &[change, seen] : changes) {
      const std::string c = change;
      const bool of_every_form = c.empty() || c == "nonblock" || c == "owner" || c == "lock" ||
                                 c == "pgowner" || c == "sig" || c == "ofdlock" || c == "mode" ||
                                 c == "fileowner" || c == "setgid";
      const bool pipe = g.in == ttest::Input::OpenPipe || g.out == ttest::Output::Pipe;
      const bool file = g.file || g.in == ttest::Input::Bytes;
      const bool of_the_object = c == "mode" || c == "fileowner" || c == "setgid";
      if ((!g.terminal && !of_every_form && c != "seek" && c != "seekend" && c != "noappend" &&
           c != "pipesize" && c != "pipeshrink" && c != "lease" && c != "mtime") ||
          (of_the_object && !g.own_object) || ((c == "seek" || c == "seekend") && !g.file) ||
          ((c == "owner" || c == "pgowner") && !g.parent_outlives) ||
          (c == "noappend" && g.out != ttest::Output::Appended) ||
          ((c == "pipesize" || c == "pipeshrink") && !pipe) ||
          ((c == "lease" || c == "mtime") && !file) ||
          ((c == "fileowner" || c == "locked") && !root))
        continue;
      for (const std::string &fd : g.through) {
        if (c.empty() && fd != g.through[0])
          continue;
        const std::string arg = c.empty() ? c : c + fd;
        ttest::Launch l({T_CHANGE_STDIN});
        if (!arg.empty())
          l.argv.push_back(arg);
        l.in = g.in;
        l.out = g.out;
        l.err = g.err;
        l.interactive = g.interactive;
        l.job = g.job;
        // Every file output holds a line already, which must be left.
        l.earlier = "an earlier line\n";
        if (g.in != ttest::Input::DevNull && g.in != ttest::Input::Empty)
          l.in_bytes = "one\n";
        const ttest::Result r = ttest::run(T_CHANGE_STDIN, l);
        const std::string where = std::string(g.what) + ", " + (arg.empty() ? "no change" : arg);
        if (c == "setgid" && r.exit_code() == 3) {
          not_taken.push_back(where);
          continue;
        }
        ASSERT_EQ(r.exit_code(), 0) << where << ": " << r.describe();
        const std::vector<std::string> &found = r.*g.changed;
        const std::vector<std::string> &elsewhere =
            g.changed == &R::in_changed ? r.out_changed : r.in_changed;
        EXPECT_TRUE(elsewhere.empty()) << where << ":\n" << ttest::join(elsewhere);
        // Where the other side is read as an output, the STOP character
        // sent there is a byte of that output, which the verdict names.
        if (c.empty() || (c == "stopin" && g.shown != nullptr)) {
          EXPECT_TRUE(found.empty()) << where << ":\n" << ttest::join(found);
          if (g.shown != nullptr) {
            EXPECT_EQ(r.*g.shown, c.empty() ? "" : "\x13") << where;
          }
          continue;
        }
        // Each finding is taken off as it is accounted for: the change's
        // own, once; a lease's O_ASYNC, which it turns on as well; and a
        // file's change time, which a change of its object or its times
        // stamps where the clock has moved on since the file was made.
        std::vector<std::string> rest = found;
        const auto take = [&](const std::string &start) {
          const auto it = std::find_if(rest.begin(), rest.end(), [&](const std::string &f) {
            return f.rfind(g.stream + start, 0) == 0;
          });
          if (it == rest.end())
            return false;
          rest.erase(it);
          return true;
        };
        EXPECT_TRUE(take(seen)) << where << ": [" << seen << "] not in\n" << ttest::join(found);
        if (c == "lease") {
          EXPECT_TRUE(take("status flags ")) << where << ":\n" << ttest::join(found);
        }
        if (file && (of_the_object || c == "mtime"))
          (void)take("change time (st_ctim) ");
        EXPECT_TRUE(rest.empty()) << where << ":\n" << ttest::join(found);
      }
    }
  }
  std::vector<std::string> untried;
  if (!root)
    untried.emplace_back("a stream given another group and a terminal's settings locked were not "
                         "tried: only root may make either");
  if (!not_taken.empty())
    untried.push_back("the filesystem cleared the set-group-ID bit at:\n" + ttest::join(not_taken));
  if (!untried.empty())
    GTEST_SKIP() << "every other change was seen; " << untried[0]
                 << (untried.size() > 1 ? "; " + untried[1] : "");
}

// The judgement itself, on made-up states of a terminal: each change a
// program can leave behind is one finding, worded with both sides, and a
// terminal left as it was is none. A change of the line discipline is the
// one finding of that terminal's discipline, settings and bytes, which
// another discipline neither answers nor carries as the usual one does.
TEST(Harness, TerminalChangesAreNamed) {
  ttest::StreamState before;
  before.flags = 0x8002;
  ttest::TerminalState &was = before.terminal.emplace();
  termios settings{};
  settings.c_lflag = ECHO | ICANON;
  settings.c_cc[VSTOP] = 0x13;
  was.settings = settings;
  was.locked = termios{};
  was.size = ttest::kWindow;
  EXPECT_TRUE(ttest::stream_changes(before, before).empty())
      << ttest::join(ttest::stream_changes(before, before));
  using Change = void (*)(ttest::TerminalState &);
  const std::tuple<const char *, Change, const char *> cases[] = {
      {"no size",
       [](ttest::TerminalState &t) {
         t.size = {0, 0, 999, 627};
       },
       "window size 0x0, was 33x111"},
      {"the default size",
       [](ttest::TerminalState &t) {
         t.size = {24, 80, 999, 627};
       },
       "window size 24x80, was 33x111"},
      {"the columns only", [](ttest::TerminalState &t) { t.size.ws_col = 80; },
       "window size 33x80, was 33x111"},
      {"the pixels only", [](ttest::TerminalState &t) { t.size.ws_ypixel = 0; },
       "window size in pixels 999x0, was 999x627"},
      {"exclusive mode", [](ttest::TerminalState &t) { t.exclusive = true; },
       "exclusive mode on, was off"},
      {"echo off", [](ttest::TerminalState &t) { t.settings->c_lflag = ICANON; },
       "terminal c_lflag 0x2, was 0xa"},
      {"the STOP character", [](ttest::TerminalState &t) { t.settings->c_cc[VSTOP] = 0; },
       "terminal c_cc[9] 0x0, was 0x13"},
      {"settings unreadable", [](ttest::TerminalState &t) { t.settings.reset(); },
       "terminal settings unreadable, were readable"},
      {"echo locked", [](ttest::TerminalState &t) { t.locked->c_lflag = ECHO; },
       "locked settings (TIOCGLCKTRMIOS): c_lflag 0x8, was 0x0"},
      {"the STOP character and the input flags locked",
       [](ttest::TerminalState &t) {
         t.locked->c_iflag = ~0U;
         t.locked->c_cc[VSTOP] = 0xff;
       },
       "locked settings (TIOCGLCKTRMIOS): c_iflag 0xffffffff, was 0x0; c_cc[9] 0xff, was 0x0"},
      {"locked settings unreadable", [](ttest::TerminalState &t) { t.locked.reset(); },
       "locked settings (TIOCGLCKTRMIOS) unreadable, were readable"},
      {"another discipline, which answers and carries nothing",
       [](ttest::TerminalState &t) {
         t.discipline = 27;
         t.settings.reset();
         t.flows = false;
         t.flow_error = EOPNOTSUPP;
       },
       "line discipline 27, was 0"},
      {"output suspended",
       [](ttest::TerminalState &t) {
         t.flows = false;
         t.flow_error = EAGAIN;
       },
       "output suspended: a byte written after t ended did not reach the terminal's other side"},
      {"a byte taken and never passed on", [](ttest::TerminalState &t) { t.flows = false; },
       "output suspended: a byte written after t ended did not reach the terminal's other side"},
      {"output refused",
       [](ttest::TerminalState &t) {
         t.flows = false;
         t.flow_error = EIO;
       },
       "output refused: a byte written after t ended failed: Input/output error"},
      {"input suspended", [](ttest::TerminalState &t) { t.received = "\x13"; },
       "input suspended: the terminal's other side received [^S] from t"},
      {"bytes sent to the other side", [](ttest::TerminalState &t) { t.received = "a\x1b\xff"; },
       "the terminal's other side received [a^[\\xff] from t"},
  };
  for (const auto &[what, change, expected] : cases) {
    ttest::StreamState after = before;
    change(*after.terminal);
    const auto found = ttest::stream_changes(before, after);
    ASSERT_EQ(found.size(), 1U) << what << ":\n" << ttest::join(found);
    EXPECT_EQ(found[0], expected) << what;
  }
  // Each way back is named as well.
  ttest::StreamState held = before;
  held.terminal->exclusive = true;
  ttest::StreamState let_go = held;
  let_go.terminal->exclusive = false;
  EXPECT_EQ(ttest::join(ttest::stream_changes(held, let_go)), "  exclusive mode off, was on\n");
  ttest::StreamState none = before;
  none.terminal.reset();
  EXPECT_EQ(ttest::join(ttest::stream_changes(before, none)), "  no terminal, was one\n");
  // Of every form, terminal or not: the description's signal owner, a lock
  // left on it (nothing where one reading could not look), and of a file
  // the bytes it held and its offset.
  ttest::StreamState owned = before;
  owned.owner = "process 77";
  EXPECT_EQ(ttest::join(ttest::stream_changes(before, owned)),
            "  signal owner (F_GETOWN) process 77, was none\n");
  ttest::StreamState unlocked = before;
  unlocked.lock = "none";
  ttest::StreamState locked = unlocked;
  locked.lock = "flock(2)";
  EXPECT_EQ(ttest::join(ttest::stream_changes(unlocked, locked)), "  lock: flock(2), was none\n");
  EXPECT_EQ(ttest::join(ttest::stream_changes(locked, unlocked)), "  lock: none, was flock(2)\n");
  // The locks are read from the kernel's list of those held through the
  // description; a lease there is F_GETLEASE's to name.
  EXPECT_EQ(ttest::locks_listed("pos:\t0\nflags:\t02100001\nmnt_id:\t24\nino:\t3\n"), "none");
  EXPECT_EQ(ttest::locks_listed("pos:\t0\n"
                                "lock:\t1: FLOCK  ADVISORY  WRITE 2625 00:06:3 0 EOF\n"
                                "lock:\t2: POSIX  ADVISORY  WRITE 2625 00:06:3 0 EOF\n"
                                "lock:\t3: OFDLCK ADVISORY  READ -1 00:06:3 0 EOF\n"
                                "lock:\t4: LEASE  ACTIVE    READ 2625 00:06:3 0 EOF\n"),
            "fcntl record lock and fcntl record lock of a process and flock(2)");
  EXPECT_EQ(ttest::locks_listed("lock:\t1: LEASE  ACTIVE    READ 2625 00:06:3 0 EOF\n"), "none");
  // A file's times: as they were where nothing was written, each within
  // the run where something was (1,000,000 s to 1,000,010 s here).
  ttest::StreamState file;
  file.modified = timespec{999'000, 5};
  file.changed = timespec{999'000, 5};
  const ttest::Window lifetime{{1'000'000, 0}, {1'000'010, 0}};
  EXPECT_TRUE(ttest::stream_changes(file, file).empty());
  // A write leaves its stamp: times from before the run on a file that was
  // written are a stamp put back, a make that then skips what it wrote.
  EXPECT_EQ(ttest::join(ttest::stream_changes(file, file, lifetime)),
            "  modification time (st_mtim) 1970-01-12 13:30:00.000000005, outside the run that "
            "wrote it, 1970-01-12 13:46:40.000000000 to 1970-01-12 13:46:50.000000000\n"
            "  change time (st_ctim) 1970-01-12 13:30:00.000000005, outside the run that wrote "
            "it, 1970-01-12 13:46:40.000000000 to 1970-01-12 13:46:50.000000000\n");
  ttest::StreamState stamped = file;
  stamped.modified = timespec{1'000'004, 0};
  stamped.changed = timespec{1'000'010, 0};
  EXPECT_TRUE(ttest::stream_changes(file, stamped, lifetime).empty())
      << ttest::join(ttest::stream_changes(file, stamped, lifetime));
  EXPECT_EQ(ttest::join(ttest::stream_changes(file, stamped)),
            "  modification time (st_mtim) 1970-01-12 13:46:44.000000000, was 1970-01-12 "
            "13:30:00.000000005, where t wrote nothing\n"
            "  change time (st_ctim) 1970-01-12 13:46:50.000000000, was 1970-01-12 "
            "13:30:00.000000005, where t wrote nothing\n");
  ttest::StreamState backwards = stamped;
  backwards.modified = timespec{0, 0};
  EXPECT_EQ(ttest::join(ttest::stream_changes(file, backwards, lifetime)),
            "  modification time (st_mtim) 1970-01-01 00:00:00.000000000, outside the run that "
            "wrote it, 1970-01-12 13:46:40.000000000 to 1970-01-12 13:46:50.000000000\n");
  ttest::StreamState ahead = stamped;
  ahead.changed = timespec{1'000'010, 1};
  EXPECT_EQ(ttest::join(ttest::stream_changes(file, ahead, lifetime)),
            "  change time (st_ctim) 1970-01-12 13:46:50.000000001, outside the run that wrote "
            "it, 1970-01-12 13:46:40.000000000 to 1970-01-12 13:46:50.000000000\n");
  EXPECT_TRUE(ttest::appended_changes("old\n", "old\nnew\n", 8).empty());
  EXPECT_EQ(
      ttest::join(ttest::appended_changes("old\n", "old\nnew\n", 4)),
      "  offset 4 once t ended, where the 8 bytes the file holds end (4 before it started)\n");
  EXPECT_EQ(
      ttest::join(ttest::appended_changes("old line\n", "new\nline\n", 4)),
      "  the 9 bytes it held before [old line^J] are now [new^Jline^J]\n"
      "  offset 4 once t ended, where the 9 bytes the file holds end (9 before it started)\n");
}

// A stdout on a terminal is one for the program, and what the terminal
// receives is exactly what was written: a newline stays one byte.
TEST(Harness, StdoutTerminalPassesBytesAsWritten) {
  ttest::Launch l({"/bin/sh", "-c", R"(test -t 1 && printf 'a\nb\r\n')"});
  l.out = ttest::Output::Terminal;
  const auto wrong = ttest::verdict(ttest::run("/bin/sh", l), {0, "a\nb\r\n", ""});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  std::generate(s.begin(), s.end(), [&] { return static_cast<char>(byte(rng)); });
  return s;
}

struct Case {
  const char *name;
  ttest::Launch launch;
  // What is executed: t itself, or what a user starts it through.
  std::string path = kExe;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The ways a user starts t: by either kind of path, from elsewhere, found
// on PATH, under another name or none, and through a shell or env.
std::vector<Case> ways_of_starting() {
  // Given as an absolute path, as CMake names it; empty while the tests
  // are only listed.
  const std::string exe = kExe;
  const std::string dir = exe.substr(0, exe.rfind('/') + 1);
  const std::string base = exe.substr(dir.size());
  const std::string from_root = exe.empty() ? exe : exe.substr(1);
  std::vector<Case> c;
  ttest::Launch relative({"./" + base});
  relative.cwd = dir;
  c.push_back({"ByRelativePath", relative, "./" + base});
  ttest::Launch relative_to_root({from_root});
  relative_to_root.cwd = "/";
  c.push_back({"ByPathRelativeToRoot", relative_to_root, from_root});
  ttest::Launch elsewhere({exe});
  elsewhere.cwd = "/";
  c.push_back({"FromAnotherDirectory", elsewhere, exe});
  ttest::Launch on_path({"env", base});
  on_path.env = std::vector<std::string>{"PATH=/nonexistent:" + dir};
  c.push_back({"FoundOnPathByEnv", on_path, T_ENV});
  ttest::Launch shell_path({"sh", "-c", base});
  shell_path.env = std::vector<std::string>{"PATH=/nonexistent:" + dir};
  c.push_back({"FoundOnPathByShell", shell_path, T_SH});
  c.push_back({"Argv0OtherName", ttest::Launch({"avx512-check"})});
  c.push_back({"Argv0Empty", ttest::Launch({""})});
  c.push_back({"ThroughEnv", ttest::Launch({"env", exe}), T_ENV});
  c.push_back({"ThroughEnvEmptied", ttest::Launch({"env", "-i", exe}), T_ENV});
  // "$0" is t's path, so that no quoting of it is needed.
  for (const auto &[name, script] : {
           std::pair{"ThroughShellCommand", R"sh("$0")sh"},
           std::pair{"ThroughShellExec", R"sh(exec "$0")sh"},
           std::pair{"InTheBackground", R"sh("$0" & wait $!)sh"},
           std::pair{"IntoAPipeline", R"sh("$0" | cat)sh"},
           std::pair{"InCommandSubstitution", R"sh(printf '%s\n' "$("$0")")sh"},
       })
    c.push_back({name, ttest::Launch({"sh", "-c", script, exe}), T_SH});
  return c;
}

// Bytes waiting in standard input, as a file: a case run on them shows any
// read of it in what is left, where an empty input would hide it.
ttest::Launch holding_input(ttest::Launch l) {
  l.in = ttest::Input::Bytes;
  l.in_bytes = random_bytes(4096, 17);
  return l;
}

// The options a user types first, to learn what t is: each is one more
// ignored argument, not a question t answers. So is the empty argument an
// unset variable leaves in a script ("$opt"), a blank one, and a few words.
// Each is given input to read: `-` is standard input to many programs.
std::vector<Case> options() {
  std::vector<Case> c;
  using Words = std::vector<std::string>;
  for (const auto &[name, words] : std::vector<std::pair<const char *, Words>>{
           {"Version", {"--version"}},
           {"Help", {"--help"}},
           {"H", {"-h"}},
           {"CapitalV", {"-V"}},
           {"V", {"-v"}},
           {"Q", {"-q"}},
           {"EndOfOptions", {"--"}},
           {"Stdin", {"-"}},
           {"Empty", {""}},
           {"Blank", {" "}},
           // A few words, as a user types them: an operand or two, an
           // option among them.
           {"TwoWords", {"a", "b"}},
           {"ThreeWords", {"--help", "-v", "x"}},
           // An operand after the end of options, standard input named
           // twice, two questions at once.
           {"EndOfOptionsThenOperand", {"--", "x"}},
           {"StdinTwice", {"-", "-"}},
           {"VersionThenHelp", {"--version", "--help"}},
       }) {
    Words argv{kExe};
    argv.insert(argv.end(), words.begin(), words.end());
    c.push_back({name, holding_input(ttest::Launch(argv))});
  }
  return c;
}

std::vector<Case> invariant_cases() {
  std::vector<std::string> many{kExe};
  for (int i = 0; i < 5000; ++i)
    many.push_back("--arg" + std::to_string(i));
  std::string not_utf8("\xff\xfe\xc0\x80\xed\xa0\x80-x", 9);

  std::vector<Case> c;
  c.push_back({"PlainRun", ttest::Launch({kExe})});
  // Linux (since 5.18) starts a program given an empty argv with argc 1 and
  // argv[0] "", so this is the closest a caller can come to argc 0.
  c.push_back({"EmptyArgvSeenAsOneEmptyArgument", ttest::Launch({})});
  c.push_back({"ThousandsOfArguments", ttest::Launch(many)});
  c.push_back({"ArgumentsNotUtf8", ttest::Launch({kExe, not_utf8, "--help", "-v"})});
  ttest::Launch closed_in({kExe});
  closed_in.in = ttest::Input::Closed;
  c.push_back({"StdinClosed", closed_in});
  ttest::Launch noise_in({kExe});
  noise_in.in = ttest::Input::Bytes;
  noise_in.in_bytes = random_bytes(1 << 16, 7);
  c.push_back({"StdinRandomBytes", noise_in});
  ttest::Launch empty_env({kExe});
  empty_env.env = std::vector<std::string>{};
  c.push_back({"EmptyEnvironment", empty_env});
  ttest::Launch locale_env({kExe});
  locale_env.env = std::vector<std::string>{"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8",
                                            "LC_NUMERIC=fr_FR.UTF-8", "LANGUAGE=de"};
  c.push_back({"ForeignLocale", locale_env});
  ttest::Launch glibc_env({kExe});
  glibc_env.env = std::vector<std::string>{"GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F_Usable",
                                           "LD_BIND_NOW=", "POSIXLY_CORRECT=1"};
  c.push_back({"RuntimeTunables", glibc_env});
  // Input that never ends: t must not wait for it. Cut short, as a hung
  // run would otherwise hold the test for a minute.
  for (const auto &[name, in] : {std::pair{"StdinPipeHeldOpen", ttest::Input::OpenPipe},
                                 std::pair{"StdinTerminal", ttest::Input::Terminal}}) {
    ttest::Launch l({kExe});
    l.in = in;
    l.timeout = ttest::Seconds(10);
    c.push_back({name, l});
  }
  // A user at a terminal sees the same line: nothing added for a person.
  ttest::Launch terminal_out({kExe});
  terminal_out.out = ttest::Output::Terminal;
  c.push_back({"StdoutTerminal", terminal_out});
  // Names that a program might look for, values that no locale or library
  // has, and the allocator's own checks; nothing that changes how the
  // loader binds.
  ttest::Launch odd_env({kExe});
  odd_env.env = std::vector<std::string>{"T_TRACE=1",
                                         "T_DEBUG=1",
                                         "T_VERBOSE=2",
                                         "T=9",
                                         "TRACE=1",
                                         "DEBUG=1",
                                         "VERBOSE=1",
                                         "AVX512F=0",
                                         "T_AVX512F=1",
                                         "LANG=xx_YY.NOPE",
                                         "LC_ALL=",
                                         "LC_NUMERIC=de_DE.UTF-8@euro",
                                         "LC_MESSAGES=../../etc/passwd",
                                         "LC_CTYPE=\xff",
                                         "LANGUAGE=:::",
                                         "LOCPATH=/nonexistent",
                                         "MALLOC_CHECK_=3",
                                         "MALLOC_PERTURB_=165",
                                         "MALLOC_ARENA_MAX=1",
                                         "MALLOC_TOP_PAD_=1",
                                         "TZ=:/nonexistent",
                                         "TERM=dumb",
                                         "COLUMNS=1",
                                         "NO_COLOR=1",
                                         "POSIXLY_CORRECT=",
                                         "EMPTY=",
                                         "=no name",
                                         "no equals sign",
                                         "PATH=/nonexistent"};
  c.push_back({"UnexpectedEnvironment", odd_env});
  return c;
}

class Invariant : public ::testing::TestWithParam<Case> {};

TEST_P(Invariant, SameLineExitZeroNothingOnStderr) {
  const ttest::Result r = ttest::run(GetParam().path, GetParam().launch);
  const auto wrong = ttest::verdict(r, {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
  if (!GetParam().launch.in_bytes.empty()) {
    EXPECT_EQ(r.in_left, static_cast<long>(GetParam().launch.in_bytes.size()))
        << "t read standard input: " << r.describe();
  }
  if (std::string(GetParam().name) == "PlainRun")
    std::cout << "[   INFO   ] this machine: " << r.out;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Invariant, ::testing::ValuesIn(invariant_cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Options, Invariant, ::testing::ValuesIn(options()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Starts, Invariant, ::testing::ValuesIn(ways_of_starting()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// Each standard stream in each form a user gives it, one at a time, the
// other two as in every case: t must keep every promise in each. Where
// standard input holds bytes, every one of them must still be there
// afterwards; where standard output goes nowhere readable, the line cannot
// be checked, only the status and standard error.
struct Form {
  std::string name;
  ttest::Launch launch;
  bool line_readable = true;
  int exit_code = 0;
  std::string err;
  // A shell's test that holds exactly when the stream is in this form.
  std::string shell_test;
};

void PrintTo(const Form &f, std::ostream *os) { *os << f.name; }

// Holds in a shell reading its descriptor's flags in /proc (octal): that
// it is open to append, O_APPEND's 02000 set.
const std::string kAppending = "'^flags:[[:space:]]*[0-7]*[2367][0-7][0-7][0-7]$'";

std::vector<Form> stream_forms() {
  // Typed ahead on the terminal, as a line; sent down the pipe; in the file.
  const std::string typed = "y\n";
  std::vector<Form> f;
  for (const auto &[name, in, bytes, test] :
       {std::tuple{"StdinTerminal", ttest::Input::Terminal, typed, "[ -t 0 ]"},
        std::tuple{"StdinPipe", ttest::Input::OpenPipe, random_bytes(4096, 11),
                   "[ -p /dev/stdin ]"},
        std::tuple{"StdinFile", ttest::Input::Bytes, random_bytes(1 << 16, 13),
                   "[ -f /dev/stdin ]"},
        std::tuple{"StdinDevNull", ttest::Input::DevNull, std::string(),
                   "[ /dev/stdin -ef /dev/null ]"},
        std::tuple{"StdinClosed", ttest::Input::Closed, std::string(),
                   "if true 3<&0; then exit 1; fi"}}) {
    Form form{name, ttest::Launch({kExe}), true, 0, "", test};
    form.launch.in = in;
    form.launch.in_bytes = bytes;
    // A read of an input that never ends would otherwise hold the test for
    // a minute.
    form.launch.timeout = ttest::Seconds(10);
    f.push_back(form);
  }
  // Both output streams take the same forms, told apart by the same tests.
  for (const auto &[stream, fd] : {std::pair{"Stdout", 1}, std::pair{"Stderr", 2}}) {
    const std::string n = std::to_string(fd);
    const std::string dev = fd == 1 ? "/dev/stdout" : "/dev/stderr";
    // A file, and whether its flags hold O_APPEND.
    std::string appending = "[ -f ";
    appending.append(dev).append(" ] && grep -q ").append(kAppending);
    appending.append(" /proc/self/fdinfo/").append(n);
    std::string not_appending = appending;
    not_appending.insert(not_appending.find("grep"), "! ");
    // `t > out` gives a fresh, empty file; `{ a; t; } > log` one that
    // already holds a line.
    std::string holding = not_appending;
    holding.append(" && [ -s ").append(dev).append(" ]");
    std::string fresh = not_appending;
    fresh.append(" && ! [ -s ").append(dev).append(" ]");
    for (const auto &[form_name, kind, test] :
         {std::tuple{"Terminal", ttest::Output::Terminal, "[ -t " + n + " ]"},
          std::tuple{"Pipe", ttest::Output::Pipe, "[ -p " + dev + " ]"},
          std::tuple{"File", ttest::Output::Capture, holding},
          std::tuple{"FreshFile", ttest::Output::Capture, fresh},
          std::tuple{"AppendedFile", ttest::Output::Appended, appending},
          std::tuple{"DevNull", ttest::Output::DevNull, "[ " + dev + " -ef /dev/null ]"},
          std::tuple{"Closed", ttest::Output::Closed, "if true 3>&" + n + "; then exit 1; fi"}}) {
      Form form{std::string(stream) + form_name, ttest::Launch({kExe}), true, 0, "", test};
      if (fd == 2) {
        form.launch.err = kind;
      } else {
        form.launch.out = kind;
        form.line_readable = kind == ttest::Output::Terminal || kind == ttest::Output::Pipe ||
                             kind == ttest::Output::Capture || kind == ttest::Output::Appended;
        if (kind == ttest::Output::Closed) {
          form.exit_code = 1;
          form.err = "t: write error: Bad file descriptor\n";
        }
      }
      f.push_back(form);
    }
  }
  // The commonest form of all, at an interactive shell: the three streams
  // one terminal, t's controlling terminal, with t in its foreground. A
  // change of that terminal, or of the description the three share, is the
  // user's terminal changed, through whichever stream it is made.
  Form shell{"InteractiveTerminal",
             ttest::Launch({kExe}),
             true,
             0,
             "",
             "[ -t 0 ] && [ /dev/stdin -ef /dev/stdout ] && [ /dev/stdin -ef /dev/stderr ] && "
             "true </dev/tty && read -r _ _ _ _ pgrp sid _ tpgid _ </proc/$$/stat && "
             "[ \"$sid\" = $$ ] && [ \"$tpgid\" = \"$pgrp\" ]"};
  shell.launch.interactive = true;
  shell.launch.in_bytes = typed;
  shell.launch.timeout = ttest::Seconds(10);
  f.push_back(shell);
  // The same terminal, t started by a shell with job control as the first
  // of `t | cat`: in a process group of its own, which it shares with the
  // reader of its output, given the foreground by the shell, which leads
  // the session. The reader and the shell must end by themselves, and the
  // foreground be the job's until it has ended.
  Form job{"ForegroundJob",
           ttest::Launch({kExe}),
           true,
           0,
           "",
           "[ -t 0 ] && [ -p /dev/stdout ] && [ -t 2 ] && [ /dev/stdin -ef /dev/stderr ] && "
           "true </dev/tty && read -r _ _ _ _ pgrp sid _ tpgid _ </proc/$$/stat && "
           "[ \"$sid\" != $$ ] && [ \"$pgrp\" = $$ ] && [ \"$tpgid\" = \"$pgrp\" ]"};
  job.launch.job = true;
  job.launch.in_bytes = typed;
  job.launch.timeout = ttest::Seconds(10);
  f.push_back(job);
  // Every file output but the fresh one already holds a line, as the next
  // command's of `{ a; t; } > log` or `t >> log` does: t's line must
  // follow it.
  for (Form &form : f)
    if (form.name.find("FreshFile") == std::string::npos)
      form.launch.earlier = "the line of an earlier command\n";
  return f;
}

class StreamForm : public ::testing::TestWithParam<Form> {};

// Each form is what its name says, as a shell sees it from inside, and no
// other form of the same stream passes for it; a terminal that has hung up
// among them, where a write fails.
TEST(Harness, StreamsTakeTheirForms) {
  std::vector<Form> forms = stream_forms();
  // Named here, not taken from the list: a form left out of it would
  // otherwise leave its promises untried and this test passing.
  const std::set<std::string> expected = {"StdinTerminal", "StdinPipe",       "StdinFile",
                                          "StdinDevNull",  "StdinClosed",     "StdoutTerminal",
                                          "StdoutPipe",    "StdoutFile",      "StdoutAppendedFile",
                                          "StdoutDevNull", "StdoutClosed",    "StderrTerminal",
                                          "StderrPipe",    "StderrFile",      "StderrAppendedFile",
                                          "StderrDevNull", "StderrClosed",    "InteractiveTerminal",
                                          "ForegroundJob", "StdoutFreshFile", "StderrFreshFile"};
  std::set<std::string> listed;
  for (const Form &f : forms)
    EXPECT_TRUE(listed.insert(f.name).second) << f.name << " is listed twice";
  for (const std::string &name : expected)
    EXPECT_EQ(listed.count(name), 1U) << "the stream forms leave out " << name;
  for (const std::string &name : listed)
    EXPECT_EQ(expected.count(name), 1U) << name << " is a stream form this test does not know";
  Form hung_up{"StdoutHungUpTerminal",
               ttest::Launch({}),
               false,
               0,
               "",
               "[ -c /dev/stdout ] && ! printf 'x\\n' 2>/dev/null"};
  hung_up.launch.out = ttest::Output::HungUpTerminal;
  forms.push_back(hung_up);
  // The stream a form gives its form to; none for the form of all three at
  // once, which must be told from every form of each.
  const auto stream = [](const Form &f) -> std::string {
    for (const char *s : {"Stdin", "Stdout", "Stderr"})
      if (f.name.rfind(s, 0) == 0)
        return s;
    return "";
  };
  for (const Form &f : forms) {
    for (const Form &g : forms) {
      if (stream(f) != stream(g) && !stream(g).empty())
        continue;
      ttest::Launch l = f.launch;
      l.argv = {"sh", "-c", g.shell_test};
      const ttest::Result r = ttest::run(T_SH, l);
      const bool holds = &f == &g;
      EXPECT_EQ(r.exit_code() == 0, holds)
          << f.name << ": " << g.shell_test << (holds ? " does not hold: " : " holds: ")
          << r.describe();
    }
  }
}

// Every promise of a run of t in form `f`, where t's line must be `line`.
void expect_every_promise_kept(const Form &f, const ttest::Result &r, const std::string &line) {
  const auto wrong = ttest::verdict(r, {f.exit_code, f.line_readable ? line : "", f.err});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
  if (!f.launch.in_bytes.empty()) {
    EXPECT_EQ(r.in_left, static_cast<long>(f.launch.in_bytes.size()))
        << "t read standard input: " << r.describe();
  }
  // Whoever shares that input reads it after t: a pipe or terminal left
  // non-blocking fails their reads, a terminal left without echo hides
  // what they type, one left suspended shows nothing, one left exclusive
  // cannot be opened, one whose size or discipline changed draws or reads
  // wrongly. At an interactive shell that is its output too.
  EXPECT_TRUE(r.in_changed.empty()) << "t changed the description of its standard input"
                                    << (f.launch.interactive ? ", output and error"
                                        : f.launch.job       ? " and error"
                                                             : "")
                                    << ":\n"
                                    << ttest::join(r.in_changed);
  // So does whoever shares t's output: the shell whose terminal it is, the
  // rest of a pipeline (a pipe left non-blocking fails its writes), the
  // next command writing to the same file (an offset moved back writes over
  // the line).
  EXPECT_TRUE(r.out_changed.empty()) << "t changed the description of its output or error:\n"
                                     << ttest::join(r.out_changed);
}

TEST_P(StreamForm, EveryPromiseKept) {
  const Form &f = GetParam();
  expect_every_promise_kept(f, ttest::run(kExe, f.launch), expected_line());
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamForm, ::testing::ValuesIn(stream_forms()),
                         [](const ::testing::TestParamInfo<Form> &i) { return i.param.name; });

// The same forms with t told each answer, whatever this processor's, by
// CPUID and XGETBV answered under ptrace, its kernels stood in for where
// it is told yes: what t does to its streams on one answer's path alone
// shows on every host, not only on those whose processor gives that
// answer. A job is left out: its t is the stand-in shell's child, which
// this process cannot trace from its start.
std::vector<std::tuple<Form, bool>> told_forms() {
  std::vector<std::tuple<Form, bool>> f;
  for (const bool yes : {false, true})
    for (const Form &form : stream_forms())
      if (!form.launch.job)
        f.emplace_back(form, yes);
  return f;
}

class ToldStreamForm : public ::testing::TestWithParam<std::tuple<Form, bool>> {};

// Every form but the job's is told each answer: an answer left out leaves
// its path's stream faults to the hosts whose processor gives it.
TEST(Harness, EveryFormIsToldEitherAnswer) {
  std::set<std::pair<std::string, bool>> told;
  for (const auto &[form, yes] : told_forms())
    EXPECT_TRUE(told.emplace(form.name, yes).second) << form.name << " is told the same twice";
  for (const Form &form : stream_forms())
    for (const bool yes : {false, true})
      EXPECT_EQ(told.count({form.name, yes}), form.launch.job ? 0U : 1U)
          << form.name << (yes ? " told yes" : " told no");
}

TEST_P(ToldStreamForm, EveryPromiseKept) {
  const auto &[f, yes] = GetParam();
  ttest::Conditions c;
  c.avx512f = yes;
  if (yes) {
    c.max_leaf =
        std::max(ttest::kExtendedFeaturesLeaf, ttest::answer_cpuid(ttest::Scenario{}, 0, 0).eax);
    c.osxsave = true;
    c.xcr0 = ttest::kXcr0AllZmm;
  }
  const ttest::Trace t =
      ttest::run_injected(OBJDUMP, kExe, ttest::scenario(c), f.launch, ttest::Kernels::StoodIn);
  expect_every_promise_kept(f, t.result, ttest::t_line(yes));
  EXPECT_EQ(t.entries("add16") + t.entries("local_add"), yes ? 2 : 0)
      << "told " << (yes ? "yes" : "no") << ", t entered its kernels otherwise:\n"
      << t.story();
}

INSTANTIATE_TEST_SUITE_P(ToldStreams, ToldStreamForm, ::testing::ValuesIn(told_forms()),
                         [](const ::testing::TestParamInfo<std::tuple<Form, bool>> &i) {
                           return std::get<0>(i.param).name +
                                  (std::get<1>(i.param) ? "_ToldYes" : "_ToldNo");
                         });

// Under a locale whose decimal point is a comma, t still writes a point,
// wherever its line goes: a program may take the locale only for a person,
// at a terminal. That locale is made in the build tree; the fixture, which
// does take the environment's locale, must show the comma first in the same
// form, or the case would prove nothing.
std::vector<Form> stdout_forms() {
  std::vector<Form> f;
  for (const Form &form : stream_forms())
    if (form.line_readable && (form.name.rfind("Stdout", 0) == 0 || form.launch.interactive))
      f.push_back(form);
  return f;
}

class CommaDecimalPoint : public ::testing::TestWithParam<Form> {};

TEST_P(CommaDecimalPoint, ChangesNothing) {
  if (!std::string(T_LOCALE_MISSING).empty())
    GTEST_SKIP() << "no comma-decimal locale can be made here: " << T_LOCALE_MISSING;
  ttest::Launch l = GetParam().launch;
  l.env = std::vector<std::string>{"LOCPATH=" T_LOCPATH, "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"};
  ttest::Launch probe = l;
  probe.argv = {T_DECIMAL_POINT};
  const ttest::Result shown = ttest::run(T_DECIMAL_POINT, probe);
  ASSERT_EQ(shown.out, "1,000000\n")
      << "the locale de_DE.UTF-8 under " T_LOCPATH " did not take effect: " << shown.describe();
  const auto wrong = ttest::verdict(ttest::run(kExe, l), {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
}

INSTANTIATE_TEST_SUITE_P(Locale, CommaDecimalPoint, ::testing::ValuesIn(stdout_forms()),
                         [](const ::testing::TestParamInfo<Form> &i) { return i.param.name; });

// A line that could not be written must not be reported as success.
struct WriteFailure {
  const char *name;
  ttest::Output out;
  const char *message;
  // The same reason in musl's words, where they differ from glibc's.
  const char *musl_message = nullptr;
  // Standard output's buffering set by the environment, as stdbuf's -o
  // takes it: the line is then written, and the write fails, inside printf.
  const char *buffering = nullptr;
};

void PrintTo(const WriteFailure &w, std::ostream *os) { *os << w.name; }

class FailedWrite : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(FailedWrite, ExitsOneAndSaysWhy) {
  const WriteFailure &w = GetParam();
  ttest::Launch l({kExe});
  std::string path = kExe;
  if (w.buffering != nullptr) {
    path = T_STDBUF;
    l.argv = {T_STDBUF, std::string("-o") + w.buffering, kExe};
  }
  l.out = w.out;
  const ttest::Result r = ttest::run(path, l);
  // Nothing is captured of a stdout that goes to /dev/full or nowhere.
  auto wrong = ttest::verdict(r, {1, "", std::string("t: write error: ") + w.message + "\n"});
  if (!wrong.empty() && w.musl_message != nullptr &&
      ttest::verdict(r, {1, "", std::string("t: write error: ") + w.musl_message + "\n"}).empty())
    wrong.clear();
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
}

// A reader that has gone: t keeps the default action of SIGPIPE and dies of
// it, which a shell reports as status 141, with nothing on stderr.
// Its stdin the user's terminal, with keys typed ahead for the next
// command: a death by SIGPIPE leaves them there, and the terminal as it was.
TEST(Stdout, ReaderGoneIsDeathBySigpipe) {
  ttest::Launch l({kExe});
  l.out = ttest::Output::BrokenPipe;
  l.in = ttest::Input::Terminal;
  l.in_bytes = "typed ahead\n";
  const ttest::Result r = ttest::run(kExe, l);
  EXPECT_EQ(r.signal(), SIGPIPE) << r.describe();
  EXPECT_EQ(r.err, "") << r.describe();
  EXPECT_EQ(r.in_left, static_cast<long>(l.in_bytes.size()))
      << "t took what was typed on its terminal: " << r.describe();
  EXPECT_TRUE(r.in_changed.empty()) << ttest::join(r.in_changed);
}

// The same with SIGPIPE ignored, as some shells and service managers start
// their programs: the write fails instead, and t says so.
TEST(Stdout, ReaderGoneWithSigpipeIgnoredExitsOne) {
  ttest::Launch l({kExe});
  l.out = ttest::Output::BrokenPipe;
  l.ignored = {SIGPIPE};
  const ttest::Result r = ttest::run(kExe, l);
  const auto wrong = ttest::verdict(r, {1, "", "t: write error: Broken pipe\n"});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
}

INSTANTIATE_TEST_SUITE_P(Stdout, FailedWrite,
                         ::testing::Values(WriteFailure{.name = "DevFull",
                                                        .out = ttest::Output::DevFull,
                                                        .message = "No space left on device"},
                                           WriteFailure{.name = "Closed",
                                                        .out = ttest::Output::Closed,
                                                        .message = "Bad file descriptor"}),
                         [](const ::testing::TestParamInfo<WriteFailure> &i) {
                           return i.param.name;
                         });

// Where the line is written inside printf, and fails there, fflush has
// nothing left to write: printf's own result must count. A terminal is
// line-buffered by the C library; stdbuf sets a stream so from outside.
// The static t's C library asks the hung-up terminal whether it is one,
// is told no, and buffers fully: the write fails in fflush there, with the
// same status and its own wording of the reason.
INSTANTIATE_TEST_SUITE_P(Buffered, FailedWrite,
                         ::testing::Values(WriteFailure{.name = "HungUpTerminal",
                                                        .out = ttest::Output::HungUpTerminal,
                                                        .message = "Input/output error",
                                                        .musl_message = "I/O error"},
                                           WriteFailure{.name = "LineBufferedDevFull",
                                                        .out = ttest::Output::DevFull,
                                                        .message = "No space left on device",
                                                        .buffering = "L"},
                                           WriteFailure{.name = "UnbufferedDevFull",
                                                        .out = ttest::Output::DevFull,
                                                        .message = "No space left on device",
                                                        .buffering = "0"},
                                           WriteFailure{.name = "LineBufferedClosed",
                                                        .out = ttest::Output::Closed,
                                                        .message = "Bad file descriptor",
                                                        .buffering = "L"}),
                         [](const ::testing::TestParamInfo<WriteFailure> &i) {
                           return i.param.name;
                         });

} // namespace

// Every process t leaves behind is this one's to see, name and end.
int main(int argc, char **argv) {
  ttest::adopt_orphans();
  return ttest::exe_main(argc, argv, nullptr);
}
