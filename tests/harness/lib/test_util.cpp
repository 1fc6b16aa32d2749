#include "test_util.h"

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

} // namespace ttest
