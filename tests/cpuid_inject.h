// Runs an executable under ptrace and answers the CPUID and XGETBV
// instructions in its own code (start-up and the runtime's feature
// detection included) with this processor's real answers altered as a
// scenario says. It also counts entries into the two kernels.
#pragma once

#include "run_process.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ttest {

enum Reg { kEax, kEbx, kEcx, kEdx };

struct CpuidEdit {
  uint32_t leaf;
  uint32_t subleaf;
  Reg reg;
  uint32_t clear; // bits cleared first
  uint32_t set;   // then these set
};

struct Scenario {
  std::vector<CpuidEdit> cpuid;
  uint64_t xcr0_clear = 0;
  uint64_t xcr0_set = 0;
};

struct Trace {
  Result result;
  int cpuid_sites = 0;  // CPUID instructions found in the executable
  int xgetbv_sites = 0; // XGETBV instructions found
  int cpuid_executed = 0;
  int xgetbv_executed = 0;
  std::vector<uint32_t> leaves; // CPUID leaves asked, in order
  int add16_entries = 0;
  int local_add_entries = 0;
  // The program entered add16 on a processor that cannot run it, and was
  // stopped there instead of being left to die of SIGILL.
  bool stopped_in_kernel = false;
};

// `may_run_kernels` false stops the tracee at the first kernel entry.
// Throws std::runtime_error when tracing fails.
Trace run_injected(const std::string &objdump, const std::string &exe, const Scenario &scenario,
                   bool may_run_kernels);

} // namespace ttest
