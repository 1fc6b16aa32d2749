// main for a test program that judges an executable given on its command
// line as --exe PATH: the shipped program, or a deliberately broken build
// that the same tests must fail. Nothing in the environment can retarget it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ttest {

// The executable under test; set before GoogleTest makes any test case.
inline std::string &exe_under_test() {
  static std::string exe;
  return exe;
}

// `fallback` is the executable when --exe is not given; with none, --exe is
// required, except for listing the tests, which needs no program.
inline int exe_main(int argc, char **argv, const char *fallback) {
  std::vector<char *> rest;
  bool listing = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exe") == 0 && i + 1 < argc)
      exe_under_test() = argv[++i];
    else
      rest.push_back(argv[i]);
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  }
  if (exe_under_test().empty() && fallback != nullptr)
    exe_under_test() = fallback;
  if (exe_under_test().empty() && !listing) {
    (void)std::fprintf(stderr, "usage: %s --exe PATH [GoogleTest options]\n", argv[0]);
    return 2;
  }
  int n = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  ::testing::InitGoogleTest(&n, rest.data());
  return RUN_ALL_TESTS();
}

} // namespace ttest
