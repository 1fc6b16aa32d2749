// The shipped executable on every x86-64 processor model the emulator
// knows. None of them gives AVX-512 under emulation, so every 64-bit model
// must print 1.000000 and exit 0; an AVX-512 instruction reached would end
// the run with SIGILL instead.
#include "run_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const kNo64Bit = "The selected x86 CPU does not support 64 bit mode";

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
  static bool only_emulator_warnings(const std::string &err) {
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("qemu-x86_64: warning: TCG doesn't support requested feature", 0) != 0)
        return false;
    }
    return true;
  }

  std::string qemu;
  std::vector<std::string> models;
};

TEST_F(Emulated, EveryModelPrintsNoAndExitsZero) {
  int ran = 0;
  std::vector<std::string> refused;
  for (const std::string &m : models) {
    const ttest::Result r = on(m, T_EXE);
    if (refused_64bit(r)) {
      refused.push_back(m);
      continue;
    }
    ++ran;
    EXPECT_EQ(r.exit_code(), 0) << m << ": " << r.describe();
    EXPECT_EQ(r.out, "1.000000\n") << m << ": " << r.describe();
    EXPECT_TRUE(only_emulator_warnings(r.err)) << m << ": " << r.describe();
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
  std::cout << "[   INFO   ] " << models.size() << " models listed: " << ran << " ran the program; "
            << refused.size() - featureless
            << " are 32-bit processors that refuse 64-bit mode:" << names << "; " << featureless
            << " featureless template (base) without long mode\n";
  EXPECT_GT(ran, 0);
  EXPECT_FALSE(refused.empty()) << "no 32-bit model seen; is the listing still parsed right?";
}

// Negative control: the program with the question answered yes in advance
// must die at the first AVX-512 instruction on every 64-bit model.
TEST_F(Emulated, ControlUnguardedKernelsDieWithSigill) {
  int died = 0;
  for (const std::string &m : models) {
    const ttest::Result r = on(m, T_UNGUARDED_EXE);
    if (refused_64bit(r))
      continue;
    EXPECT_EQ(r.signal(), SIGILL) << m << ": " << r.describe();
    died += r.signal() == SIGILL ? 1 : 0;
  }
  std::cout << "[   INFO   ] unguarded build died with SIGILL on " << died << " models\n";
  EXPECT_GT(died, 0);
}

} // namespace
