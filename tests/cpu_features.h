// The test suite's own reading of the processor, independent of the
// compiler runtime that the program under test relies on.
#pragma once

#include <cstdint>
#include <string>

namespace ttest {

struct Regs {
  uint32_t eax, ebx, ecx, edx;
};

Regs cpuid(uint32_t leaf, uint32_t subleaf);
// XCR0; only valid when CPUID.1:ECX.OSXSAVE is set.
uint64_t xgetbv0();

constexpr uint32_t kOsxsave = 1U << 27; // CPUID.1:ECX
constexpr uint32_t kAvx512f = 1U << 16; // CPUID.(7,0):EBX
constexpr uint64_t kZmmStates = 0xE6;   // XCR0: SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM

// Whether AVX-512F instructions may run here, from CPUID and XCR0.
bool avx512f_usable();
// Whether the kernel lists the flag for the first processor in /proc/cpuinfo.
bool cpuinfo_has(const std::string &flag);

} // namespace ttest
