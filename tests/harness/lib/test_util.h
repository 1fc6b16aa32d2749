// Small pieces that several test programs share.
#pragma once

#include <ostream>
#include <string>

namespace ttest {

// The whole file as bytes; empty when it cannot be read.
std::string slurp(const std::string &path);

// An executable that parameterised tests run over, named in their names.
struct Build {
  const char *name;
  const char *path;
};

void PrintTo(const Build &b, std::ostream *os);

// Every group of every match of PATTERN in TEXT, in order, each followed
// by a space: one string that a table of expected facts can compare.
std::string matches(const std::string &text, const std::string &pattern);

} // namespace ttest
