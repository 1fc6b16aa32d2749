// Prints 9.000000 when this processor and operating system can execute
// AVX-512F (the two 512-bit kernels ran), 1.000000 when they cannot.
// Everything outside add16 and local_add is built for the x86-64 baseline,
// so the same executable starts on every x86-64 processor.
#include <immintrin.h>

#include <cstdio>

// Only these two functions carry AVX-512F code. noinline keeps them out of
// main, which must stay baseline and run on processors that would fault on
// the first EVEX instruction.
extern "C" __attribute__((target("avx512f"), noinline)) void add16(float *dst, const float *src) {
  const __m512 sum = _mm512_add_ps(_mm512_loadu_ps(dst), _mm512_loadu_ps(src));
  _mm512_storeu_ps(dst, sum);
}

// Squares each lane; the name is historical.
static __attribute__((target("avx512f"), noinline)) void local_add(float *vec) {
  const __m512 v = _mm512_loadu_ps(vec);
  _mm512_storeu_ps(vec, _mm512_mul_ps(v, v));
}

int main() {
  float acc[16] = {1.0F};
  const float addend[16] = {2.0F};

  // The compiler runtime's start-up constructor has already filled the
  // feature record; it answers yes only when CPUID reports AVX512F and XCR0
  // shows the OS saves the SSE, AVX, opmask and both upper ZMM states. It
  // fills the record for Intel and AMD processors only: elsewhere the answer
  // is a safe no.
  if (__builtin_cpu_supports("avx512f")) {
    add16(acc, addend);
    local_add(acc);
  }

  // A line that never reached its destination must not look like an answer.
  // fflush(nullptr) and perror make the same check and message as
  // fflush(stdout) and strerror, with fewer symbols for the dynamic linker
  // to bind at start-up, which is most of what a run costs.
  if (std::printf("%f\n", static_cast<double>(acc[0])) < 0 || std::fflush(nullptr) != 0) {
    std::perror("t: write error");
    return 1;
  }
  return 0;
}
