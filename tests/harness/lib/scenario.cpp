#include "scenario.h"

#include "x86_bits.h"

#include <cstring>
#include <stdexcept>

namespace ttest {

namespace {

uint32_t &reg_of(Regs &r, Reg which) {
  switch (which) {
  case kEax:
    return r.eax;
  case kEbx:
    return r.ebx;
  case kEcx:
    return r.ecx;
  default:
    return r.edx;
  }
}

constexpr uint32_t kXsaveLeaf = 0xD;
// CPUID.(0xD,1):EAX: XGETBV with ECX=1 reads XINUSE.
constexpr uint32_t kXgetbvEcx1 = 1U << 2;

// What the base says before any edit. A dump that lists a leaf once gives
// that line for every sub-leaf, which is right for leaves without them but
// not for the two whose sub-leaves mean something else each.
Regs base_answer(const Scenario &s, uint32_t leaf, uint32_t subleaf) {
  if (s.base == nullptr)
    return cpuid(leaf, subleaf);
  if ((leaf == kExtendedFeaturesLeaf || leaf == kXsaveLeaf) && subleaf != 0) {
    const auto it = s.base->leaves.find({leaf, subleaf});
    return it != s.base->leaves.end() ? it->second : Regs{};
  }
  return s.base->answer(leaf, subleaf);
}

uint64_t xcr0_of(const Scenario &s) {
  if (s.xcr0)
    return *s.xcr0;
  // Where nothing can say, the full AVX-512 set is the answer most likely
  // to mislead a program that should not have asked.
  if (s.base != nullptr) {
    const Regs d = s.base->answer(kXsaveLeaf, 0);
    const uint64_t listed = (static_cast<uint64_t>(d.edx) << 32) | d.eax;
    return listed != 0 ? listed : kXcr0AllZmm;
  }
  return (cpuid(1, 0).ecx & kOsxsave) != 0 ? xgetbv0() : kXcr0AllZmm;
}

} // namespace

Scenario scenario(const Conditions &c, const CpuidDump *base) {
  Scenario s;
  s.base = base;
  if (c.max_leaf)
    s.cpuid.push_back({0, 0, kEax, ~0U, *c.max_leaf});
  if (c.vendor) {
    if (c.vendor->size() != 12)
      throw std::invalid_argument("a vendor string has 12 characters: [" + *c.vendor + "]");
    uint32_t words[3];
    std::memcpy(words, c.vendor->data(), sizeof words);
    // CPUID.0 spells it out in EBX, EDX, ECX.
    s.cpuid.push_back({0, 0, kEbx, ~0U, words[0]});
    s.cpuid.push_back({0, 0, kEdx, ~0U, words[1]});
    s.cpuid.push_back({0, 0, kEcx, ~0U, words[2]});
  }
  if (c.osxsave)
    s.cpuid.push_back({1, 0, kEcx, kOsxsave, *c.osxsave ? kOsxsave : 0});
  if (c.avx512f)
    s.cpuid.push_back({kExtendedFeaturesLeaf, 0, kEbx, kAvx512f, *c.avx512f ? kAvx512f : 0});
  s.xcr0 = c.xcr0;
  return s;
}

// Answers are computed from the base and the scenario alone, whatever the
// program asked before: a leaf above the reported maximum still gets an
// answer, so a program that ignored the maximum would be caught.
Regs answer_cpuid(const Scenario &s, uint32_t leaf, uint32_t subleaf) {
  Regs r = base_answer(s, leaf, subleaf);
  for (const CpuidEdit &e : s.cpuid) {
    if (e.leaf == leaf &&
        (e.subleaf == subleaf || e.subleaf == kEverySubleaf || leaf == 0 || leaf == 1)) {
      uint32_t &v = reg_of(r, e.reg);
      v = (v & ~e.clear) | e.set;
    }
  }
  return r;
}

std::optional<uint64_t> answer_xgetbv(const Scenario &s, uint32_t ecx) {
  if (ecx == 0)
    return xcr0_of(s);
  // XINUSE marks the states not in their initial configuration. A program
  // that has run only its start-up code has touched x87 and SSE state at
  // most; any answer that cannot hold AVX-512's states would do, this one
  // is also what a processor gives.
  if (ecx == 1 && (answer_cpuid(s, kXsaveLeaf, 1).eax & kXgetbvEcx1) != 0)
    return xcr0_of(s) & (kXcr0X87 | kXcr0Sse);
  return std::nullopt;
}

} // namespace ttest
