// t's two kernels as t ships them: this file is built with t's own options,
// so the kernel tests call the same machine code. local_add is private to
// t.cpp; the wrapper is the tests' only way in, and t carries no hook.
#include "t_kernels.h"

#define main t_main
#include "../../t.cpp" // NOLINT(bugprone-suspicious-include)
#undef main

void t_local_add(float *vec) { local_add(vec); }

extern "C" const bool t_kernels_need_avx512f = true;
