// The test suite's own reading of the processor, independent of the
// compiler runtime that the program under test relies on.
#pragma once

#include "x86_bits.h"

#include <cstdint>
#include <string>

namespace ttest {

struct Regs {
  uint32_t eax, ebx, ecx, edx;
};

Regs cpuid(uint32_t leaf, uint32_t subleaf);
// XCR0; only valid when CPUID.1:ECX.OSXSAVE is set.
uint64_t xgetbv0();

// Whether AVX-512F instructions may run here, from CPUID and XCR0.
bool avx512f_usable();
// Whether the kernel lists the flag for the first processor in /proc/cpuinfo.
bool cpuinfo_has(const std::string &flag);

} // namespace ttest
