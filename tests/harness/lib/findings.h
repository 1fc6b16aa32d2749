// Checks that return what they found, so that a negative control can
// assert a finding where a test asserts none.
#pragma once

#include <string>
#include <vector>

namespace ttest {

// One finding a line, indented under the failure message.
inline std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines)
    s += "  " + l + "\n";
  return s;
}

} // namespace ttest
