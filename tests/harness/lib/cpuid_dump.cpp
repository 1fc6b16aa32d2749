/*
 * Loads a CPUID text dump into a map keyed by leaf and sub-leaf and looks answers up in it. Lines
 * that do not match the expected form are skipped, and a dump without leaf 0 is refused, since the
 * highest basic leaf is read from there.
 */
#include "cpuid_dump.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace ttest {

uint32_t CpuidDump::max_basic_leaf() const { return answer(0, 0).eax; }

Regs CpuidDump::answer(uint32_t leaf, uint32_t subleaf) const {
  const auto it = leaves.find({leaf, subleaf});
  if (it != leaves.end())
    return it->second;
  // A leaf without sub-leaves ignores ECX, which the caller may not have
  // set: the dump lists such a leaf as sub-leaf 0 alone.
  const auto first = leaves.find({leaf, 0});
  // The next key in order shows whether the leaf has more sub-leaves: with (4,0) and (4,1) listed,
  // asking (4,9) gives zeros, while (1,5) gets (1,0) when that stands alone.
  const auto next = leaves.upper_bound({leaf, 0});
  const bool single = first != leaves.end() && (next == leaves.end() || next->first.first != leaf);
  return single ? first->second : Regs{};
}

CpuidDump read_cpuid_dump(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  static const std::regex line(
      R"(^CPUID ([0-9A-Fa-f]{8}): ([0-9A-Fa-f]{8})-([0-9A-Fa-f]{8})-([0-9A-Fa-f]{8})-([0-9A-Fa-f]{8})(.*)$)");
  static const std::regex subleaf_mark(R"(\[SL ([0-9A-Fa-f]+)\])");
  CpuidDump d;
  std::string l;
  // The first line is taken as the heading whatever it holds, so it is never parsed as an answer.
  std::getline(in, d.source);
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_match(l, m, line))
      continue;
    const auto hex = [&](int i) { return static_cast<uint32_t>(std::stoul(m[i], nullptr, 16)); };
    const uint32_t leaf = hex(1);
    const std::string rest = m[6];
    std::smatch sl;
    uint32_t subleaf = 0;
    if (std::regex_search(rest, sl, subleaf_mark))
      subleaf = static_cast<uint32_t>(std::stoul(sl[1], nullptr, 16));
    else if (d.leaves.count({leaf, 0}) != 0)
      continue; // an unmarked later sub-leaf: its number is unknown
    d.leaves[{leaf, subleaf}] = Regs{hex(2), hex(3), hex(4), hex(5)};
  }
  if (d.leaves.count({0, 0}) == 0)
    throw std::runtime_error(path + " has no CPUID leaf 0");
  return d;
}

} // namespace ttest
