// cpu_probe: prints this processor's raw readings on one line, as the
// guests' init reports them, so that a test can decide what t must print
// on a processor it only reaches through an emulator.
#include "cpu_features.h"

#include <cstdio>

int main() {
  (void)std::printf("%s\n", ttest::format(ttest::read_here()).c_str());
  return 0;
}
