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
  Regs r = s.base != nullptr ? s.base->answer(leaf, subleaf) : cpuid(leaf, subleaf);
  for (const CpuidEdit &e : s.cpuid) {
    if (e.leaf == leaf && (e.subleaf == subleaf || leaf == 0 || leaf == 1)) {
      uint32_t &v = reg_of(r, e.reg);
      v = (v & ~e.clear) | e.set;
    }
  }
  return r;
}

uint64_t answer_xgetbv(const Scenario &s, uint32_t ecx) {
  if (s.xcr0)
    return *s.xcr0;
  // Where nothing can say, the full AVX-512 set is the answer most likely
  // to mislead a program that should not have asked.
  if (s.base != nullptr) {
    const Regs d = s.base->answer(0xD, 0);
    const uint64_t listed = (static_cast<uint64_t>(d.edx) << 32) | d.eax;
    return listed != 0 ? listed : kXcr0AllZmm;
  }
  const bool real = (cpuid(1, 0).ecx & kOsxsave) != 0;
  return real && ecx == 0 ? xgetbv0() : kXcr0AllZmm;
}

} // namespace ttest
