/*
 * Decides from CPUID and XCR0 whether AVX-512F can run here, and separately looks a flag up in the
 * kernel's own list in /proc/cpuinfo.
 */
#include "cpu_features.h"

#include <cpuid.h>

#include <fstream>
#include <sstream>

namespace ttest {

Regs cpuid(uint32_t leaf, uint32_t subleaf) {
  Regs r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint64_t xgetbv0() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

bool avx512f_usable() {
  if (cpuid(0, 0).eax < kExtendedFeaturesLeaf)
    return false;
  // Has to come before xgetbv0(): with OSXSAVE clear, XGETBV itself faults.
  if ((cpuid(1, 0).ecx & kOsxsave) == 0)
    return false;
  if ((xgetbv0() & kXcr0Avx512States) != kXcr0Avx512States)
    return false;
  return (cpuid(kExtendedFeaturesLeaf, 0).ebx & kAvx512f) != 0;
}

bool cpuinfo_has(const std::string &flag) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0)
      continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w) {
      // Whole words are compared, so avx does not match avx2.
      if (w == flag)
        return true;
    }
    // The first processor's list settles it; later processors are not read.
    return false;
  }
  return false;
}

} // namespace ttest
