// Reads the built executables' machine code: nothing above the x86-64
// baseline outside the two kernels (start-up included), processor
// identification only in the program's own decision, each kernel exactly
// one 512-bit load, operation and store, and the kernels linked and called
// as the program intends.
#include "baseline_isa.h"
#include "disasm.h"
#include "exe_main.h"
#include "findings.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ttest::join;

const std::string kObjdump = OBJDUMP;

struct Kernel {
  const char *name;
  const char *op;
};
const Kernel kKernels[] = {{"add16", "vaddps"}, {"local_add", "vmulps"}};

// The program's decision, wherever the optimiser left it. It executes
// XGETBV only after CPUID.1 has reported OSXSAVE, which the injection tests
// prove.
bool in_decision(const std::string &fn) { return fn == "main" || fn == "avx512f_usable"; }

bool in_kernel(const ttest::Image &img, uint64_t addr) {
  return std::any_of(std::begin(kKernels), std::end(kKernels), [&](const Kernel &k) {
    const ttest::Symbol *s = img.function(k.name);
    return s != nullptr && addr >= s->addr && addr < s->addr + s->size;
  });
}

std::string where(const ttest::Insn &i) {
  std::ostringstream s;
  s << std::hex << std::showbase << i.addr << " <" << i.function << ">: " << i.text;
  return s.str();
}

std::vector<std::string> baseline_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  for (const ttest::Insn &i : img.code) {
    if (in_kernel(img, i.addr))
      continue;
    const std::string why = ttest::above_baseline(i);
    if (why.empty())
      continue;
    if (i.mnemonic == "xgetbv" && in_decision(i.function))
      continue;
    found.push_back(where(i) + " -- " + why);
  }
  return found;
}

// CPUID and XGETBV anywhere else would be identification that the tests of
// the decision do not judge: a runtime's initialiser in start-up code, say.
std::vector<std::string> identification_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  int cpuid = 0;
  int xgetbv = 0;
  for (const ttest::Insn &i : img.code) {
    if (i.mnemonic != "cpuid" && i.mnemonic != "xgetbv")
      continue;
    if (!in_decision(i.function))
      found.push_back(where(i) + " -- outside the program's decision");
    ++(i.mnemonic == "cpuid" ? cpuid : xgetbv);
  }
  for (const char *runtime : {"__cpu_indicator_init", "__cpu_model"}) {
    const bool present = std::any_of(img.symbols.begin(), img.symbols.end(),
                                     [&](const ttest::Symbol &s) { return s.name == runtime; });
    if (present)
      found.push_back(std::string(runtime) + " is linked in");
  }
  if (cpuid == 0 || xgetbv == 0)
    found.emplace_back("the decision has no CPUID or no XGETBV");
  return found;
}

std::vector<std::string> kernel_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  for (const Kernel &k : kKernels) {
    const ttest::Symbol *s = img.function(k.name);
    if (s == nullptr) {
      found.push_back(std::string(k.name) + ": no such function");
      continue;
    }
    std::vector<ttest::Insn> body = img.body(*s);
    if (!body.empty() && body.front().mnemonic == "endbr64")
      body.erase(body.begin());
    const std::string mem = R"(-?(0x[0-9a-f]+)?\(%r\w+\))";
    const std::regex shape[] = {
        std::regex(R"(vmovups\s+)" + mem + R"(,%zmm\d+)"),
        std::regex(std::string(k.op) + R"(\s+()" + mem + R"(|%zmm\d+),%zmm\d+,%zmm\d+)"),
        std::regex(R"(vmovups\s+%zmm\d+,)" + mem),
        std::regex(R"(vzeroupper\s*)"),
        std::regex(R"(ret\s*)"),
    };
    bool ok = body.size() == std::size(shape);
    for (size_t n = 0; ok && n < body.size(); ++n)
      ok = std::regex_match(body[n].text, shape[n]);
    if (!ok) {
      std::string listing = std::string(k.name) + " is not load, " + k.op +
                            ", store, vzeroupper, ret on zmm registers:";
      for (const ttest::Insn &i : body)
        listing += "\n    " + i.text;
      found.push_back(listing);
    }
  }
  return found;
}

