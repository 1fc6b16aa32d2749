// The executable's decision over the whole space of CPUID and XCR0
// answers, injected under ptrace at every CPUID and XGETBV in its own code.
#include "cpu_features.h"
#include "cpuid_inject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kAllZmm = 0xE7; // x87, SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM

struct Case {
  const char *name;
  uint32_t max_leaf;
  bool osxsave;
  uint64_t xcr0;
  bool avx512f;
  bool yes; // the answer the program must reach
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

ttest::Scenario scenario(const Case &c) {
  ttest::Scenario s;
  s.cpuid = {
      {0, 0, ttest::kEax, ~0U, c.max_leaf},
      {1, 0, ttest::kEcx, ttest::kOsxsave, c.osxsave ? ttest::kOsxsave : 0},
      {7, 0, ttest::kEbx, ttest::kAvx512f, c.avx512f ? ttest::kAvx512f : 0},
  };
  s.xcr0_clear = ~uint64_t{0};
  s.xcr0_set = c.xcr0;
  return s;
}

const Case kCases[] = {
    // The maximum basic leaf. Leaf 7 itself still reports AVX512F when asked,
    // so only a program that respects the maximum says no.
    {"MaxLeaf1", 1, true, kAllZmm, true, false},
    {"MaxLeaf6", 6, true, kAllZmm, true, false},
    {"MaxLeaf7", 7, true, kAllZmm, true, true},
    {"MaxLeafD", 0xD, true, kAllZmm, true, true},
    {"MaxLeaf20", 0x20, true, kAllZmm, true, true},
    // OSXSAVE clear: XCR0 must not even be read.
    {"OsxsaveClear", 0xD, false, kAllZmm, true, false},
    // XCR0 bits, alone and together.
    {"Xcr0NoSse", 0xD, true, kAllZmm & ~0x02ULL, true, false},
    {"Xcr0NoAvx", 0xD, true, kAllZmm & ~0x04ULL, true, false},
    {"Xcr0NoOpmask", 0xD, true, kAllZmm & ~0x20ULL, true, false},
    {"Xcr0NoZmmHi256", 0xD, true, kAllZmm & ~0x40ULL, true, false},
    {"Xcr0NoHi16Zmm", 0xD, true, kAllZmm & ~0x80ULL, true, false},
    {"Xcr0NoSseNoAvx", 0xD, true, kAllZmm & ~0x06ULL, true, false},
    {"Xcr0NoOpmaskNoZmmHi256", 0xD, true, kAllZmm & ~0x60ULL, true, false},
    {"Xcr0NoUpperZmm", 0xD, true, kAllZmm & ~0xC0ULL, true, false},
    {"Xcr0OnlyAvx512States", 0xD, true, 0xE1, true, false},
    {"Xcr0Zero", 0xD, true, 0, true, false},
    // Bits outside the mask do not matter either way.
    {"Xcr0NoX87", 0xD, true, kAllZmm & ~0x01ULL, true, true},
    {"Xcr0PlusPkruAndAmx", 0xD, true, kAllZmm | 0x60200ULL, true, true},
    {"Avx512fClear", 0xD, true, kAllZmm, false, false},
    {"NothingAtAll", 1, false, 0, false, false},
    // Situations met in the field.
    {"ServerWithAvx512Enabled", 0x16, true, 0x2E7, true, true},
    {"Avx512CpuUnderOsWithX87SseAvxOnly", 0x16, true, 0x07, true, false},
    {"HypervisorHidesOsxsave", 0x16, false, 0x2E7, true, false},
    {"ClientCoreWithoutAvx512", 0x20, true, 0x207, false, false},
    {"OldCoreMaxLeaf5NoXsave", 5, false, 0x03, false, false},
};

struct Build {
  const char *name;
  const char *path;
};

void PrintTo(const Build &b, std::ostream *os) { *os << b.name; }

const Build kBuilds[] = {{"pie", T_EXE}, {"nopie", T_NOPIE_EXE}};

class Injected : public ::testing::TestWithParam<std::tuple<Build, Case>> {};

TEST_P(Injected, Decision) {
  const auto &[build, c] = GetParam();
  const bool real_yes = ttest::avx512f_usable();
  const ttest::Trace t = ttest::run_injected(OBJDUMP, build.path, scenario(c), real_yes);

  EXPECT_GT(t.cpuid_sites, 0);
  EXPECT_GT(t.xgetbv_sites, 0);
  EXPECT_GT(t.cpuid_executed, 0) << "no CPUID was intercepted";
  if (!c.osxsave) {
    EXPECT_EQ(t.xgetbv_executed, 0) << "XGETBV executed although OSXSAVE is clear";
  }
  if (c.max_leaf < 7) {
    EXPECT_EQ(std::count(t.leaves.begin(), t.leaves.end(), 7U), 0)
        << "leaf 7 asked although the maximum basic leaf is " << c.max_leaf;
  }

  if (!c.yes) {
    EXPECT_EQ(t.add16_entries, 0);
    EXPECT_EQ(t.local_add_entries, 0);
    EXPECT_EQ(t.result.exit_code(), 0) << t.result.describe();
    EXPECT_EQ(t.result.out, "1.000000\n") << t.result.describe();
    EXPECT_EQ(t.result.err, "");
    return;
  }
  EXPECT_EQ(t.add16_entries, 1) << "the answer should have been yes";
  if (!real_yes) {
    EXPECT_TRUE(t.stopped_in_kernel);
    GTEST_SKIP() << "decision seen to be yes (add16 entered); running the kernels to 9.000000 "
                    "needs a processor with usable AVX-512F, which this machine lacks";
  }
  EXPECT_EQ(t.local_add_entries, 1);
  EXPECT_EQ(t.result.exit_code(), 0) << t.result.describe();
  EXPECT_EQ(t.result.out, "9.000000\n") << t.result.describe();
  EXPECT_EQ(t.result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Answers, Injected,
                         ::testing::Combine(::testing::ValuesIn(kBuilds),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto &i) {
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  std::get<1>(i.param).name;
                         });

// With nothing altered the program must agree with this test's own reading.
TEST(InjectedAsIs, RealAnswersGiveTheRealDecision) {
  const bool real_yes = ttest::avx512f_usable();
  const ttest::Trace t = ttest::run_injected(OBJDUMP, T_EXE, {}, real_yes);
  EXPECT_EQ(t.result.out, real_yes ? "9.000000\n" : "1.000000\n") << t.result.describe();
  EXPECT_EQ(t.add16_entries, real_yes ? 1 : 0);
  std::cout << "[   INFO   ] " << t.cpuid_sites << " CPUID and " << t.xgetbv_sites
            << " XGETBV sites in the executable; " << t.cpuid_executed << " CPUID and "
            << t.xgetbv_executed << " XGETBV executed in one run\n";
}

// The compiler runtime fills its feature record only for the vendors it
// knows; elsewhere every feature reads as absent, so t answers no even where
// AVX-512F is usable. Pinned here so that a toolchain which lifts the limit,
// or narrows it, is noticed.
struct Vendor {
  const char *name;
  const char id[13]; // as CPUID.0 returns it in EBX, EDX, ECX
  bool yes;
};

void PrintTo(const Vendor &v, std::ostream *os) { *os << v.name; }

class InjectedVendor : public ::testing::TestWithParam<Vendor> {};

TEST_P(InjectedVendor, RuntimeRecognisesOnlyKnownVendors) {
  const Vendor v = GetParam();
  ttest::Scenario s = scenario({"", 0xD, true, kAllZmm, true, true});
  uint32_t words[3];
  std::memcpy(words, v.id, sizeof words);
  s.cpuid.push_back({0, 0, ttest::kEbx, ~0U, words[0]});
  s.cpuid.push_back({0, 0, ttest::kEdx, ~0U, words[1]});
  s.cpuid.push_back({0, 0, ttest::kEcx, ~0U, words[2]});
  const ttest::Trace t = ttest::run_injected(OBJDUMP, T_EXE, s, false);
  EXPECT_EQ(t.add16_entries, v.yes ? 1 : 0) << t.result.describe();
  if (!v.yes) {
    EXPECT_EQ(t.result.out, "1.000000\n") << t.result.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Vendors, InjectedVendor,
                         ::testing::Values(Vendor{"Intel", "GenuineIntel", true},
                                           Vendor{"Amd", "AuthenticAMD", true},
                                           Vendor{"Centaur", "CentaurHauls", false},
                                           Vendor{"Zhaoxin", "  Shanghai  ", false},
                                           Vendor{"Hygon", "HygonGenuine", false},
                                           Vendor{"Unknown", "NotARealCPU!", false}),
                         [](const auto &i) { return std::string(i.param.name); });

// Negative control: a program that trusts the CPUID flag alone must be caught
// by every case where XCR0 says no.
TEST(InjectedControl, CpuidOnlyDecisionIsCaught) {
  int caught = 0;
  int xcr0_no = 0;
  for (const Case &c : kCases) {
    if (c.yes || !c.avx512f || !c.osxsave || c.max_leaf < 7)
      continue;
    ++xcr0_no;
    const ttest::Trace t = ttest::run_injected(OBJDUMP, T_CPUID_ONLY_EXE, scenario(c), false);
    EXPECT_EQ(t.add16_entries, 1) << c.name << ": the faulty decision went unnoticed";
    caught += t.add16_entries;
  }
  EXPECT_GT(xcr0_no, 0);
  EXPECT_EQ(caught, xcr0_no);
  std::cout << "[   INFO   ] CPUID-only decision caught in " << caught << " of " << xcr0_no
            << " configurations where XCR0 says no\n";
}

} // namespace
