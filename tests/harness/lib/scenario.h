// What a traced program is to be told: CPUID answers from this processor or
// a dump, edited, and an XCR0; and the one place that turns the conditions
// the decision depends on into such edits.
#pragma once

#include "cpuid_dump.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ttest {

enum Reg { kEax, kEbx, kEcx, kEdx };

// A CpuidEdit of this sub-leaf applies to every sub-leaf of its leaf, so
// that a program asking one it should not finds the same answers there.
constexpr uint32_t kEverySubleaf = ~0U;

struct CpuidEdit {
  uint32_t leaf;
  uint32_t subleaf; // or kEverySubleaf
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

// The answers a scenario gives, computed from the base and the scenario
// alone. Leaves 7 and 0xD answer by sub-leaf: a sub-leaf other than 0 that
// a dump does not list reads as zeros, as one beyond the processor's last.
Regs answer_cpuid(const Scenario &s, uint32_t leaf, uint32_t subleaf);
// The register XGETBV reads for this ECX: XCR0 for 0; for 1, where
// CPUID.(0xD,1):EAX says XGETBV takes it, XINUSE as a program fresh from
// exec has it (x87 and SSE state at most, never the vector states that
// XCR0 must hold for AVX-512); nullopt where the processor raises #GP.
std::optional<uint64_t> answer_xgetbv(const Scenario &s, uint32_t ecx);

} // namespace ttest
