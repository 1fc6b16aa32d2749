// Runs an executable under ptrace and answers the CPUID and XGETBV
// instructions in its own code with a scenario's answers: this processor's
// or a real processor's dump, altered as the scenario says. The trace
// records what the program was told and what it did, and one function
// judges it against the verdict the program had to reach.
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

// One thing the traced program was told or did, in order.
struct Event {
  enum Kind { Cpuid, Xgetbv, Enter } kind = Cpuid;
  uint32_t leaf = 0;      // Cpuid: what was asked
  uint32_t subleaf = 0;   //   (ECX as the program left it)
  Regs answer{};          //   and what it was told
  uint32_t ecx = 0;       // Xgetbv: the register asked
  uint64_t value = 0;     //   and its value as told
  std::string function{}; // Enter: the kernel entered
};

struct Trace {
  Result result;
  int cpuid_sites = 0;  // CPUID instructions found in the executable
  int xgetbv_sites = 0; // XGETBV instructions found
  std::vector<Event> events;
  // The instruction at which the program took SIGILL, SIGSEGV or SIGBUS.
  std::optional<Insn> fault;
  int fault_signal = 0;
  // What the scenario says, whether or not the program asked.
  uint32_t max_basic_leaf = 0;
  bool osxsave = false;
  // add16's first AVX-512 instruction: where a processor without AVX-512F
  // stops the program. 0 when add16 has none.
  uint64_t add16_first_avx512 = 0;

  [[nodiscard]] std::string leaves_asked() const; // as "0,1,7"
  [[nodiscard]] int xgetbv_executed() const;
  [[nodiscard]] int entries(const std::string &kernel) const;
  // Every event, one a line, then the end: for failure messages.
  [[nodiscard]] std::string story() const;
};

// Throws std::runtime_error when tracing fails, and when the program has
// not ended `timeout` after it started, saying where it stood then.
Trace run_injected(const std::string &objdump, const std::string &exe, const Scenario &scenario,
                   Seconds timeout = Seconds(20));

// What a traced run is judged against.
struct Verdict {
  bool yes;               // the decision the program had to reach
  bool host_runs_kernels; // whether this host can run what a yes leads to
};

// Everything wrong with a traced run: empty when it behaved.
std::vector<std::string> judge(const Trace &t, Verdict v);

// Where the mapping of `path` at file offset 0 starts, read from the text
// of a /proc/PID/maps file; the path may hold spaces.
std::optional<uint64_t> mapping_start(const std::string &maps, const std::string &path);

// The first instruction of a function that needs AVX-512, found by its
// EVEX encoding; 0 when there is none.
uint64_t first_avx512_insn(const Image &img, const std::string &function);

} // namespace ttest
