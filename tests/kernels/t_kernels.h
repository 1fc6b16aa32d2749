// The kernels under test: t's own (t_kernels.cpp) or the negative
// control's stand-ins (fixtures/broken_kernels.cpp).
#pragma once

extern "C" {
void add16(float *dst, const float *src);
void t_local_add(float *vec);
// Whether these kernels need AVX-512F to run: t's do, the stand-ins do not.
extern const bool t_kernels_need_avx512f;
}
