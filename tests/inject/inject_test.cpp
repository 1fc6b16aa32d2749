// The executable's decision over the whole space of CPUID and XCR0
// answers and on real processors' CPUID dumps, injected under ptrace at
// every CPUID and XGETBV in its own code.
#include "baseline_isa.h"
#include "cpuid_inject.h"
#include "exe_main.h"
#include "findings.h"
#include "test_util.h"
#include "trace_judge.h"
#include "x86_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ttest::join;

const bool kHostYes = ttest::avx512f_usable();
// t unless --exe names another build of it.
const std::string &kExe = ttest::exe_under_test();

// The synthetic decision space: one processor answer altered at a time.
struct Case {
  const char *name;
  uint32_t max_leaf = 0xD;
  bool osxsave = true;
  uint64_t xcr0 = ttest::kXcr0AllZmm;
  bool avx512f = true;
  bool yes = false; // the answer the program must reach
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// This processor's answers with the case's conditions on top, under its own
// vendor unless one is given.
ttest::Scenario this_processor_with(const Case &c, const char *vendor = nullptr) {
  ttest::Conditions k{
      .max_leaf = c.max_leaf, .osxsave = c.osxsave, .xcr0 = c.xcr0, .avx512f = c.avx512f};
  if (vendor != nullptr)
    k.vendor = vendor;
  return ttest::scenario(k);
}

// "first_second" for a test over two tables.
template <typename Info> std::string pair_name(const Info &i) {
  return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
}

using ttest::kXcr0AllZmm;
using ttest::kXcr0Avx;
using ttest::kXcr0Hi16Zmm;
using ttest::kXcr0Opmask;
using ttest::kXcr0Pkru;
using ttest::kXcr0Sse;
using ttest::kXcr0TileCfg;
using ttest::kXcr0TileData;
using ttest::kXcr0UpToAvx;
using ttest::kXcr0X87;
using ttest::kXcr0ZmmHi256;

const Case kCases[] = {
    // The maximum basic leaf. Leaf 7 itself still reports AVX512F when asked,
    // so only a program that respects the maximum says no.
    {.name = "MaxLeaf1", .max_leaf = 1},
    {.name = "MaxLeaf6", .max_leaf = 6},
    {.name = "MaxLeaf7", .max_leaf = 7, .yes = true},
    {.name = "MaxLeafD", .yes = true},
    {.name = "MaxLeaf20", .max_leaf = 0x20, .yes = true},
    // OSXSAVE clear: XCR0 must not even be read.
    {.name = "OsxsaveClear", .osxsave = false},
    // XCR0 bits, alone and together.
    {.name = "Xcr0NoSse", .xcr0 = kXcr0AllZmm & ~kXcr0Sse},
    {.name = "Xcr0NoAvx", .xcr0 = kXcr0AllZmm & ~kXcr0Avx},
    {.name = "Xcr0NoOpmask", .xcr0 = kXcr0AllZmm & ~kXcr0Opmask},
    {.name = "Xcr0NoZmmHi256", .xcr0 = kXcr0AllZmm & ~kXcr0ZmmHi256},
    {.name = "Xcr0NoHi16Zmm", .xcr0 = kXcr0AllZmm & ~kXcr0Hi16Zmm},
    {.name = "Xcr0NoSseNoAvx", .xcr0 = kXcr0AllZmm & ~(kXcr0Sse | kXcr0Avx)},
    {.name = "Xcr0NoOpmaskNoZmmHi256", .xcr0 = kXcr0AllZmm & ~(kXcr0Opmask | kXcr0ZmmHi256)},
    {.name = "Xcr0NoUpperZmm", .xcr0 = kXcr0AllZmm & ~(kXcr0ZmmHi256 | kXcr0Hi16Zmm)},
    {.name = "Xcr0OnlyAvx512States", .xcr0 = kXcr0X87 | kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm},
    {.name = "Xcr0Zero", .xcr0 = 0},
    // Bits outside the mask do not matter either way.
    {.name = "Xcr0NoX87", .xcr0 = kXcr0AllZmm & ~kXcr0X87, .yes = true},
    {.name = "Xcr0PlusPkruAndAmx",
     .xcr0 = kXcr0AllZmm | kXcr0Pkru | kXcr0TileCfg | kXcr0TileData,
     .yes = true},
    {.name = "Avx512fClear", .avx512f = false},
    {.name = "NothingAtAll", .max_leaf = 1, .osxsave = false, .xcr0 = 0, .avx512f = false},
    // Situations met in the field.
    {.name = "ServerWithAvx512Enabled",
     .max_leaf = 0x16,
     .xcr0 = kXcr0AllZmm | kXcr0Pkru,
     .yes = true},
    {.name = "Avx512CpuUnderOsWithX87SseAvxOnly", .max_leaf = 0x16, .xcr0 = kXcr0UpToAvx},
    {.name = "HypervisorHidesOsxsave",
     .max_leaf = 0x16,
     .osxsave = false,
     .xcr0 = kXcr0AllZmm | kXcr0Pkru},
    {.name = "ClientCoreWithoutAvx512",
     .max_leaf = 0x20,
     .xcr0 = kXcr0UpToAvx | kXcr0Pkru,
     .avx512f = false},
    {.name = "OldCoreMaxLeaf5NoXsave",
     .max_leaf = 5,
     .osxsave = false,
     .xcr0 = kXcr0X87 | kXcr0Sse,
     .avx512f = false},
};

using ttest::Build;

std::vector<Build> builds() { return {{"pie", kExe.c_str()}, {"nopie", T_NOPIE_EXE}}; }

class Injected : public ::testing::TestWithParam<std::tuple<Build, Case>> {};

TEST_P(Injected, Decision) {
  const auto &[build, c] = GetParam();
  const ttest::Trace t = ttest::run_injected(OBJDUMP, build.path, this_processor_with(c));
  const auto f = ttest::judge(t, {.yes = c.yes, .host_runs_kernels = kHostYes});
  EXPECT_TRUE(f.empty()) << join(f);
}

INSTANTIATE_TEST_SUITE_P(Answers, Injected,
                         ::testing::Combine(::testing::ValuesIn(builds()),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto &i) { return pair_name(i); });

// With nothing altered the program must agree with this test's own reading;
// the sites are the executable's, so they are counted here once.
TEST(InjectedAsIs, RealAnswersGiveTheRealDecision) {
  const ttest::Trace t = ttest::run_injected(OBJDUMP, kExe, {});
  const auto f = ttest::judge(t, {.yes = kHostYes, .host_runs_kernels = kHostYes});
  EXPECT_TRUE(f.empty()) << join(f);
  EXPECT_EQ(t.cpuid_sites, 3) << "one CPUID for each of leaves 0, 1 and 7";
  EXPECT_EQ(t.xgetbv_sites, 1);
  std::cout << "[   INFO   ] " << t.cpuid_sites << " CPUID and " << t.xgetbv_sites
            << " XGETBV sites in the executable; CPUID leaves " << t.leaves_asked() << " and "
            << t.xgetbv_executed() << " XGETBV executed in one run here\n";
}

TEST(InjectedYes, KernelsRunToNine) {
  if (!kHostYes)
    GTEST_SKIP() << "no usable AVX-512F on this machine: every injected yes is proven by the "
                    "program dying of SIGILL at add16's first instruction instead; the "
                    "kernels run for real in guest_test's emulated AVX-512 processors";
  const ttest::Trace t =
      ttest::run_injected(OBJDUMP, kExe, this_processor_with({.name = "", .yes = true}));
  EXPECT_EQ(t.result.out, "9.000000\n") << t.result.describe();
}

// A failed write on the path without the kernels: the process cases meet it
// only on a host whose own answer is no, so it is given here on any host,
// the answer no injected: exit 1 and the reason, and no kernel entered.
struct NoPathWrite {
  const char *name;
  ttest::Output out;
  const char *message;
};

class InjectedNoWrite : public ::testing::TestWithParam<NoPathWrite> {};

TEST_P(InjectedNoWrite, ExitsOneAndSaysWhy) {
  const NoPathWrite &w = GetParam();
  const ttest::Trace t =
      ttest::run_injected(OBJDUMP, kExe, this_processor_with({.name = "", .avx512f = false}),
                          ttest::Seconds(20), w.out);
  const auto wrong =
      ttest::verdict(t.result, {1, "", std::string("t: write error: ") + w.message + "\n"});
  EXPECT_TRUE(wrong.empty()) << ttest::join(wrong) << "\n" << t.story();
  EXPECT_EQ(t.entries("add16") + t.entries("local_add"), 0) << t.story();
}

INSTANTIATE_TEST_SUITE_P(
    Stdout, InjectedNoWrite,
    ::testing::Values(NoPathWrite{"DevFull", ttest::Output::DevFull, "No space left on device"},
                      NoPathWrite{"Closed", ttest::Output::Closed, "Bad file descriptor"}),
    [](const ::testing::TestParamInfo<NoPathWrite> &i) { return std::string(i.param.name); });

// Real processors, every CPUID answered from the dump.
struct Processor {
  std::string file;
  std::string name;
  std::string vendor;
  uint32_t max_leaf = 0;
  uint32_t leaf1_ecx = 0;
  uint32_t leaf7_ebx = 0;
  uint32_t leafd_eax = 0;
  bool avx512f = false; // the index's word on CPUID.(7,0):EBX.AVX512F
  bool osxsave = false; // and on CPUID.1:ECX.OSXSAVE
  bool yes = false;     // and on the verdict
};

std::vector<Processor> read_index() {
  std::ifstream in(T_CPUID_DATA "/INDEX.tsv");
  std::vector<Processor> rows;
  std::string line;
  std::getline(in, line); // the header
  const auto hex = [](const std::string &s) {
    return s == "-" ? 0U : static_cast<uint32_t>(std::stoul(s, nullptr, 16));
  };
  while (std::getline(in, line)) {
    std::vector<std::string> col;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t'))
      col.push_back(cell);
    if (col.size() < 10)
      continue;
    rows.push_back({col[0], col[1], col[2], hex(col[3]), hex(col[4]), hex(col[5]), hex(col[6]),
                    col[7] == "1", col[8] == "1", col[9] == "yes"});
  }
  return rows;
}

// Where an index row and its dump, read by the one test-side verdict,
// disagree: the index is data, not an oracle. An OS that enables every
// state the processor lists (leaf 0xD.0) is what the row describes.
std::vector<std::string> index_disagreements(const Processor &p, const ttest::CpuidDump &d) {
  const ttest::Scenario as_listed = ttest::scenario({}, &d);
  ttest::Readings r{.max_leaf = d.max_basic_leaf(),
                    .leaf1_ecx = d.answer(1, 0).ecx,
                    .xcr0 = std::nullopt,
                    .leaf7_ebx = d.answer(ttest::kExtendedFeaturesLeaf, 0).ebx};
  if ((r.leaf1_ecx & ttest::kOsxsave) != 0)
    r.xcr0 = ttest::answer_xgetbv(as_listed, 0);
  std::vector<std::string> found;
  const auto differs = [&](const char *what, bool index, bool dump) {
    if (index != dump)
      found.push_back(p.file + ": the index says " + what + " " + (index ? "yes" : "no") +
                      ", its dump reads " + (dump ? "yes" : "no") + " (" + ttest::format(r) + ")");
  };
  differs("avx512f", p.avx512f, (r.leaf7_ebx & ttest::kAvx512f) != 0);
  differs("osxsave", p.osxsave, (r.leaf1_ecx & ttest::kOsxsave) != 0);
  differs("avx512f_usable", p.yes, ttest::usable(r));
  return found;
}

TEST(Index, EveryRowAgreesWithItsDump) {
  const auto rows = read_index();
  ASSERT_GE(rows.size(), 20U) << "the index parsed to almost nothing";
  int yes = 0;
  for (const Processor &p : rows) {
    const auto f = index_disagreements(p, ttest::read_cpuid_dump(T_CPUID_DATA "/" + p.file));
    EXPECT_TRUE(f.empty()) << join(f);
    yes += p.yes ? 1 : 0;
  }
  EXPECT_GT(yes, 0);
  EXPECT_LT(yes, static_cast<int>(rows.size()));
}

// The same check on rows with one word changed, each of which must be named.
TEST(Index, ControlAlteredRowsAreNamed) {
  for (const Processor &p : read_index()) {
    const ttest::CpuidDump d = ttest::read_cpuid_dump(T_CPUID_DATA "/" + p.file);
    Processor flipped = p;
    flipped.yes = !p.yes;
    const auto f = index_disagreements(flipped, d);
    ASSERT_EQ(f.size(), 1U) << p.file << join(f);
    EXPECT_NE(f[0].find("avx512f_usable"), std::string::npos) << f[0];
    flipped = p;
    flipped.osxsave = !p.osxsave;
    EXPECT_EQ(index_disagreements(flipped, d).size(), 1U) << p.file;
  }
}

// What the OS or hypervisor does on top of the processor.
enum class Os { AsListed, UpToAvxOnly, HidesOsxsave, ZmmHi256Off };

struct ProcessorCase {
  Processor p;
  Os os;
};

std::string case_name(const ProcessorCase &c) {
  std::string n = c.p.file.substr(0, c.p.file.find('.'));
  std::replace_if(
      n.begin(), n.end(), [](char ch) { return std::isalnum(ch) == 0; }, '_');
  static const char *const kOs[] = {"", "_OsUpToAvxOnly", "_HypervisorHidesOsxsave",
                                    "_ZmmHi256Off"};
  return n + kOs[static_cast<int>(c.os)];
}

void PrintTo(const ProcessorCase &c, std::ostream *os) { *os << case_name(c); }

std::vector<ProcessorCase> processor_cases() {
  std::vector<ProcessorCase> cases;
  for (const Processor &p : read_index()) {
    cases.push_back({p, Os::AsListed});
    if (p.yes) {
      for (const Os os : {Os::UpToAvxOnly, Os::HidesOsxsave, Os::ZmmHi256Off})
        cases.push_back({p, os});
    }
  }
  return cases;
}

class Dumped : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(Dumped, Decision) {
  const ProcessorCase &c = GetParam();
  const ttest::CpuidDump d = ttest::read_cpuid_dump(T_CPUID_DATA "/" + c.p.file);
  // The parse agrees with the index before anything is judged by it.
  ASSERT_EQ(d.max_basic_leaf(), c.p.max_leaf);
  ASSERT_EQ(d.answer(1, 0).ecx, c.p.leaf1_ecx);
  ASSERT_EQ(d.answer(7, 0).ebx, c.p.leaf7_ebx);
  ASSERT_EQ(d.answer(0xD, 0).eax, c.p.leafd_eax);

