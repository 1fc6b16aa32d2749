// Runs an executable under ptrace and answers the CPUID and XGETBV
// instructions in its own code with a scenario's answers (scenario.h). The
// trace records what the program was told and what it did, for the judge
// (trace_judge.h).
#pragma once

#include "cpu_features.h"
#include "disasm.h"
#include "run_process.h"
#include "scenario.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ttest {

// One thing the traced program was told or did, in order.
struct Event {
  enum Kind { Cpuid, Xgetbv, Enter } kind = Cpuid;
  uint32_t leaf = 0;        // Cpuid: what was asked
  uint32_t subleaf = 0;     //   (ECX as the program left it)
  Regs answer{};            //   and what it was told
  uint32_t ecx = 0;         // Xgetbv: the register asked
  uint64_t value = 0;       //   and its value as told,
  bool raised_gp = false;   //   or #GP, delivered as SIGSEGV, in its place
  std::string function{};   // Enter: the kernel entered,
  std::vector<float> dst{}; //   the 16 lanes at its first operand (rdi)
  std::vector<float> src{}; //   and, for add16, at its second (rsi)
};

struct Trace {
  Result result;
  int cpuid_sites = 0;  // CPUID instructions found in the executable
  int xgetbv_sites = 0; // XGETBV instructions found
  std::vector<Event> events;
  // The instruction at which the program took SIGILL, SIGSEGV or SIGBUS,
  // or the #GP of an XGETBV.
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
// `out` is the form the program's standard output takes, as for run().
Trace run_injected(const std::string &objdump, const std::string &exe, const Scenario &scenario,
                   Seconds timeout = Seconds(20), Output out = Output::Capture);

// How a traced program's two kernels run: as they are, on this processor;
// or stood in for by the tracer, which gives each the result it has on a
// processor with AVX-512F and returns from it, so that a program told yes
// runs to its end on any processor, every instruction of it its own but
// the kernels'.
enum class Kernels { Run, StoodIn };

// The same, the program started as `launch` says (its arguments, its
// environment, each standard stream in its form, its deadline), and its
// Result collected as run() collects it: what it changed of its streams,
// what it left running. A job (Launch::job) cannot be traced: its program
// is a stand-in shell's child. Throws as run_injected does.
Trace run_injected(const std::string &objdump, const std::string &exe, const Scenario &scenario,
                   const Launch &launch, Kernels kernels);

// Each scenario in turn, in one start of the program: it is stopped at
// main's entry, and each scenario runs in a copy of it made there, as a
// whole run: from main's entry to its exit_group (or exit), held at its
// entry, so that exit handlers, destructors and the streams' flush have
// run, its status that exit's; or to a fault it has no handler for, which
// is not delivered, its end the death by that signal it would be. The copy
// is then put back as it stood at main's entry, its registers, its break
// and every writable byte (data, bss, heap, stacks, the C library's), the
// mappings made since unmapped, the memory read back and held to the
// start's byte for byte; a copy that asked the kernel for anything a
// rewind does not put back (a signal's handler, a descriptor, a process),
// whose mappings of its start changed, or that ended otherwise, is
// replaced by a new one. The copies run under a filter (seccomp) that
// stops them at every system call but those that change nothing kept, and
// write, one after another, to the program's own standard output and
// error. A sweep of thousands of scenarios costs one exec and dynamic
// link, and a few stops a scenario. `timeout` is each scenario's.
std::vector<Trace> run_injected_each(const std::string &objdump, const std::string &exe,
                                     const std::vector<Scenario> &scenarios,
                                     Seconds timeout = Seconds(20));

// Where the mapping of `path` at file offset 0 starts, read from the text
// of a /proc/PID/maps file; the path may hold spaces.
std::optional<uint64_t> mapping_start(const std::string &maps, const std::string &path);

// The first instruction of a function that needs AVX-512, found by its
// EVEX encoding; 0 when there is none.
uint64_t first_avx512_insn(const Image &img, const std::string &function);

} // namespace ttest