std::vector<std::string> linkage_findings(const ttest::Image &img) {
  std::vector<std::string> found;
  const ttest::Symbol *add16 = img.function("add16");
  if (add16 == nullptr || add16->name != "add16" || add16->binding != 'g')
    found.emplace_back("add16 is not a global function under its plain name");
  const ttest::Symbol *local = img.function("local_add");
  if (local == nullptr || local->binding != 'l')
    found.emplace_back("local_add is not a local function");
  const ttest::Symbol *main_fn = img.function("main");
  if (main_fn == nullptr) {
    found.emplace_back("no main");
    return found;
  }
  std::set<uint64_t> called;
  static const std::regex call(R"(call\s+([0-9a-f]+) <.*)");
  for (const ttest::Insn &i : img.body(*main_fn)) {
    std::smatch m;
    if (std::regex_match(i.text, m, call))
      called.insert(std::stoull(m[1], nullptr, 16));
  }
  for (const ttest::Symbol *k : {add16, local}) {
    if (k != nullptr && !called.contains(k->addr))
      found.push_back("main does not call " + k->demangled);
  }
  return found;
}

using ttest::Build;

class Shipped : public ::testing::TestWithParam<Build> {
protected:
  ttest::Image img = ttest::load_image(kObjdump, GetParam().path);
};

TEST_P(Shipped, NothingAboveBaselineOutsideKernels) {
  const auto found = baseline_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
  std::set<std::string> functions;
  for (const ttest::Insn &i : img.code)
    functions.insert(i.function);
  std::cout << "[   INFO   ] " << GetParam().name << ": " << img.code.size() << " instructions in "
            << functions.size() << " symbols decoded\n";
}

TEST_P(Shipped, IdentificationOnlyInTheDecision) {
  const auto found = identification_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, KernelsAreOne512BitOperationEach) {
  const auto found = kernel_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

TEST_P(Shipped, KernelLinkageAndCalls) {
  const auto found = linkage_findings(img);
  EXPECT_TRUE(found.empty()) << join(found);
}

// t_envflags is t built after -march=native -mavx2 -mpopcnt, as an
// environment's CXXFLAGS would put them: the project's flags must still win.
INSTANTIATE_TEST_SUITE_P(Builds, Shipped,
                         ::testing::Values(Build{"t", ttest::exe_under_test().c_str()},
                                           Build{"t_envflags", T_ENVFLAGS_EXE}),
                         [](const ::testing::TestParamInfo<Build> &i) { return i.param.name; });

// The kernel tests call the very code t ships: the same bytes, function
// for function (the kernels reference nothing outside themselves, so no
// relocation can tell two copies apart).
std::vector<std::string> kernel_copy_findings(const ttest::Image &shipped,
                                              const ttest::Image &copy) {
  std::vector<std::string> found;
  for (const Kernel &k : kKernels) {
    const ttest::Symbol *a = shipped.function(k.name);
    const ttest::Symbol *b = copy.function(k.name);
    if (a == nullptr || b == nullptr) {
      found.push_back(std::string(k.name) + ": missing from one of the two");
      continue;
    }
    const auto bytes = [](const std::vector<ttest::Insn> &body) {
      std::string s;
      for (const ttest::Insn &i : body)
        s += i.text + "\n";
      std::vector<uint8_t> b;
      for (const ttest::Insn &i : body)
        b.insert(b.end(), i.bytes.begin(), i.bytes.end());
      return std::pair{b, s};
    };
    const auto [abytes, atext] = bytes(shipped.body(*a));
    const auto [bbytes, btext] = bytes(copy.body(*b));
    if (abytes != bbytes) {
      std::string f = std::string(k.name) + " differs; shipped:\n";
      f += atext;
      f += "tested:\n";
      f += btext;
      found.push_back(f);
    }
  }
  return found;
}

TEST(KernelTests, RunTheShippedKernels) {
  const auto found = kernel_copy_findings(ttest::load_image(kObjdump, ttest::exe_under_test()),
                                          ttest::load_image(kObjdump, T_KERNEL_TEST_EXE));
  EXPECT_TRUE(found.empty()) << join(found);
}

// Negative controls: the check must reject these.
TEST(Control, KernelsBuiltWithOtherOptionsDiffer) {
  // Without -fcf-protection add16 loses its endbr64 (local_add, called
  // only directly, has none to lose).
  const auto found = kernel_copy_findings(ttest::load_image(kObjdump, ttest::exe_under_test()),
                                          ttest::load_image(kObjdump, T_UNHARDENED_EXE));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().rfind("add16 differs", 0), 0U) << join(found);
}

