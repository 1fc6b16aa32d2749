// The one judgement on a traced run: what the program was told, what it
// asked and did, against the decision it had to reach.
#pragma once

#include "cpuid_inject.h"

#include <string>
#include <vector>

namespace ttest {

// What a traced run is judged against.
struct TraceExpectation {
  bool yes;               // the decision the program had to reach
  bool host_runs_kernels; // whether this host can run what a yes leads to
};

// Everything wrong with a traced run: empty when it behaved.
std::vector<std::string> judge(const Trace &t, TraceExpectation v);

} // namespace ttest
