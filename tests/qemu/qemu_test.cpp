// The shipped executable on every x86-64 processor model the emulator
// knows. What each model must print comes from what that model reports
// under the emulator, read by a probe run the same way: 9.000000 where its
// readings say AVX-512F is usable, 1.000000 elsewhere, exit 0 either way.
#include "cpu_features.h"
#include "exe_main.h"
#include "findings.h"
#include "run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char *const kNo64Bit = "The selected x86 CPU does not support 64 bit mode";

// What a model's probe read, from the first line it wrote.
ttest::Readings read_probe(const std::string &probe_out) {
  const auto got = ttest::parse_readings(probe_out.substr(0, probe_out.find('\n')));
  if (!got)
    throw std::runtime_error("the probe's output does not read: [" + probe_out + "]");
  return *got;
}

// The one expectation for a model: the line t must print where its probe
// wrote `probe_out`.
std::string must_print(const std::string &probe_out) {
  return ttest::t_line(ttest::usable(read_probe(probe_out)));
}

// The listed models not judged or refused exactly once, each named with
// its count: a loop that stopped early, or ran one twice, shows here.
std::vector<std::string> unaccounted(const std::vector<std::string> &listed,
                                     const std::vector<std::string> &judged,
                                     const std::vector<std::string> &refused) {
  std::vector<std::string> wrong;
  for (const std::string &m : listed) {
    const auto n =
        std::count(judged.begin(), judged.end(), m) + std::count(refused.begin(), refused.end(), m);
    if (n != 1)
      wrong.push_back(m + " (seen " + std::to_string(n) + " times)");
  }
  return wrong;
}

class Emulated : public ::testing::Test {
protected:
  void SetUp() override {
    qemu = T_QEMU;
    // Found or not when the build was configured.
    // cppcheck-suppress knownConditionTrueFalse
    if (qemu.empty())
      GTEST_SKIP() << "qemu-x86_64 is not installed (Debian package qemu-user): emulated "
                      "processor models not run";
    const ttest::Result r = ttest::run(qemu, ttest::Launch({qemu, "-cpu", "help"}));
    // It lists the models and then exits 1, as for any -cpu it did not run.
    ASSERT_TRUE(r.exited()) << r.describe();
    static const std::regex model(R"(^x86 (\S+).*)");
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, model))
        models.push_back(m[1]);
    }
    // A listing that parsed to almost nothing would make every check vacuous.
    ASSERT_GE(models.size(), 20U) << r.out;
  }

  [[nodiscard]] ttest::Result on(const std::string &model, const std::string &exe) const {
    return ttest::run(qemu, ttest::Launch({qemu, "-cpu", model, exe}));
  }

  static bool refused_64bit(const ttest::Result &r) {
    return r.exit_code() == 1 && r.out.empty() && r.err.find(kNo64Bit) != std::string::npos;
  }

  // The emulator warns about model features it cannot provide; anything
  // else on standard error came from the program.
  static std::string without_emulator_warnings(const std::string &err) {
    std::istringstream in(err);
    std::string line;
    std::string rest;
    while (std::getline(in, line)) {
      if (line.rfind("qemu-x86_64: warning: TCG doesn't support requested feature", 0) != 0)
        rest += line + "\n";
    }
    return rest;
  }

  // The one verdict on a run under a model: what the model's probe says
  // the program must print, exit 0, nothing of its own on stderr.
  static std::vector<std::string> verdict(ttest::Result r, const std::string &probe_out) {
    r.err = without_emulator_warnings(r.err);
    return ttest::verdict(r, {0, must_print(probe_out), ""});
  }

  std::string qemu;
  std::vector<std::string> models;

  // What the probe wrote under the model, or nullopt where the model
  // refuses 64-bit mode.
  [[nodiscard]] std::optional<std::string> probe_out(const std::string &model) const {
    const ttest::Result r = on(model, T_CPU_PROBE_EXE);
    if (refused_64bit(r))
      return std::nullopt;
    if (r.exit_code() != 0 || !ttest::parse_readings(r.out.substr(0, r.out.find('\n'))))
      throw std::runtime_error(model + ": the probe did not read: " + r.describe());
    return r.out;
  }
};

TEST_F(Emulated, EveryModelPrintsWhatItsReadingsSay) {
  std::vector<std::string> judged;
  int yes = 0;
  std::vector<std::string> refused;
  for (const std::string &m : models) {
    const auto probe = probe_out(m);
    const ttest::Result r = on(m, ttest::exe_under_test());
    if (!probe) {
      EXPECT_TRUE(refused_64bit(r)) << m << ": the probe was refused, t was not: " << r.describe();
      refused.push_back(m);
      continue;
    }
    judged.push_back(m);
    yes += ttest::usable(read_probe(*probe)) ? 1 : 0;
    const auto wrong = verdict(r, *probe);
    EXPECT_TRUE(wrong.empty()) << m << " (" << ttest::format(read_probe(*probe)) << "):\n"
                               << ttest::join(wrong);
  }
  // "base" is the featureless template model: no long mode, but no 32-bit
  // processor either, so it is counted apart.
  std::string names;
  size_t featureless = 0;
  for (const std::string &m : refused) {
    if (m == "base")
      ++featureless;
    else
      names += " " + m;
  }
  const size_t ran = judged.size();
  std::cout << "[   INFO   ] " << models.size() << " models listed: " << ran << " ran the program ("
            << yes << " of them with usable AVX-512F); " << refused.size() - featureless
            << " are 32-bit processors that refuse 64-bit mode:" << names << "; " << featureless
            << " featureless template (base) without long mode\n";
  EXPECT_GT(ran, 0U);
  // Every listed model is judged, refused for want of long mode, or the
  // featureless template: none is left out.
  EXPECT_EQ(ran, models.size() - refused.size());
  const auto left = unaccounted(models, judged, refused);
  EXPECT_TRUE(left.empty()) << "listed but not judged or refused once: " << ttest::join(left);
  EXPECT_FALSE(refused.empty()) << "no 32-bit model seen; is the listing still parsed right?";
}

