// Real processors' CPUID answers, read from their text dumps.
#pragma once

#include "cpu_features.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace ttest {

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

} // namespace ttest
