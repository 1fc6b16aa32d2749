// cpuid_inject: run an executable with altered CPUID/XGETBV answers.
//   cpuid_inject [--max-leaf N] [--osxsave 0|1] [--xcr0 V] [--avx512f 0|1] EXE
// Unset options leave the real answer. Prints the program's output, then a
// summary of what was intercepted on standard error.
#include "cpu_features.h"
#include "cpuid_inject.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

int usage() {
  (void)std::fputs(
      "usage: cpuid_inject [--max-leaf N] [--osxsave 0|1] [--xcr0 V] [--avx512f 0|1] EXE\n",
      stderr);
  return 2;
}

// Only the text "1" sets the bit; with any other value the edit clears it.
uint32_t bit_edit(const std::string &v, uint32_t bit) { return v == "1" ? bit : 0; }

} // namespace

int main(int argc, char **argv) {
  // Edits are stored in command-line order and applied in that order, so a repeated option's last
  // value wins.
  ttest::Scenario s;
  std::string exe;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // An argument without leading dashes is the executable; if several are given, the last is run.
    if (opt.rfind("--", 0) != 0) {
      exe = opt;
      continue;
    }
    if (i + 1 >= argc)
      return usage();
    // The next argument is taken as the value even when it starts with dashes. Numbers are parsed
    // with base 0, so 0x10 is 16, 16 is 16 and 010 is 8.
    const std::string v = argv[++i];
    if (opt == "--max-leaf")
      s.cpuid.push_back({0, 0, ttest::kEax, ~0U, static_cast<uint32_t>(std::stoul(v, nullptr, 0))});
    else if (opt == "--osxsave")
      s.cpuid.push_back({1, 0, ttest::kEcx, ttest::kOsxsave, bit_edit(v, ttest::kOsxsave)});
    else if (opt == "--avx512f")
      s.cpuid.push_back({7, 0, ttest::kEbx, ttest::kAvx512f, bit_edit(v, ttest::kAvx512f)});
    else if (opt == "--xcr0") {
      s.xcr0_clear = ~uint64_t{0};
      s.xcr0_set = std::stoull(v, nullptr, 0);
    } else
      return usage();
  }
  if (exe.empty())
    return usage();
  try {
    const ttest::Trace t = ttest::run_injected(OBJDUMP, exe, s, ttest::avx512f_usable());
    (void)std::fputs(t.result.out.c_str(), stdout);
    (void)std::fputs(t.result.err.c_str(), stderr);
    (void)std::fprintf(
        stderr,
        "cpuid_inject: %d CPUID sites, %d XGETBV sites; executed %d CPUID, %d XGETBV; "
        "entered add16 %d, local_add %d%s; %s\n",
        t.cpuid_sites, t.xgetbv_sites, t.cpuid_executed, t.xgetbv_executed, t.add16_entries,
        t.local_add_entries, t.stopped_in_kernel ? " (stopped: no AVX-512F here)" : "",
        t.result.describe().c_str());
    // The program's own exit status is passed on, and a death by signal becomes 1. A program that
    // exits 2 therefore looks the same by status as a usage or tracing error.
    return t.result.exited() ? t.result.exit_code() : 1;
  } catch (const std::exception &e) {
    (void)std::fprintf(stderr, "cpuid_inject: %s\n", e.what());
    // Failures to load, start or trace the executable arrive here as exceptions.
    return 2;
  }
}
