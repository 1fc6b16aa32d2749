// The test suite's own reading of a processor, independent of the program
// under test: raw CPUID and XCR0 values, and the one test-side verdict on
// them, used for this host, for the booted guests and for every emulated
// model alike.
#pragma once

#include "x86_bits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ttest {

struct Regs {
  uint32_t eax, ebx, ecx, edx;
};

Regs cpuid(uint32_t leaf, uint32_t subleaf);
// XCR0; faults unless CPUID.1:ECX.OSXSAVE is set.
uint64_t xgetbv0();

// What AVX-512F's usability depends on, as the processor gave it.
struct Readings {
  uint32_t max_leaf = 0;        // CPUID.0:EAX
  uint32_t leaf1_ecx = 0;       // CPUID.1:ECX
  std::optional<uint64_t> xcr0; // read only where OSXSAVE allows it
  uint32_t leaf7_ebx = 0;       // CPUID.(7,0):EBX, read even above max_leaf
};

Readings read_here();
// Whether AVX-512F instructions may run on a processor that reads so.
bool usable(const Readings &r);
// "max_leaf=0x16 leaf1_ecx=0x... xcr0=0xe7 leaf7_ebx=0x...", xcr0=- when
// it was not read; parse_readings gives nullopt for anything else.
std::string format(const Readings &r);
std::optional<Readings> parse_readings(const std::string &line);

// The operating system's own view of the same question.
struct KernelView {
  bool cpuinfo_avx512f = false; // the flag in /proc/cpuinfo
  // The register states the kernel supports for user space
  // (arch_prctl ARCH_GET_XCOMP_SUPP); nullopt where the kernel predates it.
  std::optional<uint64_t> xcomp_supp;
};

KernelView kernel_view_here();
std::string format(const KernelView &k);
std::optional<KernelView> parse_kernel_view(const std::string &line);
// Where the readings and the kernel's view disagree, each naming both sides.
std::vector<std::string> disagreements(const Readings &r, const KernelView &k);

// usable(read_here()).
bool avx512f_usable();

// The line t must print on a processor whose verdict is `usable`.
std::string t_line(bool usable);

} // namespace ttest