TEST(Control, WholeFileBuiltForAvx2IsRejected) {
  const auto found = baseline_findings(ttest::load_image(kObjdump, T_AVX2_EXE));
  bool in_main = false;
  for (const std::string &f : found)
    in_main |= f.find("<main>") != std::string::npos && f.find("VEX") != std::string::npos;
  EXPECT_TRUE(in_main) << "expected VEX code in main, found:\n" << join(found);
}

// The compiler runtime's feature record is filled by CPUID and XGETBV in
// start-up code.
TEST(Control, RuntimeFeatureRecordIsRejected) {
  const auto found = identification_findings(ttest::load_image(kObjdump, T_RUNTIME_RECORD_EXE));
  const auto seen = [&](const char *what) {
    return std::any_of(found.begin(), found.end(),
                       [&](const std::string &f) { return f.find(what) != std::string::npos; });
  };
  EXPECT_TRUE(seen("<__cpu_indicator_init") || seen("<get_available_features"))
      << "expected CPUID in the runtime's initialiser, found:\n"
      << join(found);
  EXPECT_TRUE(seen("__cpu_model is linked in")) << join(found);
}

// A loop over lanes that may alias needs a run-time overlap test and a
// scalar fallback, so add16 written that way cannot pass. (The squaring loop
// has a single operand, and the optimiser may well make it one vmulps.)
TEST(Control, LoopKernelsAreRejected) {
  const auto found = kernel_findings(ttest::load_image(kObjdump, T_LOOP_EXE));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().rfind("add16 ", 0), 0U) << join(found);
}

TEST(Control, BaselineRulesRejectKnownExtensions) {
  // One encoding from each family the rules name, as a compiler would emit it.
  struct Sample {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  const Sample samples[] = {
      {"vpxor (VEX)", {0xC5, 0xF9, 0xEF, 0xC0}},
      {"vaddps zmm (EVEX)", {0x62, 0xF1, 0x7C, 0x48, 0x58, 0xC1}},
      {"pshufb (0F38)", {0x66, 0x0F, 0x38, 0x00, 0xC1}},
      {"roundss (0F3A)", {0x66, 0x0F, 0x3A, 0x0A, 0xC1, 0x00}},
      {"popcnt", {0xF3, 0x0F, 0xB8, 0xC0}},
      {"lzcnt", {0xF3, 0x48, 0x0F, 0xBD, 0xC0}},
      {"tzcnt", {0xF3, 0x0F, 0xBC, 0xC0}},
      {"haddps (SSE3)", {0xF2, 0x0F, 0x7C, 0xC1}},
      {"movddup (SSE3)", {0xF2, 0x0F, 0x12, 0xC1}},
      {"fisttp (SSE3)", {0xDF, 0x0C, 0x24}},
      {"cmpxchg16b", {0x48, 0x0F, 0xC7, 0x0F}},
      {"sahf", {0x9E}},
      {"rdrand", {0x0F, 0xC7, 0xF0}},
      {"xgetbv", {0x0F, 0x01, 0xD0}},
      {"xsave", {0x0F, 0xAE, 0x20}},
      {"prefetchw", {0x0F, 0x0D, 0x08}},
      {"rdfsbase", {0xF3, 0x48, 0x0F, 0xAE, 0xC0}},
  };
  for (const Sample &s : samples) {
    ttest::Insn i;
    i.bytes = s.bytes;
    EXPECT_NE(ttest::above_baseline(i), "") << s.what;
  }
  const Sample baseline[] = {
      {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}},
      {"cvtss2sd", {0xF3, 0x0F, 0x5A, 0xC0}},
      {"movups", {0x0F, 0x11, 0x44, 0x24, 0x10}},
      {"bsr", {0x0F, 0xBD, 0xC0}},
      {"cmpxchg8b", {0x0F, 0xC7, 0x0F}},
      {"cpuid", {0x0F, 0xA2}},
      {"nopw", {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}},
      {"mfence", {0x0F, 0xAE, 0xF0}},
      {"pop r/m (8F /0)", {0x8F, 0x00}},
  };
  for (const Sample &s : baseline) {
    ttest::Insn i;
    i.bytes = s.bytes;
    EXPECT_EQ(ttest::above_baseline(i), "") << s.what;
  }
}

} // namespace

int main(int argc, char **argv) { return ttest::exe_main(argc, argv, T_EXE); }
