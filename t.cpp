// Prints 9.000000 when this processor and operating system can execute
// AVX-512F (the two 512-bit kernels ran), 1.000000 when they cannot.
// Everything outside add16 and local_add is built for the x86-64 baseline,
// so the same executable starts on every x86-64 processor.
#include <cpuid.h>
#include <immintrin.h>

// The C library's own headers, by the names every C library ships: the
// static t is built against musl's, which the C++ library's <cstdio> and
// <cstdint> are not written for.
#include <stdint.h> // NOLINT(modernize-deprecated-headers)
#include <stdio.h>  // NOLINT(modernize-deprecated-headers)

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

// Leaves above the highest basic leaf are undefined: some processors repeat
// their highest leaf there, which can show a stray AVX512F bit.
constexpr unsigned kExtendedFeaturesLeaf = 7;
// The processor may have AVX-512F while the operating system does not save
// its registers on a context switch; then the first EVEX instruction faults.
// XCR0 says which register states the OS saves: SSE, AVX, the opmask
// registers, the upper halves of zmm0-15 and all of zmm16-31.
constexpr uint64_t kXcr0Sse = 1U << 1;
constexpr uint64_t kXcr0Avx = 1U << 2;
constexpr uint64_t kXcr0Opmask = 1U << 5;
constexpr uint64_t kXcr0ZmmHi256 = 1U << 6;
constexpr uint64_t kXcr0Hi16Zmm = 1U << 7;
constexpr uint64_t kXcr0Avx512States =
    kXcr0Sse | kXcr0Avx | kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm;

// Asked of the processor itself, whatever its vendor.
static bool avx512f_usable() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  if (eax < kExtendedFeaturesLeaf)
    return false;
  __cpuid(1, eax, ebx, ecx, edx);
  // Without OSXSAVE the OS has not enabled XGETBV, which would fault.
  if ((ecx & bit_OSXSAVE) == 0)
    return false;
  unsigned xcr0_lo = 0;
  unsigned xcr0_hi = 0;
  // By mnemonic, not the builtin, so that no function needs an XSAVE target.
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  const uint64_t xcr0 = (static_cast<uint64_t>(xcr0_hi) << 32) | xcr0_lo;
  if ((xcr0 & kXcr0Avx512States) != kXcr0Avx512States)
    return false;
  __cpuid_count(kExtendedFeaturesLeaf, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX512F) != 0;
}

int main() {
  float acc[16] = {1.0F};
  const float addend[16] = {2.0F};

  if (avx512f_usable()) {
    add16(acc, addend);
    local_add(acc);
  }

  // A line that never reached its destination must not look like an answer.
  // fflush(nullptr) and perror make the same check and message as
  // fflush(stdout) and strerror, with fewer symbols for the dynamic linker
  // to bind at start-up, which is most of what a run costs.
  if (printf("%f\n", static_cast<double>(acc[0])) < 0 || fflush(nullptr) != 0) {
    perror("t: write error");
    return 1;
  }
  return 0;
}
