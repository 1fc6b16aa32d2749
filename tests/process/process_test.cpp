// The shipped executable run as a process. What it must print is decided
// outside the program: by the kernel's /proc/cpuinfo flag and by this test's
// own CPUID/XGETBV reading, which must agree with each other.
#include "cpu_features.h"
#include "exe_main.h"
#include "findings.h"
#include "run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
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
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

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
  const ttest::Result r = ttest::run(kExe, GetParam().launch);
  const auto wrong = ttest::verdict(r, {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
  if (std::string(GetParam().name) == "PlainRun")
    std::cout << "[   INFO   ] this machine: " << r.out;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Invariant, ::testing::ValuesIn(invariant_cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// Under a locale whose decimal point is a comma, t still writes a point.
// That locale is made in the build tree; the fixture, which does take the
// environment's locale, must show the comma first, or the case would prove
// nothing.
TEST(Locale, CommaDecimalPointChangesNothing) {
  if (!std::string(T_LOCALE_MISSING).empty())
    GTEST_SKIP() << "no comma-decimal locale can be made here: " << T_LOCALE_MISSING;
  ttest::Launch l({kExe});
  l.env = std::vector<std::string>{"LOCPATH=" T_LOCPATH, "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"};
  ttest::Launch probe = l;
  probe.argv = {T_DECIMAL_POINT};
  const ttest::Result shown = ttest::run(T_DECIMAL_POINT, probe);
  ASSERT_EQ(shown.out, "1,000000\n")
      << "the locale de_DE.UTF-8 under " T_LOCPATH " did not take effect: " << shown.describe();
  const auto wrong = ttest::verdict(ttest::run(kExe, l), {0, expected_line(), ""});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
}

// A line that could not be written must not be reported as success.
struct WriteFailure {
  const char *name;
  ttest::Output out;
  const char *message;
};

void PrintTo(const WriteFailure &w, std::ostream *os) { *os << w.name; }

class FailedWrite : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(FailedWrite, ExitsOneAndSaysWhy) {
  ttest::Launch l({kExe});
  l.out = GetParam().out;
  const ttest::Result r = ttest::run(kExe, l);
  // Nothing is captured of a stdout that goes to /dev/full or nowhere.
  const auto wrong =
      ttest::verdict(r, {1, "", std::string("t: write error: ") + GetParam().message + "\n"});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong);
}

// A reader that has gone: t keeps the default action of SIGPIPE and dies of
// it, which a shell reports as status 141, with nothing on stderr.
TEST(Stdout, ReaderGoneIsDeathBySigpipe) {
  ttest::Launch l({kExe});
  l.out = ttest::Output::BrokenPipe;
  const ttest::Result r = ttest::run(kExe, l);
  EXPECT_EQ(r.signal(), SIGPIPE) << r.describe();
  EXPECT_EQ(r.err, "") << r.describe();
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

} // namespace

int main(int argc, char **argv) { return ttest::exe_main(argc, argv, nullptr); }
