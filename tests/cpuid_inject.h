// Runs an executable under ptrace and answers the CPUID and XGETBV
// instructions in its own code with a scenario's answers: this processor's
// or a real processor's dump, altered as the scenario says. It also counts
// entries into the two kernels and records where the program faulted.
#pragma once

#include "cpu_features.h"
#include "disasm.h"
#include "run_process.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ttest {

enum Reg { kEax, kEbx, kEcx, kEdx };

// A real processor's CPUID answers as its text dump gives them: lines
// "CPUID LLLLLLLL: EAX-EBX-ECX-EDX [SL nn] ...", where a leaf's first line
// without a sub-leaf mark is sub-leaf 0 and later unmarked ones are dropped.
struct CpuidDump {
  std::string source; // the comment line that heads the file
  std::map<std::pair<uint32_t, uint32_t>, Regs> leaves;

  [[nodiscard]] uint32_t max_basic_leaf() const;
  // Zeros where the dump has nothing; a leaf listed without sub-leaves
  // answers whatever the sub-leaf asked.
  [[nodiscard]] Regs answer(uint32_t leaf, uint32_t subleaf) const;
};

// Throws std::runtime_error when the file cannot be read or parsed.
CpuidDump read_cpuid_dump(const std::string &path);

struct CpuidEdit {
  uint32_t leaf;
  uint32_t subleaf;
  Reg reg;
  uint32_t clear; // bits cleared first
  uint32_t set;   // then these set
};

struct Scenario {
  // Answers before the edits: this dump's, or this processor's when null.
  const CpuidDump *base = nullptr;
  std::vector<CpuidEdit> cpuid;
  // XCR0 as the OS of the scenario set it. Unset: this processor's with no
  // dump; with one, every state the processor lists in leaf 0xD.0.
  std::optional<uint64_t> xcr0{};
};

// The conditions the decision depends on; each one set overrides the base.
struct Conditions {
  std::optional<uint32_t> max_leaf{};
  std::optional<bool> osxsave{};
  std::optional<uint64_t> xcr0{};
  std::optional<bool> avx512f{};
  std::optional<std::string> vendor{}; // the 12 characters of CPUID.0
};

// The one place that turns conditions into CPUID edits.
Scenario scenario(const Conditions &c, const CpuidDump *base = nullptr);

struct Trace {
  Result result;
  int cpuid_sites = 0;  // CPUID instructions found in the executable
  int xgetbv_sites = 0; // XGETBV instructions found
  int xgetbv_executed = 0;
  std::vector<uint32_t> leaves; // CPUID leaves asked, in order
  int add16_entries = 0;
  int local_add_entries = 0;
  // The instruction at which the program took SIGILL, SIGSEGV or SIGBUS.
  std::optional<Insn> fault;
  int fault_signal = 0;

  // The leaves asked, as "0,1,7".
  [[nodiscard]] std::string leaves_asked() const;
};

// Throws std::runtime_error when tracing fails.
Trace run_injected(const std::string &objdump, const std::string &exe, const Scenario &scenario);

} // namespace ttest