// Negative control: the program with the question answered yes in advance,
// judged by the same verdict, must be judged wrong on every 64-bit model
// without usable AVX-512F, and for dying at its first AVX-512 instruction.
TEST_F(Emulated, ControlUnguardedKernelsDieWithSigill) {
  int died = 0;
  int judged = 0;
  for (const std::string &m : models) {
    const auto probe = probe_out(m);
    if (!probe || ttest::usable(read_probe(*probe)))
      continue;
    ++judged;
    const ttest::Result r = on(m, T_UNGUARDED_EXE);
    const auto wrong = verdict(r, *probe);
    const bool for_sigill = ttest::judged_dead_of(wrong, SIGILL);
    EXPECT_TRUE(for_sigill) << m << " (" << ttest::format(read_probe(*probe)) << "): judged\n"
                            << ttest::join(wrong);
    died += for_sigill ? 1 : 0;
  }
  std::cout << "[   INFO   ] unguarded build died with SIGILL on " << died << " of the " << judged
            << " models without AVX-512F\n";
  EXPECT_GT(died, 0);
}

// Negative control on a made-up listing: a loop cut short after 10 models,
// one of them refused, leaves the other 10 named; one run twice is named.
TEST(ModelAccounting, ModelsLeftOutAreNamed) {
  std::vector<std::string> listed;
  listed.reserve(20);
  for (int i = 0; i < 20; ++i)
    listed.push_back("m" + std::to_string(i));
  const std::vector<std::string> refused{"m1"};
  std::vector<std::string> judged;
  for (int i = 0; i < 10; ++i) {
    if (i != 1)
      judged.push_back(listed[static_cast<size_t>(i)]);
  }
  const auto left = unaccounted(listed, judged, refused);
  ASSERT_EQ(left.size(), 10U) << ttest::join(left);
  EXPECT_EQ(left.front(), "m10 (seen 0 times)");
  EXPECT_EQ(left.back(), "m19 (seen 0 times)");
  std::vector<std::string> all(listed.begin(), listed.end());
  all.erase(all.begin() + 1);
  EXPECT_TRUE(unaccounted(listed, all, refused).empty());
  all.emplace_back("m3");
  EXPECT_EQ(unaccounted(listed, all, refused), std::vector<std::string>{"m3 (seen 2 times)"});
}

// The expectation on made-up probe output, since no model here has usable
// AVX-512F: the yes branch is taken whatever the emulator offers.
TEST(ModelExpectation, LineFollowsTheProbe) {
  const std::string reads = "max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=0xe7 leaf7_ebx=0x10000";
  EXPECT_EQ(must_print(reads + "\n"), "9.000000\n");
  EXPECT_EQ(must_print("max_leaf=0x16 leaf1_ecx=0x8000000 xcr0=0x7 leaf7_ebx=0x10000\n"),
            "1.000000\n");
  EXPECT_EQ(must_print("max_leaf=0x6 leaf1_ecx=0x8000000 xcr0=0xe7 leaf7_ebx=0x10000\n"),
            "1.000000\n");
  // Only the first line is the reading.
  EXPECT_EQ(must_print(reads + "\nmore\n"), "9.000000\n");
  EXPECT_THROW(must_print("more\n" + reads + "\n"), std::runtime_error);
}

// Under valgrind the program runs on valgrind's own virtual processor,
// whose CPUID answers are valgrind's: t must give that processor's answer,
// read by the same probe under the same valgrind, not the host's.
TEST(Valgrind, AnswersForItsVirtualProcessor) {
  // Found or not when the build was configured.
  // cppcheck-suppress knownConditionTrueFalse
  if (std::string(T_VALGRIND).empty())
    GTEST_SKIP() << "valgrind is not installed: its virtual processor not tried";
  const auto under = [](const std::string &exe) {
    return ttest::run(T_VALGRIND, ttest::Launch({T_VALGRIND, "-q", "--error-exitcode=99", exe}));
  };
  const ttest::Result p = under(T_CPU_PROBE_EXE);
  const auto probe = ttest::parse_readings(p.out.substr(0, p.out.find('\n')));
  ASSERT_TRUE(probe) << p.describe();
  const auto wrong = ttest::verdict(under(ttest::exe_under_test()), {0, must_print(p.out), ""});
  EXPECT_TRUE(wrong.empty()) << "under valgrind (" << ttest::format(*probe) << "):\n"
                             << ttest::join(wrong);
  std::cout << "[   INFO   ] valgrind's processor reads " << ttest::format(*probe) << "\n";
  // The control: where that processor says no, the program with the answer
  // fixed at yes is judged wrong, for dying at its first AVX-512
  // instruction.
  if (!ttest::usable(*probe)) {
    const auto unguarded = ttest::verdict(under(T_UNGUARDED_EXE), {0, ttest::t_line(false), ""});
    EXPECT_TRUE(ttest::judged_dead_of(unguarded, SIGILL)) << ttest::join(unguarded);
  }
}

} // namespace

int main(int argc, char **argv) { return ttest::exe_main(argc, argv, T_EXE); }
