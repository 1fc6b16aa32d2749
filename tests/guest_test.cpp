// The shipped executable, and the kernel tests, on emulated processors with
// and without AVX-512F, each under a real Linux kernel booted for the run:
// the yes path runs for real whatever the host is, and "the OS leaves the
// AVX-512 state off" is what a kernel really did, not an injected answer.
#include "run_process.h"
#include "x86_bits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one program did in the guest.
struct GuestRun {
  std::string status; // "exit N" or "signal N"
  std::string out;
  std::string err;
};

// What the guest reported over its serial port.
struct Report {
  std::string cpu; // the @@cpu line's fields
  std::map<std::string, std::string> cpu_field;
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
  if (nl + 1 + len + 1 > s.size())
    return false;
  into = s.substr(nl + 1, len);
  at = nl + 1 + len + 1;
  return true;
}

Report parse(const std::string &serial) {
  Report r;
  std::istringstream lines(serial.substr(0, serial.find("\n@@init\n")));
  std::string l;
  while (std::getline(lines, l)) {
    if (l.find("x86/fpu:") != std::string::npos || l.find("Clearing CPUID") != std::string::npos)
      r.xstate_log.push_back(l);
  }
  size_t at = serial.find("\n@@init\n");
  if (at == std::string::npos)
    return r;
  at += 8;
  std::string current;
  while (at < serial.size()) {
    const size_t nl = serial.find('\n', at);
    const std::string line = serial.substr(at, nl == std::string::npos ? nl : nl - at);
    if (line.rfind("@@cpu ", 0) == 0) {
      r.cpu = line.substr(6);
      std::istringstream f(r.cpu);
      std::string kv;
      while (f >> kv)
        r.cpu_field[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    } else if (line.rfind("@@run ", 0) == 0) {
      current = line.substr(6);
      r.runs[current] = {};
    } else if (line.rfind("@@status ", 0) == 0) {
      r.runs[current].status = line.substr(9);
    } else if (line.rfind("@@stdout ", 0) == 0) {
      if (!read_stream(serial, at, "stdout", r.runs[current].out) ||
          !read_stream(serial, at, "stderr", r.runs[current].err))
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

// The guest's own reading, decided as the program must decide it.
bool guest_says_yes(const Report &r) {
  const auto num = [&](const char *k) {
    const auto it = r.cpu_field.find(k);
    return it == r.cpu_field.end() ? 0ULL : std::stoull(it->second, nullptr, 0);
  };
  return num("max_leaf") >= ttest::kExtendedFeaturesLeaf && num("osxsave") == 1 &&
         (num("xcr0") & ttest::kXcr0Avx512States) == ttest::kXcr0Avx512States &&
         num("avx512f") == 1;
}

// Programs a boot can run, by the name its result is reported under.
enum Program { kT, kKernelTest, kBrokenKernels, kUnguarded };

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
     .programs = {kT, kKernelTest, kBrokenKernels}},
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
     .programs = {kT, kUnguarded}},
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
  switch (p) {
  case kT:
    return T_EXE;
  case kKernelTest:
    return T_KERNEL_TEST_EXE;
  case kBrokenKernels:
    return T_KERNEL_TEST_BROKEN_EXE;
  default:
    return T_UNGUARDED_EXE;
  }
}

const char *const kRunName[] = {"t", "kernel_test", "kernel_test_broken", "unguarded"};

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

TEST_P(Guest, Boot) {
  const Boot &b = GetParam();
  const std::string work = std::string(T_GUEST_WORK) + "/" + b.name;
  const std::string runlist = std::string(T_GUEST_WORK) + "/" + b.name + ".runlist";
  {
    std::ofstream rl(runlist);
    for (const Program p : b.programs) {
      rl << kRunName[p] << " /bin/" << basename_of(program_path(p));
      if (p == kBrokenKernels)
        rl << " --gtest_filter=*NegativeSquaredIsPositive*:*FourPast64*";
      rl << "\n";
    }
  }
  const std::string kargs = std::string("clearcpuid=aperfmperf,xsavec,xsaves") + b.hide +
                            " tsc_early_khz=" + std::to_string(kIps / 1000) +
                            " cryptomgr.notests " + b.kargs;
  std::vector<std::string> argv{T_GUEST_BOOT, work,  T_GUEST_KERNEL,  T_GUEST_INIT,
                                b.model,      kargs, T_GUEST_TIMEOUT, runlist};
  for (const Program p : b.programs)
    argv.push_back(program_path(p));
  const ttest::Result boot = ttest::run(T_GUEST_BOOT, ttest::Launch(argv));
  const std::string serial = slurp(work + "/serial.txt");
  const Report r = parse(serial);
  if (!r.done) {
    const size_t tail = serial.size() > 3000 ? serial.size() - 3000 : 0;
    FAIL() << b.name << ": the guest did not finish (" << boot.describe() << "; boot exit 3 is a "
           << "timeout after " << T_GUEST_TIMEOUT
           << " s, 5 a kernel panic); the console's last lines:\n"
           << serial.substr(tail) << "\nemulator log: " << work << "/bochs.log";
  }

  std::cout << "[   INFO   ] " << b.name << " (" << b.model << "): guest reads " << r.cpu
            << "; t printed " << (r.runs.contains("t") ? r.runs.at("t").out : "nothing\n");
  for (const std::string &l : r.xstate_log)
    std::cout << "[   INFO   ]   kernel: " << l << "\n";

  // The expectation comes from the guest's own reading, not from t.
  ASSERT_EQ(guest_says_yes(r), b.yes) << "this boot was meant to " << (b.yes ? "" : "not ")
                                      << "give usable AVX-512F; the guest reads " << r.cpu;
  for (const Program p : b.programs) {
    const std::string name = kRunName[p];
    ASSERT_EQ(r.runs.count(name), 1U) << name << " was not run";
    const GuestRun &run = r.runs.at(name);
    const std::string seen =
        name + ": " + run.status + ", stdout [" + run.out + "], stderr [" + run.err + "]";
    switch (p) {
    case kT:
      EXPECT_EQ(run.status, "exit 0") << seen;
      EXPECT_EQ(run.out, b.yes ? "9.000000\n" : "1.000000\n") << seen;
      EXPECT_EQ(run.err, "") << seen;
      break;
    case kKernelTest: {
      EXPECT_EQ(run.status, "exit 0") << seen;
      const std::string all = std::to_string(kernel_test_count());
      EXPECT_NE(run.out.find("[  PASSED  ] " + all + " tests."), std::string::npos)
          << "not all " << all << " kernel tests passed:\n"
          << seen;
      EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << seen;
      const size_t summary = run.out.find("[==========]", run.out.find("[==========]") + 1);
      std::cout << "[   INFO   ]   kernel tests in the guest: "
                << run.out.substr(summary, run.out.find('\n', run.out.find("PASSED")) - summary)
                << "\n";
      break;
    }
    case kBrokenKernels:
      // Negative control: the stand-ins must fail in the guest too.
      EXPECT_EQ(run.status, "exit 1") << seen;
      EXPECT_NE(run.out.find("[  FAILED  ] Values/KernelSpecial.Lane/NegativeSquaredIsPositive"),
                std::string::npos)
          << seen;
      EXPECT_NE(run.out.find("outside both operands was written"), std::string::npos) << seen;
      break;
    case kUnguarded:
      // Negative control: kernels run without asking fault here.
      EXPECT_EQ(run.status, "signal " + std::to_string(SIGILL)) << seen;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Emulated, Guest, ::testing::ValuesIn(kBoots),
                         [](const ::testing::TestParamInfo<Boot> &i) { return i.param.name; });

// The guest's report is read exactly: a frame cut short is not a result.
TEST(GuestReport, FramesAreReadExactly) {
  const std::string whole = "noise\n@@init\n@@cpu max_leaf=0x16 osxsave=1 xcr0=0xe7 avx512f=1\n"
                            "@@run t\n@@status exit 0\n@@stdout 9\n9.000000\n\n@@stderr 0\n\n"
                            "@@done\n";
  const Report r = parse(whole);
  EXPECT_TRUE(r.done);
  EXPECT_TRUE(guest_says_yes(r));
  EXPECT_EQ(r.runs.at("t").out, "9.000000\n");
  EXPECT_EQ(r.runs.at("t").status, "exit 0");
  const Report cut = parse(whole.substr(0, whole.find("@@stderr") + 4));
  EXPECT_FALSE(cut.done);
  const Report no_zmm = parse("@@init\n@@cpu max_leaf=0x16 osxsave=1 xcr0=0x7 avx512f=1\n@@done\n");
  EXPECT_FALSE(guest_says_yes(no_zmm));
}

} // namespace
