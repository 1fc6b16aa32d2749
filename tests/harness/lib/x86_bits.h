// The processor's bits that the tests read and alter, named once.
#pragma once

#include <cstdint>

namespace ttest {

constexpr uint32_t kExtendedFeaturesLeaf = 7;
constexpr uint32_t kOsxsave = 1U << 27; // CPUID.1:ECX
constexpr uint32_t kAvx512f = 1U << 16; // CPUID.(7,0):EBX

// XCR0: the register states the operating system saves.
constexpr uint64_t kXcr0X87 = 1U << 0;
constexpr uint64_t kXcr0Sse = 1U << 1;
constexpr uint64_t kXcr0Avx = 1U << 2;
constexpr uint64_t kXcr0Opmask = 1U << 5;
constexpr uint64_t kXcr0ZmmHi256 = 1U << 6;
constexpr uint64_t kXcr0Hi16Zmm = 1U << 7;
constexpr uint64_t kXcr0Pkru = 1U << 9;
constexpr uint64_t kXcr0TileCfg = 1U << 17;
constexpr uint64_t kXcr0TileData = 1U << 18;

// What AVX-512F needs enabled, and what an OS that enables it usually has.
constexpr uint64_t kXcr0Avx512States =
    kXcr0Sse | kXcr0Avx | kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm;
constexpr uint64_t kXcr0AllZmm = kXcr0X87 | kXcr0Avx512States;
// An OS that saves x87, SSE and AVX but none of the AVX-512 state.
constexpr uint64_t kXcr0UpToAvx = kXcr0X87 | kXcr0Sse | kXcr0Avx;

} // namespace ttest
