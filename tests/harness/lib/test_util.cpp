/*
 * Helpers that read a file whole, print a build by its name and flatten regex captures into one
 * string.
 */
#include "test_util.h"

#include <regex>

#include <fstream>
#include <sstream>

namespace ttest {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void PrintTo(const Build &b, std::ostream *os) { *os << b.name; }

// A group that took no part in its match adds just the space.
std::string matches(const std::string &text, const std::string &pattern) {
  std::string found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    for (size_t g = 1; g < it->size(); ++g)
      found += (*it)[g].str() + " ";
  return found;
}

} // namespace ttest