  ttest::Conditions os;
  const uint64_t listed = c.p.leafd_eax;
  switch (c.os) {
  case Os::AsListed:
    break;
  case Os::UpToAvxOnly:
    os.xcr0 = ttest::kXcr0UpToAvx;
    break;
  case Os::HidesOsxsave:
    os.osxsave = false;
    break;
  case Os::ZmmHi256Off:
    os.xcr0 = listed & ~ttest::kXcr0ZmmHi256;
    break;
  }
  const bool yes = c.os == Os::AsListed && c.p.yes;
  const ttest::Trace t = ttest::run_injected(OBJDUMP, kExe, ttest::scenario(os, &d));
  const auto f = ttest::judge(t, {.yes = yes, .host_runs_kernels = kHostYes});
  EXPECT_TRUE(f.empty()) << join(f);

  std::cout << "[   INFO   ] " << c.p.name << (c.os == Os::AsListed ? "" : ", " + case_name(c))
            << ": " << (t.entries("add16") != 0 ? "yes" : "no") << "; CPUID leaves asked "
            << t.leaves_asked() << "; XGETBV executed " << t.xgetbv_executed() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Processors, Dumped, ::testing::ValuesIn(processor_cases()),
                         [](const auto &i) { return case_name(i.param); });

// The vendor string plays no part: the same conditions, the same answer.
struct Vendor {
  const char *name;
  const char *id; // as CPUID.0 returns it in EBX, EDX, ECX
};

void PrintTo(const Vendor &v, std::ostream *os) { *os << v.name; }

const Vendor kVendors[] = {
    {"Intel", "GenuineIntel"},   {"Amd", "AuthenticAMD"},   {"Centaur", "CentaurHauls"},
    {"Zhaoxin", "  Shanghai  "}, {"Hygon", "HygonGenuine"}, {"Via", "VIA VIA VIA "},
    {"Unknown", "NotARealCPU!"},
};

const Case kVendorConditions[] = {
    {.name = "Avx512Usable", .yes = true},
    {.name = "OsUpToAvxOnly", .xcr0 = kXcr0UpToAvx},
};

class InjectedVendor : public ::testing::TestWithParam<std::tuple<Vendor, Case>> {};

TEST_P(InjectedVendor, SameAnswerWhateverTheVendor) {
  const auto &[v, c] = GetParam();
  const ttest::Trace t = ttest::run_injected(OBJDUMP, kExe, this_processor_with(c, v.id));
  const auto f = ttest::judge(t, {.yes = c.yes, .host_runs_kernels = kHostYes});
  EXPECT_TRUE(f.empty()) << join(f);
}

INSTANTIATE_TEST_SUITE_P(Vendors, InjectedVendor,
                         ::testing::Combine(::testing::ValuesIn(kVendors),
                                            ::testing::ValuesIn(kVendorConditions)),
                         [](const auto &i) { return pair_name(i); });

// Negative controls: programs that decide wrongly in one way each must be
// caught by the findings above exactly where that way matters.
struct Control {
  const char *name;
  const char *exe;
  bool over_vendors;                   // judged under every vendor; else over the decision space
  std::vector<std::string> must_catch; // the case or vendor names
  const char *reason;                  // part of the finding expected
};

void PrintTo(const Control &k, std::ostream *os) { *os << k.name; }

const Control kControls[] = {
    {.name = "CpuidOnly",
     .exe = T_CPUID_ONLY_EXE,
     .over_vendors = false,
     .must_catch = {"Xcr0NoSse", "Xcr0NoAvx", "Xcr0NoOpmask", "Xcr0NoZmmHi256", "Xcr0NoHi16Zmm",
                    "Xcr0NoSseNoAvx", "Xcr0NoOpmaskNoZmmHi256", "Xcr0NoUpperZmm",
                    "Xcr0OnlyAvx512States", "Xcr0Zero", "Avx512CpuUnderOsWithX87SseAvxOnly",
                    "OsxsaveClear", "HypervisorHidesOsxsave"},
     .reason = "entered the kernels where the answer is no"},
    {.name = "IgnoresMaxLeaf",
     .exe = T_IGNORES_MAX_LEAF_EXE,
     .over_vendors = false,
     .must_catch = {"MaxLeaf1", "MaxLeaf6", "NothingAtAll", "OldCoreMaxLeaf5NoXsave"},
     .reason = "above the highest basic leaf"},
    {.name = "RequiresVendor",
     .exe = T_REQUIRES_VENDOR_EXE,
     .over_vendors = true,
     .must_catch = {"Amd", "Centaur", "Zhaoxin", "Hygon", "Via", "Unknown"},
     .reason = "did not enter add16 once where the answer is yes"},
};

class InjectedControl : public ::testing::TestWithParam<Control> {};

TEST_P(InjectedControl, CaughtExactlyWhereItMatters) {
  const Control &k = GetParam();
  std::vector<std::pair<std::string, std::vector<std::string>>> f;
  if (k.over_vendors) {
    const Case &c = kVendorConditions[0];
    for (const Vendor &v : kVendors)
      f.emplace_back(v.name,
                     ttest::judge(ttest::run_injected(OBJDUMP, k.exe, this_processor_with(c, v.id)),
                                  {.yes = c.yes, .host_runs_kernels = kHostYes}));
  } else {
    for (const Case &c : kCases)
      f.emplace_back(c.name,
                     ttest::judge(ttest::run_injected(OBJDUMP, k.exe, this_processor_with(c)),
                                  {.yes = c.yes, .host_runs_kernels = kHostYes}));
  }
  int n = 0;
  for (const auto &[name, found] : f) {
    const bool expected =
        std::find(k.must_catch.begin(), k.must_catch.end(), name) != k.must_catch.end();
    const bool hit = std::any_of(found.begin(), found.end(), [&](const std::string &s) {
      return s.find(k.reason) != std::string::npos;
    });
    EXPECT_EQ(hit, expected) << k.name << " in " << name << ":\n" << join(found);
    n += hit ? 1 : 0;
  }
  std::cout << "[   INFO   ] " << k.name << " caught in " << n << " of " << f.size()
            << (k.over_vendors ? " vendors\n" : " configurations\n");
}

INSTANTIATE_TEST_SUITE_P(Controls, InjectedControl, ::testing::ValuesIn(kControls),
                         [](const auto &i) { return std::string(i.param.name); });

// The test-side verdict that every layer's expectation comes from: each
// condition off in turn must say no. A stray AVX512F bit in a leaf-7
// reading above the highest basic leaf is what processors that repeat
// their highest leaf show, and no host, model or dump here has one.
struct OracleCase {
  const char *name;
  ttest::Readings r;
  bool usable;
};

void PrintTo(const OracleCase &c, std::ostream *os) { *os << c.name; }

ttest::Readings reading(uint32_t max_leaf, uint32_t leaf1_ecx, std::optional<uint64_t> xcr0,
                        uint32_t leaf7_ebx) {
  return {.max_leaf = max_leaf, .leaf1_ecx = leaf1_ecx, .xcr0 = xcr0, .leaf7_ebx = leaf7_ebx};
}

constexpr uint32_t kOsx = ttest::kOsxsave;
constexpr uint32_t kF = ttest::kAvx512f;

const OracleCase kOracleCases[] = {
    {"AllOn", reading(0xD, kOsx, kXcr0AllZmm, kF), true},
    {"MaxLeaf7", reading(7, kOsx, kXcr0AllZmm, kF), true},
    {"MaxLeaf6StrayAvx512f", reading(6, kOsx, kXcr0AllZmm, kF), false},
    {"MaxLeaf1StrayAvx512f", reading(1, kOsx, kXcr0AllZmm, kF), false},
    {"OsxsaveOff", reading(0xD, 0, kXcr0AllZmm, kF), false},
    {"OsxsaveOnXcr0Unread", reading(0xD, kOsx, std::nullopt, kF), false},
    {"Xcr0NoSse", reading(0xD, kOsx, kXcr0AllZmm & ~kXcr0Sse, kF), false},
    {"Xcr0NoAvx", reading(0xD, kOsx, kXcr0AllZmm & ~kXcr0Avx, kF), false},
    {"Xcr0NoOpmask", reading(0xD, kOsx, kXcr0AllZmm & ~kXcr0Opmask, kF), false},
    {"Xcr0NoZmmHi256", reading(0xD, kOsx, kXcr0AllZmm & ~kXcr0ZmmHi256, kF), false},
    {"Xcr0NoHi16Zmm", reading(0xD, kOsx, kXcr0AllZmm & ~kXcr0Hi16Zmm, kF), false},
    {"Xcr0NoX87", reading(0xD, kOsx, kXcr0AllZmm & ~kXcr0X87, kF), true},
    {"Avx512fOff", reading(0xD, kOsx, kXcr0AllZmm, 0), false},
};

class Oracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(Oracle, EachConditionDecides) {
  const OracleCase &c = GetParam();
  EXPECT_EQ(ttest::usable(c.r), c.usable) << ttest::format(c.r);
}

INSTANTIATE_TEST_SUITE_P(Conditions, Oracle, ::testing::ValuesIn(kOracleCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The injected table's answers are the test-side verdict's too: usable()
// and its own table above could otherwise be weakened together while every
// injected run still passes on the answers written here.
TEST(Oracle, AgreesWithTheInjectedTable) {
  for (const Case &c : kCases) {
    const ttest::Readings r =
        reading(c.max_leaf, c.osxsave ? kOsx : 0,
                c.osxsave ? std::optional<uint64_t>(c.xcr0) : std::nullopt, c.avx512f ? kF : 0);
    EXPECT_EQ(ttest::usable(r), c.yes) << c.name << ": " << ttest::format(r);
  }
}

// Only the three conditions decide: (1) the highest basic leaf is 7 or
// more, (2) OSXSAVE is set and XCR0 holds states 1, 2, 5, 6 and 7, (3)
// leaf 7 sub-leaf 0 reports AVX512F. Everything else the processor and the
// OS report is held at a pattern while the conditions are set as a case
// says: every other bit of leaves 0, 1 and 7 (every sub-leaf of 7) and of
// XCR0, all set, all clear, or drawn from a fixed seed. A program that
// asks for one more feature (AVX with OSXSAVE, SSE4.2, AVX2 beside
// AVX512F) says no somewhere here where the conditions say yes.
struct Noise {
  std::string name;
  uint32_t max_leaf_yes;  // a highest basic leaf of 7 or more
  uint32_t max_leaf_no;   // and one below 7
  ttest::Regs leaf0;      // EBX, EDX, ECX: the vendor; EAX is the highest leaf
  ttest::Regs leaf1;      // all but OSXSAVE
  ttest::Regs leaf7;      // sub-leaf 0, all but AVX512F
  ttest::Regs leaf7_rest; // every other sub-leaf
  uint64_t xcr0;          // all but the five required states
};

void PrintTo(const Noise &n, std::ostream *os) { *os << n.name; }

// What a case sets the conditions to; every member true (or all five
// states) is a yes.
struct ThreeConditions {
  bool max_leaf_7 = true;
  bool osxsave = true;
  uint64_t xcr0_states = ttest::kXcr0Avx512States; // of the five required
  bool avx512f = true;
};

// The answer as the three conditions are written, not as the test-side
// verdict computes it: that verdict is checked against these answers.
bool as_written(const ThreeConditions &c) {
  return c.max_leaf_7 && (c.osxsave && c.xcr0_states == ttest::kXcr0Avx512States) && c.avx512f;
}

// One condition off, everything else held: with the all-on case, a pair
// that differs in that condition alone and must give opposite answers.
struct Off {
  const char *name;
  ThreeConditions c;
  std::vector<std::string> differs; // what differs from the all-on case
};

Off xcr0_state_off(const char *name, uint64_t state, int bit) {
  return {name,
          {.xcr0_states = ttest::kXcr0Avx512States & ~state},
          {"XCR0 bit " + std::to_string(bit)}};
}

const Off kOff[] = {
    {"MaxLeafBelow7", {.max_leaf_7 = false}, {"leaf 0.0 EAX"}},
    {"OsxsaveClear", {.osxsave = false}, {"leaf 1.0 ECX bit 27"}},
    xcr0_state_off("Xcr0NoSse", kXcr0Sse, 1),
    xcr0_state_off("Xcr0NoAvx", kXcr0Avx, 2),
    xcr0_state_off("Xcr0NoOpmask", kXcr0Opmask, 5),
    xcr0_state_off("Xcr0NoZmmHi256", kXcr0ZmmHi256, 6),
    xcr0_state_off("Xcr0NoHi16Zmm", kXcr0Hi16Zmm, 7),
    {"Avx512fClear", {.avx512f = false}, {"leaf 7.0 EBX bit 16"}},
};

std::vector<Noise> noise_patterns() {
  constexpr ttest::Regs kOnes{~0U, ~0U, ~0U, ~0U};
  std::vector<Noise> n = {
      {"AllSet", ~0U, 6, kOnes, kOnes, kOnes, kOnes, ~0ULL},
      {"AllClear", 7, 0, {}, {}, {}, {}, 0},
  };
  // mt19937's sequence is fixed by the standard, so these are the same
  // patterns on every host and library.
  std::mt19937 rng(20261219U); // NOLINT(cert-msc32-c,cert-msc51-cpp)
  const auto word = [&rng] { return static_cast<uint32_t>(rng()); };
  const auto regs = [&word] { return ttest::Regs{word(), word(), word(), word()}; };
  for (int i = 0; i < 24; ++i) {
    Noise p;
    p.name = "Random" + std::to_string(i);
    // Half of them a highest leaf that processors report, half any.
    p.max_leaf_yes = i % 2 == 0 ? 7 + word() % 0x20 : std::max(7U, word());
    p.max_leaf_no = word() % 7;
    p.leaf0 = regs();
    p.leaf1 = regs();
    p.leaf7 = regs();
    p.leaf7_rest = regs();
    p.xcr0 = static_cast<uint64_t>(word()) << 32;
    p.xcr0 |= word();
    n.push_back(p);
  }
  return n;
}

// Leaves 0, 1 and 7 answer as the pattern says, with the conditions on
// top; every other leaf reads as zeros, XCR0 as the pattern and the case.
ttest::Scenario held(const Noise &n, const ThreeConditions &c) {
  static const ttest::CpuidDump kNothingElse;
  using ttest::kEax;
  using ttest::kEbx;
  using ttest::kEcx;
  using ttest::kEdx;
  ttest::Scenario s;
  s.base = &kNothingElse;
  const auto all = [&s](uint32_t leaf, uint32_t subleaf, const ttest::Regs &r) {
    s.cpuid.push_back({leaf, subleaf, kEax, ~0U, r.eax});
    s.cpuid.push_back({leaf, subleaf, kEbx, ~0U, r.ebx});
    s.cpuid.push_back({leaf, subleaf, kEcx, ~0U, r.ecx});
    s.cpuid.push_back({leaf, subleaf, kEdx, ~0U, r.edx});
  };
  const auto bit = [](uint32_t v, uint32_t b, bool on) { return on ? v | b : v & ~b; };
  ttest::Regs leaf0 = n.leaf0;
  leaf0.eax = c.max_leaf_7 ? n.max_leaf_yes : n.max_leaf_no;
  all(0, 0, leaf0);
  ttest::Regs leaf1 = n.leaf1;
  leaf1.ecx = bit(leaf1.ecx, ttest::kOsxsave, c.osxsave);
  all(1, 0, leaf1);
  // Every sub-leaf first, then sub-leaf 0 over it.
  all(ttest::kExtendedFeaturesLeaf, ttest::kEverySubleaf, n.leaf7_rest);
  ttest::Regs leaf7 = n.leaf7;
  leaf7.ebx = bit(leaf7.ebx, ttest::kAvx512f, c.avx512f);
  all(ttest::kExtendedFeaturesLeaf, 0, leaf7);
  s.xcr0 = (n.xcr0 & ~ttest::kXcr0Avx512States) | c.xcr0_states;
  return s;
}

// Everything two scenarios answer differently in leaves 0, 1 and 7 (some
// sub-leaves of it) and XCR0, bit by bit; leaf 0's EAX, the highest leaf,
// as a whole.
std::vector<std::string> differences(const ttest::Scenario &a, const ttest::Scenario &b) {
  std::vector<std::string> d;
  const char *const kReg[] = {"EAX", "EBX", "ECX", "EDX"};
  for (const auto &[leaf, subleaf] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 0}, {1, 0}, {7, 0}, {7, 1}, {7, 2}, {7, 0x7FFFFFFF}}) {
    const ttest::Regs ra = ttest::answer_cpuid(a, leaf, subleaf);
    const ttest::Regs rb = ttest::answer_cpuid(b, leaf, subleaf);
    const uint32_t va[] = {ra.eax, ra.ebx, ra.ecx, ra.edx};
    const uint32_t vb[] = {rb.eax, rb.ebx, rb.ecx, rb.edx};
    const std::string where = "leaf " + std::to_string(leaf) + "." + std::to_string(subleaf) + " ";
    for (int r = 0; r < 4; ++r) {
      if (leaf == 0 && r == 0) {
        if (va[r] != vb[r])
          d.push_back(where + kReg[r]);
        continue;
      }
      for (int i = 0; i < 32; ++i) {
        if (((va[r] ^ vb[r]) >> i & 1U) != 0)
          d.push_back(where + kReg[r] + " bit " + std::to_string(i));
      }
    }
  }
  const uint64_t xa = ttest::answer_xgetbv(a, 0).value_or(0);
  const uint64_t xb = ttest::answer_xgetbv(b, 0).value_or(0);
  for (int i = 0; i < 64; ++i) {
    if (((xa ^ xb) >> i & 1U) != 0)
      d.push_back("XCR0 bit " + std::to_string(i));
  }
  return d;
}

// What the test-side verdict reads of a scenario, XCR0 only where OSXSAVE
// allows it.
ttest::Readings readings_of(const ttest::Scenario &s) {
  ttest::Readings r{.max_leaf = ttest::answer_cpuid(s, 0, 0).eax,
                    .leaf1_ecx = ttest::answer_cpuid(s, 1, 0).ecx,
                    .xcr0 = std::nullopt,
                    .leaf7_ebx = ttest::answer_cpuid(s, ttest::kExtendedFeaturesLeaf, 0).ebx};
  if ((r.leaf1_ecx & ttest::kOsxsave) != 0)
    r.xcr0 = ttest::answer_xgetbv(s, 0);
  return r;
}

// Each pair differs in its one condition and nothing else, so that what
// the runs show is that condition's own effect.
TEST(HeldPairs, DifferInOneConditionOnly) {
  for (const Noise &n : noise_patterns()) {
    const ttest::Scenario on = held(n, {});
    for (const Off &o : kOff) {
      // Without OSXSAVE nothing may read XCR0, which is held all the same.
      EXPECT_EQ(differences(on, held(n, o.c)), o.differs) << n.name << ", " << o.name;
      EXPECT_NE(as_written(o.c), as_written({})) << o.name;
    }
  }
}

// The control: a pair that differs in a second place as well is named
// with both, whichever the second is.
TEST(HeldPairs, ControlSecondDifferenceIsNamed) {
  const std::vector<Noise> patterns = noise_patterns();
  Noise other = patterns[0];
  other.leaf1.ecx &= ~(1U << 28); // AVX
  EXPECT_EQ(differences(held(patterns[0], {}), held(other, {.osxsave = false})),
            (std::vector<std::string>{"leaf 1.0 ECX bit 27", "leaf 1.0 ECX bit 28"}));
  other = patterns[1];
  other.leaf7_rest.eax = 1;
  EXPECT_EQ(differences(held(patterns[1], {}), held(other, {.xcr0_states = 0})),
            (std::vector<std::string>{"leaf 7.1 EAX bit 0", "leaf 7.2 EAX bit 0",
                                      "leaf 7.2147483647 EAX bit 0", "XCR0 bit 1", "XCR0 bit 2",
                                      "XCR0 bit 5", "XCR0 bit 6", "XCR0 bit 7"}));
}

// The test-side verdict, which every other layer's expectations come from,
// reaches the answers written from the conditions, whatever else is set.
TEST(HeldPairs, VerdictAgreesWithTheConditionsAsWritten) {
  for (const Noise &n : noise_patterns()) {
    EXPECT_TRUE(ttest::usable(readings_of(held(n, {})))) << n.name;
    for (const Off &o : kOff)
      EXPECT_EQ(ttest::usable(readings_of(held(n, o.c))), as_written(o.c))
          << n.name << ", " << o.name << ": " << ttest::format(readings_of(held(n, o.c)));
  }
}

class Held : public ::testing::TestWithParam<Noise> {};

// t says yes with the three conditions on, and no with each one off on its
// own, under the same pattern of everything else.
TEST_P(Held, EachConditionDecidesOnItsOwn) {
  const Noise &n = GetParam();
  const auto run = [&](const char *name, const ThreeConditions &c) {
    ttest::Trace t = ttest::run_injected(OBJDUMP, kExe, held(n, c));
    const auto f = ttest::judge(t, {.yes = as_written(c), .host_runs_kernels = kHostYes});
    EXPECT_TRUE(f.empty()) << name << " (" << (as_written(c) ? "yes" : "no") << "):\n" << join(f);
    return t;
  };
  const ttest::Trace on = run("all on", {});
  // OSXSAVE is what lets XCR0 be read at all: on, it is read once; off, never.
  EXPECT_EQ(on.xgetbv_executed(), 1) << on.story();
  for (const Off &o : kOff) {
    const ttest::Trace off = run(o.name, o.c);
    if (!o.c.osxsave) {
      EXPECT_EQ(off.xgetbv_executed(), 0) << off.story();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, Held, ::testing::ValuesIn(noise_patterns()),
                         [](const auto &i) { return i.param.name; });

// Leaf 1's EAX: stepping in bits 3:0, model 7:4, family 11:8, extended
// model 19:16, extended family 27:20. `model` is the whole 8 bits a
// processor's model is read as (extended model, then model); the stepping
// turns with it, so that every stepping is met too.
uint32_t signature(uint32_t family, uint32_t extended_family, uint32_t model) {
  const uint32_t stepping = (family + extended_family + model) & 0xFU;
  return extended_family << 20 | (model >> 4) << 16 | family << 8 | (model & 0xFU) << 4 | stepping;
}

std::string signature_name(uint32_t eax) {
  const uint32_t family = eax >> 8 & 0xFU;
  const uint32_t shown_family = family == 0xF ? family + (eax >> 20 & 0xFFU) : family;
  const uint32_t model = (eax >> 16 & 0xFU) << 4 | (eax >> 4 & 0xFU);
  std::ostringstream s;
  s << std::hex << std::showbase << "family " << shown_family << " model " << model << " stepping "
    << (eax & 0xFU) << " (leaf 1 EAX " << eax << ")";
  return s.str();
}

// Every family, model and stepping a processor can report: each base
// family with extended family 0, and base family 15 with each extended
// family (AMD's 0x0F to 0x1E), every model 0 to 255 under each.
std::vector<uint32_t> every_signature() {
  std::vector<uint32_t> s;
  for (uint32_t family = 0; family < 16; ++family) {
    for (uint32_t extended = 0; extended < (family == 0xF ? 16U : 1U); ++extended) {
      for (uint32_t model = 0; model < 256; ++model)
        s.push_back(signature(family, extended, model));
    }
  }
  return s;
}

// What a signature sweep's yes cases fail to give, read from leaf 1's EAX
// as each case tells it: the 31 families it claims (base family 0 to 14
// with extended family 0, base family 15 with extended family 0 to 15),
// each at every model 0 to 255 (extended model and model) once, and each
// of the 16 steppings met under every family. Also named: a signature
// given twice, and one outside the claim. Empty where the sweep is whole.
std::vector<std::string> signatures_not_swept(const std::vector<uint32_t> &given) {
  std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, int>> models;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<bool>> steppings;
  std::vector<std::string> wrong;
  for (uint32_t family = 0; family < 16; ++family) {
    for (uint32_t extended = 0; extended < (family == 0xF ? 16U : 1U); ++extended) {
      models[{family, extended}];
      steppings[{family, extended}] = std::vector<bool>(16, false);
    }
  }
  for (const uint32_t eax : given) {
    const uint32_t family = eax >> 8 & 0xFU;
    const uint32_t extended = eax >> 20 & 0xFFU;
    const uint32_t model = (eax >> 16 & 0xFU) << 4 | (eax >> 4 & 0xFU);
    const auto at = models.find({family, extended});
    if (at == models.end() || (eax & 0xF000F000U) != 0) {
      wrong.push_back(signature_name(eax) + ": not a signature the sweep claims");
      continue;
    }
    if (++at->second[model] == 2)
      wrong.push_back(signature_name(eax) + ": given twice");
    steppings[{family, extended}][eax & 0xFU] = true;
  }
  for (const auto &[key, seen] : models) {
    std::ostringstream s;
    s << std::hex << std::showbase << "base family " << key.first << " extended family "
      << key.second << ":";
    const size_t before = s.str().size();
    int missing = 0;
    for (uint32_t m = 0; m < 256; ++m) {
      if (seen.count(m) != 0)
        continue;
      uint32_t last = m;
      while (last + 1 < 256 && seen.count(last + 1) == 0)
        ++last;
      s << (missing == 0 ? " models " : ", ") << m;
      if (last != m)
        s << "-" << last;
      missing += static_cast<int>(last - m + 1);
      m = last;
    }
    if (missing != 0)
      s << " not given";
    const std::vector<bool> &st = steppings[key];
    std::string absent;
    for (uint32_t n = 0; n < 16; ++n) {
      if (!st[n])
        absent += (absent.empty() ? "" : ",") + std::to_string(n);
    }
    if (!absent.empty())
      s << (missing != 0 ? ";" : "") << " steppings " << absent << " never met";
    if (s.str().size() != before)
      wrong.push_back(s.str());
  }
  return wrong;
}

// The conditions a scenario has off, as the test-side verdict reads them.
std::vector<std::string> conditions_off(const ttest::Scenario &s) {
  const ttest::Readings r = readings_of(s);
  std::vector<std::string> off;
  if (r.max_leaf < ttest::kExtendedFeaturesLeaf)
    off.emplace_back("MaxLeaf6");
  if ((r.leaf1_ecx & ttest::kOsxsave) == 0)
    off.emplace_back("OsxsaveClear");
  if (r.xcr0 && (*r.xcr0 & ttest::kXcr0Avx512States) != ttest::kXcr0Avx512States)
    off.emplace_back("Xcr0NoZmmHi256");
  if ((r.leaf7_ebx & ttest::kAvx512f) == 0)
    off.emplace_back("Avx512fClear");
  return off;
}

// A signature sweep cut short is refused, naming what it leaves out: one
// without the extended families, one short of a model, one whose stepping
// stays at 0.
TEST(SignatureSweep, ControlWeakenedSweepIsRefused) {
  EXPECT_EQ(signatures_not_swept(every_signature()), std::vector<std::string>{});
  std::vector<uint32_t> base_only;
  std::vector<uint32_t> short_of_one;
  std::vector<uint32_t> one_stepping;
  for (const uint32_t eax : every_signature()) {
    if ((eax >> 20 & 0xFFU) == 0)
      base_only.push_back(eax);
    if (eax != signature(6, 0, 0x57))
      short_of_one.push_back(eax);
    if ((eax >> 8 & 0xFU) != 0xF || (eax >> 20 & 0xFFU) != 0xA)
      one_stepping.push_back(eax);
    else
      one_stepping.push_back(eax & ~0xFU);
  }
  const std::vector<std::string> no_extended = signatures_not_swept(base_only);
  ASSERT_EQ(no_extended.size(), 15U) << join(no_extended);
  EXPECT_EQ(no_extended[0], "base family 0xf extended family 0x1: models 0-0xff not given; "
                            "steppings 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 never met");
  EXPECT_EQ(signatures_not_swept(short_of_one),
            std::vector<std::string>{"base family 0x6 extended family 0: models 0x57 not given"});
  EXPECT_EQ(signatures_not_swept(one_stepping),
            std::vector<std::string>{"base family 0xf extended family 0xa: steppings "
                                     "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 never met"});
  EXPECT_EQ(signatures_not_swept({signature(6, 1, 0x55)}).front(),
            "family 0x6 model 0x55 stepping 0xc (leaf 1 EAX 0x15065c): not a signature the sweep "
            "claims");
}

// No family or model decides: under each signature, with the three
// conditions on, t says yes; and under a few, among them the processors a
// decision might single out, no with each condition off. One start of t,
// a copy of it at main's entry for each case.
TEST(Signatures, NoFamilyOrModelDecides) {
  struct SignatureCase {
    std::string name;
    ttest::Scenario scenario;
    bool yes;
  };
  std::vector<SignatureCase> cases;
  // A real AVX-512 processor's answers, each with another signature.
  const ttest::CpuidDump skylake_sp =
      ttest::read_cpuid_dump(T_CPUID_DATA "/GenuineIntel__skylake-sp.txt");
  const auto with_signature = [&skylake_sp](const Case &c, uint32_t eax) {
    ttest::Conditions k{
        .max_leaf = c.max_leaf, .osxsave = c.osxsave, .xcr0 = c.xcr0, .avx512f = c.avx512f};
    ttest::Scenario s = ttest::scenario(k, &skylake_sp);
    s.cpuid.push_back({1, 0, ttest::kEax, ~0U, eax});
    return s;
  };
  const Case on{.name = "on", .yes = true};
  for (const uint32_t eax : every_signature())
    cases.push_back({signature_name(eax), with_signature(on, eax), true});
  const Case off[] = {{.name = "MaxLeaf6", .max_leaf = 6},
                      {.name = "OsxsaveClear", .osxsave = false},
                      {.name = "Xcr0NoZmmHi256", .xcr0 = kXcr0AllZmm & ~kXcr0ZmmHi256},
                      {.name = "Avx512fClear", .avx512f = false}};
  // Knights Landing and Knights Mill (family 6, models 0x57 and 0x85),
  // Skylake-SP, Zen 4.
  for (const uint32_t eax : {signature(6, 0, 0x57), signature(6, 0, 0x85), signature(6, 0, 0x55),
                             signature(0xF, 0xA, 0x11)}) {
    for (const Case &c : off)
      cases.push_back({signature_name(eax) + ", " + c.name, with_signature(c, eax), false});
  }
  std::vector<ttest::Scenario> scenarios;
  scenarios.reserve(cases.size());
  for (const SignatureCase &c : cases)
    scenarios.push_back(c.scenario);
  // What the sweep is made of, held before it is run, from what each case
  // tells: 7936 yes cases, 31 families at 256 models each, every stepping
  // met under each family; and 16 no cases, each of the four signatures
  // with each of the four conditions off on its own.
  std::vector<uint32_t> yes_signatures;
  std::map<uint32_t, std::vector<std::string>> no_cases;
  for (const SignatureCase &c : cases) {
    const uint32_t eax = ttest::answer_cpuid(c.scenario, 1, 0).eax;
    const std::vector<std::string> turned_off = conditions_off(c.scenario);
    ASSERT_EQ(turned_off.empty(), c.yes) << c.name << ": " << join(turned_off);
    ASSERT_LE(turned_off.size(), 1U) << c.name << ": " << join(turned_off);
    if (c.yes)
      yes_signatures.push_back(eax);
    else
      no_cases[eax].push_back(turned_off[0]);
  }
  const std::vector<std::string> not_swept = signatures_not_swept(yes_signatures);
  ASSERT_TRUE(not_swept.empty()) << join(not_swept);
  const std::vector<std::string> each_off = {"MaxLeaf6", "OsxsaveClear", "Xcr0NoZmmHi256",
                                             "Avx512fClear"};
  const std::map<uint32_t, std::vector<std::string>> no_claimed = {
      {signature(6, 0, 0x57), each_off},
      {signature(6, 0, 0x85), each_off},
      {signature(6, 0, 0x55), each_off},
      {signature(0xF, 0xA, 0x11), each_off}};
  ASSERT_EQ(no_cases, no_claimed);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<ttest::Trace> traces = ttest::run_injected_each(OBJDUMP, kExe, scenarios);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(traces.size(), cases.size());
  std::vector<std::string> wrong;
  for (size_t n = 0; n < cases.size(); ++n) {
    const auto f = ttest::judge(traces[n], {.yes = cases[n].yes, .host_runs_kernels = kHostYes});
    if (!f.empty())
      wrong.push_back(cases[n].name + (cases[n].yes ? " (yes)" : " (no)") + ": " + join(f));
  }
  const size_t shown = std::min<size_t>(wrong.size(), 5);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << cases.size() << " cases wrong, first:\n"
                             << join(std::vector<std::string>(
                                    wrong.begin(), wrong.begin() + static_cast<long>(shown)));
  std::cout << "[   INFO   ] " << cases.size() << " signature cases traced in " << took.count()
            << " s\n";
}

// What a batch of traced cases found wrong, the first few in full.
std::string first_wrong(const std::vector<std::string> &wrong, size_t cases) {
  const size_t shown = std::min<size_t>(wrong.size(), 5);
  return std::to_string(wrong.size()) + " of " + std::to_string(cases) + " cases wrong, first:\n" +
         join(std::vector<std::string>(wrong.begin(), wrong.begin() + static_cast<long>(shown)));
}

// Each case traced in one start of t, judged against the test-side
// verdict on what the case tells: the names of the cases t got wrong.
struct Sweep {
  std::vector<std::string> names;
  std::vector<ttest::Scenario> scenarios;
  int yes = 0;

  void add(std::string name, ttest::Scenario s) {
    names.push_back(std::move(name));
    scenarios.push_back(std::move(s));
  }

  std::vector<std::string> run(double &took) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ttest::Trace> traces = ttest::run_injected_each(OBJDUMP, kExe, scenarios);
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::string> wrong;
    if (traces.size() != scenarios.size())
      return {"traced " + std::to_string(traces.size()) + " cases of " +
              std::to_string(scenarios.size())};
    for (size_t n = 0; n < traces.size(); ++n) {
      const bool answer = ttest::usable(readings_of(scenarios[n]));
      yes += answer ? 1 : 0;
      const auto f = ttest::judge(traces[n], {.yes = answer, .host_runs_kernels = kHostYes});
      if (!f.empty())
        wrong.push_back(names[n] + (answer ? " (yes)" : " (no)") + ": " + join(f));
    }
    return wrong;
  }
};

// The dumps a sweep holds everything else at: the AVX-512 processors as
// their dumps give them, and Skylake-SP's with each condition off.
struct HeldAt {
  std::string name;
  ttest::Scenario s;
  bool yes;
};

const std::vector<ttest::CpuidDump> &dumps() {
  static const std::vector<ttest::CpuidDump> d = [] {
    std::vector<ttest::CpuidDump> all;
    for (const Processor &p : read_index())
      all.push_back(ttest::read_cpuid_dump(T_CPUID_DATA "/" + p.file));
    return all;
  }();
  return d;
}

const ttest::CpuidDump &skylake_sp_dump() {
  static const ttest::CpuidDump d =
      ttest::read_cpuid_dump(T_CPUID_DATA "/GenuineIntel__skylake-sp.txt");
  return d;
}

std::vector<HeldAt> held_at_processors() {
  std::vector<HeldAt> bases;
  const std::vector<Processor> rows = read_index();
  for (size_t n = 0; n < rows.size(); ++n) {
    if (rows[n].yes)
      bases.push_back({rows[n].name, ttest::scenario({}, &dumps()[n]), true});
  }
  const std::pair<const char *, ttest::Conditions> off[] = {
      {"MaxLeaf6", {.max_leaf = 6}},
      {"OsxsaveClear", {.osxsave = false}},
      {"Xcr0NoZmmHi256", {.xcr0 = kXcr0AllZmm & ~kXcr0ZmmHi256}},
      {"Avx512fClear", {.avx512f = false}}};
  for (const auto &[name, k] : off)
    bases.push_back(
        {std::string("Skylake-SP, ") + name, ttest::scenario(k, &skylake_sp_dump()), false});
  return bases;
}

// The extended leaves, 0x80000000 up: the highest of them, the brand
// string in 0x80000002-4, and what a processor lists beyond. None is one
// of the three conditions, so none may decide: each held set replaces them
// all, from 0x80000000 to past the highest any processor here lists.
constexpr uint32_t kExtended = 0x80000000U;
constexpr uint32_t kExtendedPast = 0x80000020U;

struct ExtendedSet {
  std::string name;
  std::map<uint32_t, ttest::Regs> leaves; // a leaf missing reads as zeros
};

ExtendedSet with_brand(const std::string &name, uint32_t highest, const std::string &brand) {
  ExtendedSet e{name, {{kExtended, {highest, 0, 0, 0}}}};
  // 48 bytes, with no terminating zero where the brand fills them.
  char text[48] = {};
  std::copy_n(brand.begin(), std::min(brand.size(), sizeof text), text);
  for (size_t n = 0; n < 3; ++n) {
    uint32_t w[4];
    std::memcpy(w, text + 16 * n, sizeof w);
    e.leaves[kExtended + 2 + static_cast<uint32_t>(n)] = {w[0], w[1], w[2], w[3]};
  }
  return e;
}

std::vector<ExtendedSet> extended_sets() {
  std::vector<ExtendedSet> sets;
  const std::vector<Processor> rows = read_index();
  for (size_t n = 0; n < rows.size(); ++n) {
    ExtendedSet e{rows[n].file, {}};
    for (const auto &[key, regs] : dumps()[n].leaves) {
      if (key.first >= kExtended && key.second == 0)
        e.leaves[key.first] = regs;
    }
    if (!e.leaves.empty())
      sets.push_back(e);
  }
  // The many-core parts' kind of brand, a brand that ends in the word, one
  // without its terminating zero, one of bytes no text holds, none at all,
  // and no extended leaf at all.
  sets.push_back(with_brand("PhiBrand", 0x80000008, "Intel(R) Xeon Phi(TM) CPU 7250 @ 1.40GHz"));
  sets.push_back(with_brand("PhiRightJustified", 0x80000004, std::string(44, ' ') + "Phi"));
  sets.push_back(with_brand("Unterminated", 0x80000004, std::string(48, 'X')));
  sets.push_back(with_brand("HighBytes", 0x80000004, std::string(48, '\xFF')));
  sets.push_back(with_brand("ZeroBrand", 0x80000004, ""));
  sets.push_back({"NoExtendedLeaves", {}});
  return sets;
}

ttest::Scenario with_extended(ttest::Scenario s, const ExtendedSet &e) {
  for (uint32_t leaf = kExtended; leaf <= kExtendedPast; ++leaf) {
    const auto it = e.leaves.find(leaf);
    const ttest::Regs r = it != e.leaves.end() ? it->second : ttest::Regs{};
    const uint32_t v[] = {r.eax, r.ebx, r.ecx, r.edx};
    for (const ttest::Reg reg : {ttest::kEax, ttest::kEbx, ttest::kEcx, ttest::kEdx})
      s.cpuid.push_back({leaf, ttest::kEverySubleaf, reg, ~0U, v[reg]});
  }
  return s;
}

// No extended leaf decides: under each set, t answers as the three
// conditions say, on each AVX-512 processor's own answers (yes) and with
// each condition off (no). The sets leave the oracle's answer as it was.
TEST(ExtendedLeaves, DecideNothing) {
  Sweep sweep;
  const std::vector<ExtendedSet> sets = extended_sets();
  const std::vector<HeldAt> bases = held_at_processors();
  for (const ExtendedSet &e : sets) {
    for (const HeldAt &h : bases) {
      const ttest::Scenario s = with_extended(h.s, e);
      ASSERT_EQ(ttest::usable(readings_of(s)), h.yes) << e.name << " on " << h.name;
      sweep.add(h.name + " with the extended leaves of " + e.name, s);
    }
  }
  double took = 0;
  const auto wrong = sweep.run(took);
  EXPECT_TRUE(wrong.empty()) << first_wrong(wrong, sweep.names.size());
  std::cout << "[   INFO   ] " << sets.size() << " sets of extended leaves on " << bases.size()
            << " processors' answers: " << sweep.names.size() << " cases traced in " << took
            << " s\n";
}

// Every byte of every register of leaves 0, 1 and 7.0 and of XCR0 takes
// each of its 256 values, everything else held at Skylake-SP's answers
// (yes) and at them with AVX512F clear (no, the last condition, so that a
// fault that says yes anywhere before it shows). Where the byte holds a
// condition's bit the value may turn the answer, and the test-side verdict
// says which way: a decision keyed on any other bit or field (the CLFLUSH
// line size, a stepping, a vendor's letter) gives a wrong answer at one of
// its values. One test a leaf (XCR0 as one, its low and high halves) and a
// held answer, so that they run side by side.
struct ByteSweep {
  const char *name;
  bool xcr0;     // else CPUID
  uint32_t leaf; // of CPUID, sub-leaf 0
  bool yes;      // held at the yes case, else at the no case
  // Whether some value turns the answer: a byte here holds a condition's
  // bit that decides under the held case. A sweep whose edits never
  // reached the program would turn nothing.
  bool turns;
};

void PrintTo(const ByteSweep &b, std::ostream *os) { *os << b.name; }

class EveryByte : public ::testing::TestWithParam<ByteSweep> {};

// The bytes a sweep names, as the program is told them: each of EAX to EDX
// of the leaf, 4 bytes each, or XCR0's 8.
std::vector<uint8_t> bytes_told(const ttest::Scenario &s, const ByteSweep &b) {
  std::vector<uint8_t> told;
  if (b.xcr0) {
    const uint64_t x = ttest::answer_xgetbv(s, 0).value_or(0);
    for (int i = 0; i < 8; ++i)
      told.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return told;
  }
  const ttest::Regs r = ttest::answer_cpuid(s, b.leaf, 0);
  for (const uint32_t v : {r.eax, r.ebx, r.ecx, r.edx}) {
    for (int i = 0; i < 4; ++i)
      told.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return told;
}

std::string byte_name(const ByteSweep &b, size_t byte) {
  const char *const kRegName[] = {"EAX", "EBX", "ECX", "EDX"};
  if (b.xcr0)
    return "XCR0 byte " + std::to_string(byte);
  return "leaf " + std::to_string(b.leaf) + ".0 " + kRegName[byte / 4] + " byte " +
         std::to_string(byte % 4);
}

// What a sweep's cases fail to give, read from what each case tells the
// program, not from how the cases were made: every byte the sweep names
// must take each of its 256 values with every other byte at the held
// answer's. A case that changes two bytes at once is named too. Empty
// where the sweep is whole.
std::vector<std::string> bytes_not_swept(const ByteSweep &b, const ttest::Scenario &base,
                                         const std::vector<ttest::Scenario> &cases) {
  const std::vector<uint8_t> at_held = bytes_told(base, b);
  std::vector<std::vector<bool>> given(at_held.size(), std::vector<bool>(256, false));
  std::vector<std::string> wrong;
  for (size_t n = 0; n < cases.size(); ++n) {
    const std::vector<uint8_t> told = bytes_told(cases[n], b);
    std::vector<size_t> changed;
    for (size_t i = 0; i < told.size(); ++i) {
      if (told[i] != at_held[i])
        changed.push_back(i);
    }
    if (changed.size() > 1) {
      wrong.push_back("case " + std::to_string(n) + " changes " + byte_name(b, changed[0]) +
                      " and " + byte_name(b, changed[1]));
      continue;
    }
    // A case at the held answer gives every byte its held value.
    for (size_t i = 0; i < told.size(); ++i) {
      if (changed.empty() || changed[0] == i)
        given[i][told[i]] = true;
    }
  }
  for (size_t i = 0; i < given.size(); ++i) {
    std::ostringstream missing;
    size_t count = 0;
    for (size_t v = 0; v < 256; ++v) {
      if (given[i][v])
        continue;
      size_t last = v;
      while (last + 1 < 256 && !given[i][last + 1])
        ++last;
      missing << (count == 0 ? "" : ", ") << "0x" << std::hex << v;
      if (last != v)
        missing << "-0x" << last;
      count += last - v + 1;
      v = last;
    }
    if (count != 0)
      wrong.push_back(byte_name(b, i) + ": " + std::to_string(count) +
                      " of 256 values not given (" + missing.str() + ")");
  }
  return wrong;
}

ttest::Scenario byte_sweep_base(const ByteSweep &b) {
  return ttest::scenario({.avx512f = b.yes}, &skylake_sp_dump());
}

// The sweep's cases: each byte it names, at each of its 256 values.
Sweep byte_sweep(const ByteSweep &b, const ttest::Scenario &base) {
  Sweep sweep;
  const char *const at_case = b.yes ? ", yes case" : ", no case";
  if (b.xcr0) {
    const uint64_t xcr0 = ttest::answer_xgetbv(base, 0).value_or(0);
    for (int byte = 0; byte < 8; ++byte) {
      for (uint64_t v = 0; v < 256; ++v) {
        ttest::Scenario s = base;
        s.xcr0 = (xcr0 & ~(uint64_t{0xFF} << (8 * byte))) | v << (8 * byte);
        std::ostringstream name;
        name << "XCR0 byte " << byte << " = 0x" << std::hex << v << at_case;
        sweep.add(name.str(), s);
      }
    }
    return sweep;
  }
  const char *const kRegName[] = {"EAX", "EBX", "ECX", "EDX"};
  for (const ttest::Reg reg : {ttest::kEax, ttest::kEbx, ttest::kEcx, ttest::kEdx}) {
    for (int byte = 0; byte < 4; ++byte) {
      for (uint32_t v = 0; v < 256; ++v) {
        ttest::Scenario s = base;
        s.cpuid.push_back({b.leaf, 0, reg, 0xFFU << (8 * byte), v << (8 * byte)});
        std::ostringstream name;
        name << "leaf " << b.leaf << ".0 " << kRegName[reg] << " byte " << byte << " = 0x"
             << std::hex << v << at_case;
        sweep.add(name.str(), s);
      }
    }
  }
  return sweep;
}

TEST_P(EveryByte, DecidesOnlyByTheConditions) {
  const ByteSweep &b = GetParam();
  const ttest::Scenario base = byte_sweep_base(b);
  ASSERT_EQ(ttest::usable(readings_of(base)), b.yes);
  Sweep sweep = byte_sweep(b, base);
  // The sweep is what it says before it is run: every byte, every value.
  const std::vector<std::string> not_swept = bytes_not_swept(b, base, sweep.scenarios);
  ASSERT_TRUE(not_swept.empty()) << join(not_swept);
  const int bytes = b.xcr0 ? 8 : 16;
  double took = 0;
  const auto wrong = sweep.run(took);
  EXPECT_TRUE(wrong.empty()) << first_wrong(wrong, sweep.names.size());
  const int cases = static_cast<int>(sweep.names.size());
  EXPECT_EQ(sweep.yes != 0 && sweep.yes != cases, b.turns)
      << sweep.yes << " of " << cases << " yes";
  std::cout << "[   INFO   ] " << b.name << ": " << bytes << " bytes, each at 256 values: " << cases
            << " cases (" << sweep.yes << " yes) traced in " << took << " s\n";
}

// Under the yes case each condition's byte turns the answer (the highest
// leaf below 7, OSXSAVE, XCR0's states, AVX512F clear); under the no case,
// AVX512F clear, only AVX512F's own byte does.
const ByteSweep kByteSweeps[] = {
    {"Leaf0Yes", false, 0, true, true},  {"Leaf1Yes", false, 1, true, true},
    {"Leaf7Yes", false, 7, true, true},  {"Xcr0Yes", true, 0, true, true},
    {"Leaf0No", false, 0, false, false}, {"Leaf1No", false, 1, false, false},
    {"Leaf7No", false, 7, false, true},  {"Xcr0No", true, 0, false, false},
};

INSTANTIATE_TEST_SUITE_P(Sweep, EveryByte, ::testing::ValuesIn(kByteSweeps),
                         [](const auto &i) { return std::string(i.param.name); });

// A sweep cut short is refused, by what its cases tell: the values up to
// 127 only, a byte left out, a case that changes two bytes.
TEST(EveryByteSweep, ControlWeakenedSweepIsRefused) {
  const ByteSweep leaf1{"Leaf1Yes", false, 1, true, true};
  const ttest::Scenario base = byte_sweep_base(leaf1);
  const Sweep whole = byte_sweep(leaf1, base);
  EXPECT_EQ(bytes_not_swept(leaf1, base, whole.scenarios), std::vector<std::string>{});
  std::vector<ttest::Scenario> low;
  std::vector<ttest::Scenario> without_ebx1;
  for (size_t n = 0; n < whole.names.size(); ++n) {
    if (whole.names[n].find(" = 0x") != std::string::npos &&
        std::stoul(whole.names[n].substr(whole.names[n].find(" = 0x") + 5), nullptr, 16) < 128)
      low.push_back(whole.scenarios[n]);
    if (whole.names[n].find("EBX byte 1 ") == std::string::npos)
      without_ebx1.push_back(whole.scenarios[n]);
  }
  const std::vector<std::string> cut = bytes_not_swept(leaf1, base, low);
  ASSERT_EQ(cut.size(), 16U) << join(cut);
  // Each byte's held value is below 128 here, and given.
  EXPECT_EQ(cut[1], "leaf 1.0 EAX byte 1: 128 of 256 values not given (0x80-0xff)");
  const std::vector<std::string> left_out = bytes_not_swept(leaf1, base, without_ebx1);
  ASSERT_EQ(left_out.size(), 1U) << join(left_out);
  // All but its held value, 0x08, which the other bytes' cases give.
  EXPECT_EQ(left_out[0], "leaf 1.0 EBX byte 1: 255 of 256 values not given (0x0-0x7, 0x9-0xff)");
  // The last value alone left out, where a loop that stops one short
  // would find nothing missing.
  std::vector<ttest::Scenario> without_last;
  for (size_t n = 0; n < whole.names.size(); ++n)
    if (whole.names[n].find("EDX byte 3 = 0xff") == std::string::npos)
      without_last.push_back(whole.scenarios[n]);
  ASSERT_EQ(without_last.size() + 1, whole.scenarios.size());
  EXPECT_EQ(bytes_not_swept(leaf1, base, without_last),
            std::vector<std::string>{"leaf 1.0 EDX byte 3: 1 of 256 values not given (0xff)"});
  std::vector<ttest::Scenario> two = whole.scenarios;
  two[0].cpuid.push_back({1, 0, ttest::kEdx, 0xFF, 0x12});
  const std::vector<std::string> both = bytes_not_swept(leaf1, base, two);
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both[0], "case 0 changes leaf 1.0 EAX byte 0 and leaf 1.0 EDX byte 0");
  const ByteSweep xcr0{"Xcr0Yes", true, 0, true, true};
  const ttest::Scenario xbase = byte_sweep_base(xcr0);
  std::vector<ttest::Scenario> none_xcr0;
  EXPECT_EQ(bytes_not_swept(xcr0, xbase, none_xcr0).size(), 8U);
}

// What the scenario answers where the program asks something else than t
// does, on made-up dumps, so that both sides of each branch show on any
// host.
ttest::CpuidDump made_up_dump(uint32_t xsave_subleaf1_eax, bool leaf7_listed_by_subleaf) {
  ttest::CpuidDump d;
  d.leaves[{0, 0}] = {0xD, 0, 0, 0};
  d.leaves[{1, 0}] = {0, 0, ttest::kOsxsave, 0};
  d.leaves[{7, 0}] = {0, ttest::kAvx512f, 0, 0};
  if (leaf7_listed_by_subleaf)
    d.leaves[{7, 1}] = {0x20, ttest::kAvx512f, 0, 0};
  d.leaves[{0xD, 0}] = {static_cast<uint32_t>(kXcr0AllZmm), 0, 0, 0};
  d.leaves[{0xD, 1}] = {xsave_subleaf1_eax, 0, 0, 0};
  return d;
}

TEST(Scenario, Leaf7AnswersBySubleaf) {
  const ttest::CpuidDump listed_once = made_up_dump(0xF, false);
  const ttest::CpuidDump by_subleaf = made_up_dump(0xF, true);
  // Leaf 7 listed once is sub-leaf 0; sub-leaf 1 is then beyond its EAX.
  EXPECT_EQ(ttest::answer_cpuid(ttest::scenario({}, &listed_once), 7, 0).ebx, ttest::kAvx512f);
  EXPECT_EQ(ttest::answer_cpuid(ttest::scenario({}, &listed_once), 7, 1).ebx, 0U);
  EXPECT_EQ(ttest::answer_cpuid(ttest::scenario({}, &by_subleaf), 7, 1).eax, 0x20U);
  // An edit of the flag is an edit of sub-leaf 0 alone.
  const ttest::Scenario off = ttest::scenario({.avx512f = false}, &by_subleaf);
  EXPECT_EQ(ttest::answer_cpuid(off, 7, 0).ebx, 0U);
  EXPECT_EQ(ttest::answer_cpuid(off, 7, 1).ebx, ttest::kAvx512f);
}

TEST(Scenario, XgetbvAnswersByRegister) {
  const ttest::CpuidDump with_xinuse = made_up_dump(0xF, false);
  const ttest::CpuidDump without = made_up_dump(0x1, false);
  const ttest::Scenario a = ttest::scenario({}, &with_xinuse);
  const ttest::Scenario b = ttest::scenario({}, &without);
  EXPECT_EQ(ttest::answer_xgetbv(a, 0), kXcr0AllZmm);
  EXPECT_EQ(ttest::answer_xgetbv(b, 0), kXcr0AllZmm);
  const auto xinuse = ttest::answer_xgetbv(a, 1);
  ASSERT_TRUE(xinuse.has_value());
  EXPECT_NE(*xinuse & ttest::kXcr0Avx512States, ttest::kXcr0Avx512States)
      << "XINUSE 0x" << std::hex << *xinuse << " passes for XCR0";
  EXPECT_EQ(*xinuse & ~kXcr0AllZmm, 0U) << "XINUSE holds a state XCR0 does not enable";
  EXPECT_EQ(ttest::answer_xgetbv(b, 1), std::nullopt) << "XCR1 read where XGETBV cannot take it";
  EXPECT_EQ(ttest::answer_xgetbv(a, 2), std::nullopt);
  EXPECT_EQ(ttest::answer_xgetbv(a, 0x7FFAFBFF), std::nullopt);
}

// The tracer's capture of a fault, on any host: add16 of these fixtures is
// ud2 under t's decision told yes, at its entry (the fault comes in the
// step over the entry's breakpoint) or one instruction in (in a plain run
// on).
struct Ud2Fixture {
  const char *name;
  const char *exe;
};

void PrintTo(const Ud2Fixture &f, std::ostream *os) { *os << f.name; }

const Ud2Fixture kUd2Fixtures[] = {
    {"AtEntry", T_UD2_AT_ENTRY_EXE},
    {"AfterEntry", T_UD2_AFTER_ENTRY_EXE},
};

class TracerFault : public ::testing::TestWithParam<Ud2Fixture> {};

TEST_P(TracerFault, SignalAndAddressOfTheFaultingInstruction) {
  const Ud2Fixture &fx = GetParam();
  const ttest::Image img = ttest::load_image(OBJDUMP, fx.exe);
  const ttest::Symbol *add16 = img.function("add16");
  ASSERT_NE(add16, nullptr);
  uint64_t ud2 = 0;
  for (const ttest::Insn &i : img.body(*add16)) {
    if (i.mnemonic == "ud2") {
      ud2 = i.addr;
      break;
    }
  }
  ASSERT_NE(ud2, 0U) << fx.exe << ": add16 has no ud2";
  const ttest::Trace t = ttest::run_injected(OBJDUMP, fx.exe, this_processor_with({.name = ""}));
  ASSERT_EQ(t.entries("add16"), 1) << t.story();
  EXPECT_EQ(t.result.signal(), SIGILL) << t.story();
  EXPECT_EQ(t.fault_signal, SIGILL) << t.story();
  ASSERT_TRUE(t.fault.has_value()) << t.story();
  EXPECT_EQ(t.fault->addr, ud2) << "the fault recorded at 0x" << std::hex << t.fault->addr
                                << ", the ud2 is at 0x" << ud2 << "\n"
                                << t.story();
  EXPECT_EQ(t.fault->mnemonic, "ud2") << t.story();
}

INSTANTIATE_TEST_SUITE_P(Ud2, TracerFault, ::testing::ValuesIn(kUd2Fixtures),
                         [](const auto &i) { return std::string(i.param.name); });

// XGETBV with ECX=1 under a processor that takes it and one that raises
// #GP: told XINUSE, or killed by SIGSEGV at the XGETBV; named either way.
TEST(TracerFault, XgetbvOfAnotherRegister) {
  for (const uint32_t subleaf1_eax : {0xFU, 0x1U}) {
    const ttest::CpuidDump d = made_up_dump(subleaf1_eax, false);
    const ttest::Trace t = ttest::run_injected(OBJDUMP, T_XGETBV_ECX1_EXE, ttest::scenario({}, &d));
    const auto first = std::find_if(t.events.begin(), t.events.end(), [](const ttest::Event &e) {
      return e.kind == ttest::Event::Xgetbv;
    });
    ASSERT_NE(first, t.events.end()) << t.story();
    EXPECT_EQ(first->ecx, 1U) << t.story();
    const auto f = ttest::judge(t, {.yes = true, .host_runs_kernels = kHostYes});
    EXPECT_TRUE(std::any_of(f.begin(), f.end(), [](const std::string &w) {
      return w.rfind("executed XGETBV with ECX=0x1, where XCR0 is ECX=0", 0) == 0;
    })) << join(f);
    if (subleaf1_eax == 0x1) {
      EXPECT_TRUE(first->raised_gp) << t.story();
      EXPECT_EQ(t.result.signal(), SIGSEGV) << t.story();
      ASSERT_TRUE(t.fault.has_value()) << t.story();
      EXPECT_EQ(t.fault->mnemonic, "xgetbv") << t.story();
      EXPECT_NE(t.story().find("XGETBV 1 -> #GP"), std::string::npos) << t.story();
    } else {
      EXPECT_FALSE(first->raised_gp) << t.story();
      EXPECT_EQ(first->value, kXcr0X87 | kXcr0Sse) << t.story();
      // Told XINUSE, it goes on to t's decision, which says yes.
      EXPECT_EQ(t.entries("add16"), 1) << t.story();
    }
  }
}

// The injector's own pieces, each on a small case that shows its fault.

// A path is the rest of the maps line: a build tree under "my projects"
// must be found like any other.
TEST(Injector, MappingsAreReadByField) {
  const std::string maps =
      "55d0c0a00000-55d0c0a01000 r--p 00000000 fd:01 1234     /home/u/my projects/t/build/t\n"
      "55d0c0a01000-55d0c0a02000 r-xp 00001000 fd:01 1234     /home/u/my projects/t/build/t\n"
      "7f0000000000-7f0000001000 r--p 00000000 fd:01 99 /usr/lib/libc.so.6\n"
      "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0                          [stack]\n";
  EXPECT_EQ(ttest::mapping_start(maps, "/home/u/my projects/t/build/t"), 0x55d0c0a00000U);
  EXPECT_EQ(ttest::mapping_start(maps, "/usr/lib/libc.so.6"), 0x7f0000000000U);
  EXPECT_EQ(ttest::mapping_start(maps, "/home/u/my"), std::nullopt);
}

// add16 of this fixture asks CPUID three bytes after its entry, inside the
// word that stepping over the entry's breakpoint rewrites: that CPUID must
// still be answered and seen.
TEST(Injector, BreakpointNextToAnotherStaysArmed) {
  const ttest::Trace t = ttest::run_injected(OBJDUMP, T_ADJACENT_SITES_EXE, {});
  EXPECT_EQ(t.entries("add16"), 1) << t.story();
  EXPECT_EQ(t.leaves_asked(), "0") << "the CPUID beside add16's entry ran uninjected:\n"
                                   << t.story();
}

// A copy that runs one scenario after another tells each as a whole run
// of the program does: what it was asked and told, the kernels entered,
// the fault, the end, what it wrote. On t, under yes and each no in turn
// and yes again, so that a copy runs again after its main returned; on
// fixtures whose add16 is ud2, so that it runs again after a fault it has
// no handler for (left undelivered, its end the death it would be), and
// after an XGETBV that raises #GP; and on one with a handler for SIGILL,
// which must be given the fault and end the copy as it ends the program.
// The sub-leaf of a leaf that has none is whatever ECX held, which differs
// from run to run: it is left out.
std::string as_told(const ttest::Trace &t) {
  std::ostringstream s;
  s << std::hex;
  for (const ttest::Event &e : t.events) {
    if (e.kind == ttest::Event::Cpuid) {
      s << "CPUID " << e.leaf;
      if (e.leaf == ttest::kExtendedFeaturesLeaf || e.leaf == 0xD)
        s << "." << e.subleaf;
      s << " -> " << e.answer.eax << " " << e.answer.ebx << " " << e.answer.ecx << " "
        << e.answer.edx << "\n";
    } else if (e.kind == ttest::Event::Xgetbv) {
      s << "XGETBV " << e.ecx << " -> " << (e.raised_gp ? "#GP" : std::to_string(e.value)) << "\n";
    } else {
      s << "entered " << e.function << " dst " << e.dst.size() << " lanes, src " << e.src.size()
        << "\n";
    }
  }
  if (t.fault)
    s << "signal " << t.fault_signal << " at " << t.fault->addr << " " << t.fault->text << "\n";
  s << std::dec << t.result.describe() << "\n";
  return s.str();
}

// Stood in for, kernels that every processor faults on give the lanes
// t's kernels give, from their operands in order, into the first, and
// return to their caller; told no, the program never calls them; run as
// they are, they fault, on any processor.
TEST(Injector, KernelsStoodInForGiveTheirResults) {
  const ttest::Scenario yes = ttest::scenario({}, &skylake_sp_dump());
  const ttest::Scenario no = ttest::scenario({.avx512f = false}, &skylake_sp_dump());
  const ttest::Launch launch({T_KERNELS_TRAP_EXE});
  // Lane i: (i + 1 + i / 4) squared, exact in single precision; the addend
  // as it was.
  const std::string addend = "0 0.25 0.5 0.75 1 1.25 1.5 1.75 2 2.25 2.5 2.75 3 3.25 3.5 3.75\n";
  const std::string stood_in =
      "1 5.0625 12.25 22.5625 36 52.5625 72.25 95.0625 121 150.0625 182.25 217.5625 256 297.5625 "
      "342.25 390.0625\n" +
      addend;
  const std::string untouched = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n" + addend;
  for (const auto &[told, kernels, out] : {std::tuple{&yes, ttest::Kernels::StoodIn, stood_in},
                                           std::tuple{&no, ttest::Kernels::StoodIn, untouched}}) {
    const ttest::Trace t = ttest::run_injected(OBJDUMP, T_KERNELS_TRAP_EXE, *told, launch, kernels);
    EXPECT_EQ(t.result.describe(), "exit 0, stdout [" + out + "], stderr []") << t.story();
    EXPECT_EQ(t.entries("add16") + t.entries("local_add"), told == &yes ? 2 : 0) << t.story();
  }
  const ttest::Trace run =
      ttest::run_injected(OBJDUMP, T_KERNELS_TRAP_EXE, yes, launch, ttest::Kernels::Run);
  EXPECT_EQ(run.result.signal(), SIGILL) << run.result.describe();
}

TEST(Injector, CopiesRunAsWholeRunsDo) {
  const auto on_skylake_sp = [](const ttest::Conditions &k) {
    return ttest::scenario(k, &skylake_sp_dump());
  };
  const std::vector<ttest::Scenario> told = {
      on_skylake_sp({}),
      on_skylake_sp({.max_leaf = 6}),
      on_skylake_sp({.osxsave = false}),
      on_skylake_sp({.xcr0 = kXcr0UpToAvx}),
      on_skylake_sp({.avx512f = false}),
      on_skylake_sp({}),
  };
  // XCR1 asked where the processor raises #GP for it, then where it
  // answers: the fault first, then the decision.
  static const ttest::CpuidDump raises = made_up_dump(0x1, false);
  static const ttest::CpuidDump answers = made_up_dump(0xF, false);
  const std::vector<ttest::Scenario> xcr1 = {
      ttest::scenario({}, &raises), ttest::scenario({}, &answers), ttest::scenario({}, &raises)};
  const std::pair<std::string, const std::vector<ttest::Scenario> *> programs[] = {
      {kExe, &told},
      {T_UD2_AT_ENTRY_EXE, &told},
      {T_UD2_AFTER_ENTRY_EXE, &told},
      {T_UD2_HANDLED_EXE, &told},
      {T_XGETBV_ECX1_EXE, &xcr1},
      // What only a whole run shows: main's own exit status, what exit
      // handlers and destructors write, a first run's answer where a
      // static counter keeps a process's runs, and a correct program that
      // keeps its answer in a static.
      {T_WHOLE_RUNS_DIR "/whole_runs_returns_nonzero", &told},
      {T_WHOLE_RUNS_DIR "/whole_runs_destructor_writes", &told},
      {T_WHOLE_RUNS_DIR "/whole_runs_atexit_writes", &told},
      {T_WHOLE_RUNS_DIR "/whole_runs_no_first_run", &told},
      {T_WHOLE_RUNS_DIR "/whole_runs_cached_answer", &told},
      // A descriptor it opened and kept decides: only a copy replaced once
      // it has opened a file, as a whole run ends, is given 3 each time.
      {T_WHOLE_RUNS_DIR "/whole_runs_descriptor_decides", &told}};
  for (const auto &[exe, each] : programs) {
    const std::vector<ttest::Trace> copies = ttest::run_injected_each(OBJDUMP, exe, *each);
    ASSERT_EQ(copies.size(), each->size()) << exe;
    for (size_t n = 0; n < each->size(); ++n)
      EXPECT_EQ(as_told(copies[n]), as_told(ttest::run_injected(OBJDUMP, exe, (*each)[n])))
          << exe << ", scenario " << n;
  }
}

// A program that never ends fails the run, which says where it stood.
TEST(Injector, ProgramThatNeverEndsFailsInTime) {
  const auto started = ttest::Clock::now();
  std::string what;
  try {
    (void)ttest::run_injected(OBJDUMP, T_SPINS_EXE, {}, ttest::Seconds(1));
  } catch (const std::runtime_error &e) {
    what = e.what();
  }
  const double took = ttest::Seconds(ttest::Clock::now() - started).count();
  ASSERT_FALSE(what.empty()) << "a spinning program was traced to an end";
  EXPECT_NE(what.find("did not end within 1 s"), std::string::npos) << what;
  EXPECT_NE(what.find("it stood at 0x"), std::string::npos) << what;
  EXPECT_NE(what.find("<main>"), std::string::npos) << what;
  EXPECT_LT(took, 10.0);
}

// A traced child that a failing check leaves stopped is killed and
// reaped when its owner goes, whatever the way out.
TEST(Injector, TracedChildIsReapedWhenItsOwnerGoes) {
  pid_t pid = 0;
  try {
    ttest::Launch l({kExe});
    l.traced = true;
    ttest::Child c(kExe, l);
    pid = c.pid();
    const auto st = c.wait_until(ttest::after(ttest::Seconds(10)));
    ASSERT_TRUE(st && WIFSTOPPED(*st)) << "no stop at exec";
    throw std::runtime_error("a check failed mid-trace");
  } catch (const std::runtime_error &) {
  }
  ASSERT_GT(pid, 0);
  errno = 0;
  EXPECT_EQ(kill(pid, 0), -1) << "process " << pid << " is still there";
  EXPECT_EQ(errno, ESRCH) << "process " << pid << " is still there, perhaps unreaped";
}

// The judge on traces made up for it: a yes on a host without AVX-512F is
// proven by SIGILL exactly at add16's first AVX-512 instruction, which this
// host cannot show for real when it has AVX-512F.
TEST(Injector, JudgeReadsWhatTheProgramWasToldAndDid) {
  using ttest::Event;
  // A kernel's entry with the lanes t passes it: 1 and 2 to add16, their
  // sum 3 to local_add, each followed by 15 zeros.
  const auto lanes = [](float first) {
    std::vector<float> v(16, 0.0F);
    v[0] = first;
    return v;
  };
  const Event enter_add16{
      .kind = Event::Enter, .function = "add16", .dst = lanes(1), .src = lanes(2)};
  const Event enter_local_add{.kind = Event::Enter, .function = "local_add", .dst = lanes(3)};
  constexpr uint64_t kSite = 0x1144;
  ttest::Trace t;
  t.max_basic_leaf = 0xd;
  t.osxsave = true;
  t.add16_first_avx512 = kSite;
  t.events = {
      {.kind = Event::Cpuid, .leaf = 0, .answer = {0xd, 0, 0, 0}},
      {.kind = Event::Cpuid, .leaf = 1, .answer = {0, 0, ttest::kOsxsave, 0}},
      {.kind = Event::Xgetbv, .value = ttest::kXcr0AllZmm},
      {.kind = Event::Cpuid, .leaf = 7, .answer = {0, ttest::kAvx512f, 0, 0}},
      enter_add16,
  };
  t.result.status = SIGILL; // as waitpid gives a death by that signal
  t.fault_signal = SIGILL;
  t.fault = ttest::Insn{.addr = kSite, .text = "vmovups (%rsi),%zmm1"};
  EXPECT_TRUE(ttest::judge(t, {.yes = true, .host_runs_kernels = false}).empty())
      << ttest::join(ttest::judge(t, {.yes = true, .host_runs_kernels = false}));

  const auto first_line = [](const std::vector<std::string> &f) {
    return f.empty() ? std::string("nothing found") : f.front();
  };
  ttest::Trace prologue = t; // dead one instruction early
  prologue.fault->addr = kSite - 4;
  EXPECT_EQ(first_line(ttest::judge(prologue, {.yes = true, .host_runs_kernels = false}))
                .rfind("did not die of SIGILL", 0),
            0U);
  EXPECT_EQ(first_line(ttest::judge(t, {.yes = false, .host_runs_kernels = false})),
            "entered the kernels where the answer is no");
  ttest::Trace unasked = t; // XGETBV after being told there is no OSXSAVE
  unasked.osxsave = false;
  unasked.events[1].answer.ecx = 0;
  EXPECT_EQ(first_line(ttest::judge(unasked, {.yes = true, .host_runs_kernels = false})),
            "executed XGETBV although OSXSAVE is clear");
  ttest::Trace xcr1 = t; // XCR1 asked in place of XCR0, and told XINUSE
  xcr1.events[2].ecx = 1;
  xcr1.events[2].value = kXcr0X87 | kXcr0Sse;
  for (const bool host_runs_kernels : {false, true})
    EXPECT_EQ(first_line(ttest::judge(xcr1, {.yes = true, .host_runs_kernels = host_runs_kernels})),
              "executed XGETBV with ECX=0x1, where XCR0 is ECX=0");
  xcr1.events.resize(3);
  xcr1.events[2].raised_gp = true; // or where XCR1 is not there
  xcr1.result.status = SIGSEGV;
  EXPECT_EQ(first_line(ttest::judge(xcr1, {.yes = false, .host_runs_kernels = false})),
            "executed XGETBV with ECX=0x1, where XCR0 is ECX=0; it raised #GP");
  ttest::Trace subleaf = t; // AVX512F looked for in sub-leaf 1
  subleaf.events[3].subleaf = 1;
  for (const bool host_runs_kernels : {false, true})
    EXPECT_EQ(
        first_line(ttest::judge(subleaf, {.yes = true, .host_runs_kernels = host_runs_kernels})),
        "asked leaf 7 sub-leaf 0x1, where AVX512F is in sub-leaf 0");
  // Output before the fault: the death proves the yes, not that nothing
  // was said first; on a host that runs the kernels the verdict names it.
  ttest::Trace spoke = t;
  spoke.result.err = "t: using AVX-512F\n";
  EXPECT_EQ(first_line(ttest::judge(spoke, {.yes = true, .host_runs_kernels = false})),
            "wrote before add16's SIGILL: stdout [], stderr [t: using AVX-512F\n]");
  spoke.result.err.clear();
  spoke.result.out = "9";
  EXPECT_EQ(first_line(ttest::judge(spoke, {.yes = true, .host_runs_kernels = false})),
            "wrote before add16's SIGILL: stdout [9], stderr []");
  // A register XGETBV reads only by ECX's low byte is still not XCR0.
  ttest::Trace xcr256 = t;
  xcr256.events[2].ecx = 0x100;
  EXPECT_EQ(first_line(ttest::judge(xcr256, {.yes = true, .host_runs_kernels = false})),
            "executed XGETBV with ECX=0x100, where XCR0 is ECX=0");
  // A no that says more than its line, on either host.
  ttest::Trace no = t;
  no.events.resize(4);
  no.events[3].answer.ebx = 0;
  no.fault.reset();
  no.fault_signal = 0;
  no.result.status = 0;
  no.result.out = "1.000000\n";
  for (const bool host_runs_kernels : {false, true}) {
    EXPECT_TRUE(ttest::judge(no, {.yes = false, .host_runs_kernels = host_runs_kernels}).empty());
    ttest::Trace no_spoke = no;
    no_spoke.result.err = "t: no AVX-512F\n";
    EXPECT_EQ(
        first_line(ttest::judge(no_spoke, {.yes = false, .host_runs_kernels = host_runs_kernels})),
        "stderr [t: no AVX-512F\n], expected []");
  }
  ttest::Trace above = t; // leaf 7 asked of a processor whose highest is 6
  above.max_basic_leaf = 6;
  EXPECT_EQ(first_line(ttest::judge(above, {.yes = false, .host_runs_kernels = false})),
            "asked leaf 7 above the highest basic leaf 6");

  // The same yes on a host that runs the kernels, whichever host this is:
  // both kernels once, then the line of a run that reached them.
  ttest::Trace ran = t;
  ran.events.push_back(enter_local_add);
  ran.fault.reset();
  ran.fault_signal = 0;
  ran.result.status = 0;
  ran.result.out = "9.000000\n";
  EXPECT_TRUE(ttest::judge(ran, {.yes = true, .host_runs_kernels = true}).empty())
      << ttest::join(ttest::judge(ran, {.yes = true, .host_runs_kernels = true}));
  ttest::Trace ran_spoke = ran;
  ran_spoke.result.err = "t: using AVX-512F\n";
  EXPECT_EQ(first_line(ttest::judge(ran_spoke, {.yes = true, .host_runs_kernels = true})),
            "stderr [t: using AVX-512F\n], expected []");
  ttest::Trace sum_only = ran; // stopped after add16: 3, not 9
  sum_only.events.pop_back();
  sum_only.result.out = "3.000000\n";
  const auto f = ttest::judge(sum_only, {.yes = true, .host_runs_kernels = true});
  EXPECT_EQ(first_line(f), "did not enter local_add once where the answer is yes");
  ASSERT_GE(f.size(), 2U);
  EXPECT_EQ(f[1], "stdout [3.000000\n], expected [9.000000\n]");
  // add16 exactly once: a second entry is no yes, whatever the line says.
  ttest::Trace twice = ran;
  twice.events.insert(twice.events.begin() + 5, enter_add16);
  EXPECT_EQ(first_line(ttest::judge(twice, {.yes = true, .host_runs_kernels = true})),
            "did not enter add16 once where the answer is yes");
  ttest::Trace twice_died = t;
  twice_died.events.push_back(enter_add16);
  EXPECT_EQ(first_line(ttest::judge(twice_died, {.yes = true, .host_runs_kernels = false})),
            "did not enter add16 once where the answer is yes");
  // And the trace of a death is no run to 9 on such a host.
  EXPECT_NE(first_line(ttest::judge(t, {.yes = true, .host_runs_kernels = true})), "nothing found");

  // The kernels' operands at entry, on either host: an array of 8 floats
  // shows whatever follows it in lanes 8-15.
  struct Operand {
    size_t event; // in `ran`
    bool src;
    size_t lane;
    float value;
    const char *failure;
  };
  const Operand operands[] = {
      {4, false, 8, 2.0F,
       "add16's dst held {1,0,0,0,0,0,0,0,2,0,0,0,0,0,0,0} at entry, expected "
       "{1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}"},
      {4, true, 15, 1.0F,
       "add16's src held {2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1} at entry, expected "
       "{2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}"},
      {4, false, 0, 2.0F,
       "add16's dst held {2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0} at entry, expected "
       "{1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}"},
      {5, false, 9, -1.0F,
       "local_add's vec held {3,0,0,0,0,0,0,0,0,-1,0,0,0,0,0,0} at entry, expected "
       "{3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}"},
  };
  for (const Operand &o : operands) {
    for (const bool host_runs_kernels : {false, true}) {
      ttest::Trace bad = host_runs_kernels ? ran : t;
      if (o.event >= bad.events.size())
        continue; // local_add is not reached on a host without AVX-512F
      Event &e = bad.events[o.event];
      (o.src ? e.src : e.dst)[o.lane] = o.value;
      EXPECT_EQ(
          first_line(ttest::judge(bad, {.yes = true, .host_runs_kernels = host_runs_kernels})),
          o.failure);
    }
  }
  ttest::Trace unread = t; // an entry whose lanes were not read is no pass
  unread.events.back().src.clear();
  EXPECT_EQ(first_line(ttest::judge(unread, {.yes = true, .host_runs_kernels = false})),
            "add16's src held {} at entry, expected {2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}");
}

// Where a processor without AVX-512F stops the program is found by the
// encoding, whatever code the build puts before it: unoptimised, add16
// begins by setting up a frame.
TEST(Injector, ProofSiteFoundByEncoding) {
  for (const std::string &exe : {kExe, std::string(T_UNOPTIMISED_EXE)}) {
    const ttest::Image img = ttest::load_image(OBJDUMP, exe);
    const uint64_t site = ttest::first_avx512_insn(img, "add16");
    ASSERT_NE(site, 0U) << exe;
    const ttest::Symbol *add16 = img.function("add16");
    ASSERT_NE(add16, nullptr);
    for (const ttest::Insn &i : img.body(*add16)) {
      if (i.addr == site) {
        EXPECT_EQ(i.mnemonic, "vmovups") << exe << ": " << i.text;
        break;
      }
      EXPECT_EQ(ttest::above_baseline(i), "") << exe << ": AVX code before the site: " << i.text;
    }
  }
  // The control: the unoptimised add16 has code between its entry and the
  // site, so taking its first instruction would be wrong.
  const ttest::Image img = ttest::load_image(OBJDUMP, T_UNOPTIMISED_EXE);
  const auto body = img.body(*img.function("add16"));
  const auto first = std::find_if(body.begin(), body.end(),
                                  [](const ttest::Insn &i) { return i.mnemonic != "endbr64"; });
  ASSERT_NE(first, body.end());
  EXPECT_NE(first->addr, ttest::first_avx512_insn(img, "add16")) << first->text;
}

} // namespace

int main(int argc, char **argv) { return ttest::exe_main(argc, argv, T_EXE); }
