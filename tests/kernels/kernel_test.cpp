// The two kernels called directly, against scalar binary32 arithmetic:
// t's own, built with t's options (t_kernels.cpp). The negative control
// links the same tests with broken stand-ins that run on any processor, to
// show these tests catch faults.
#include "cpu_features.h"
#include "t_kernels.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

namespace {

constexpr size_t kLanes = 16;
constexpr size_t kBytes = kLanes * sizeof(float);
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMinSub = std::numeric_limits<float>::denorm_min();
constexpr float kMaxF = std::numeric_limits<float>::max();

uint32_t bits(float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float from_bits(uint32_t u) {
  float f = 0;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// IEEE 754 leaves the payload of a NaN result open, and which operand's NaN
// the hardware passes on depends on operand order the compiler may swap, so
// any NaN matches any NaN; every other result must match to the bit.
// The failure names the lane, the value wanted and the value got, so that
// a negative control can ask for exactly the fault it plants.
::testing::AssertionResult same_binary32(float got, float want, size_t lane) {
  if (std::isnan(got) && std::isnan(want))
    return ::testing::AssertionSuccess();
  if (bits(got) == bits(want))
    return ::testing::AssertionSuccess();
  // One stream: AssertionResult does not keep manipulators between parts.
  std::ostringstream m;
  m << "lane " << lane << ": want " << std::hexfloat << want << " (0x" << std::hex << bits(want)
    << "), got " << std::hexfloat << got << " (0x" << std::hex << bits(got) << ")";
  return ::testing::AssertionFailure() << m.str();
}

class Kernels : public ::testing::Test {
protected:
  void SetUp() override {
    if (t_kernels_need_avx512f && !ttest::avx512f_usable())
      GTEST_SKIP() << "AVX-512F is not usable on this machine (CPUID/XCR0 say no), so the "
                      "kernels cannot run here; guest_test runs these tests on emulated "
                      "AVX-512 processors";
  }
};

TEST_F(Kernels, ReferenceComputation) {
  float acc[kLanes] = {1.0F};
  const float addend[kLanes] = {2.0F};
  add16(acc, addend);
  EXPECT_EQ(acc[0], 3.0F);
  for (size_t i = 1; i < kLanes; ++i)
    EXPECT_EQ(bits(acc[i]), 0U) << "lane " << i;
  t_local_add(acc);
  EXPECT_EQ(acc[0], 9.0F);
  for (size_t i = 1; i < kLanes; ++i)
    EXPECT_EQ(bits(acc[i]), 0U) << "lane " << i;
}

// Operands placed at float offsets inside a page-aligned arena filled with a
// guard pattern: the kernels must not care about alignment, must not write
// outside the 64 bytes of dst, and must leave src as it was.
struct Placement {
  const char *name;
  size_t dst; // in floats from the start of the arena
  size_t src;
};

void PrintTo(const Placement &p, std::ostream *os) { *os << p.name; }

class KernelPlacement : public Kernels, public ::testing::WithParamInterface<Placement> {};

TEST_P(KernelPlacement, UnalignedAndWithinBounds) {
  constexpr size_t kPageFloats = 4096 / sizeof(float);
  constexpr unsigned char kGuard = 0xA5;
  const Placement p = GetParam();
  alignas(4096) static float arena[3 * kPageFloats];
  std::memset(arena, kGuard, sizeof arena);
  float d[kLanes];
  float s[kLanes];
  for (size_t i = 0; i < kLanes; ++i) {
    d[i] = static_cast<float>(i) + 0.5F;
    s[i] = static_cast<float>(i) * -0.25F;
  }
  std::memcpy(arena + p.dst, d, kBytes);
  std::memcpy(arena + p.src, s, kBytes);

  add16(arena + p.dst, arena + p.src);
  t_local_add(arena + p.dst);

  for (size_t i = 0; i < kLanes; ++i) {
    const float sum = d[i] + s[i];
    EXPECT_TRUE(same_binary32(arena[p.dst + i], sum * sum, i));
  }
  for (size_t i = 0; i < kLanes; ++i)
    EXPECT_EQ(bits(arena[p.src + i]), bits(s[i])) << "src lane " << i << " was written";
  const auto *bytes = reinterpret_cast<const unsigned char *>(arena);
  for (size_t b = 0; b < sizeof arena; ++b) {
    const size_t f = b / sizeof(float);
    const bool in_dst = f >= p.dst && f < p.dst + kLanes;
    const bool in_src = f >= p.src && f < p.src + kLanes;
    if (!in_dst && !in_src) {
      ASSERT_EQ(bytes[b], kGuard) << "byte " << b << " outside both operands was written";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, KernelPlacement,
    ::testing::Values(Placement{.name = "Aligned", .dst = 16, .src = 64},
                      // lane 0 four bytes past a 64-byte boundary
                      Placement{.name = "FourPast64", .dst = 16 + 1, .src = 64 + 1},
                      Placement{.name = "OddOffsets", .dst = 16 + 15, .src = 128 + 9},
                      Placement{.name = "StraddlePage", .dst = 1024 - 7, .src = 2048 - 1}),
    [](const ::testing::TestParamInfo<Placement> &i) { return i.param.name; });

TEST_F(Kernels, SamePointerForBothOperandsDoubles) {
  float v[kLanes];
  for (size_t i = 0; i < kLanes; ++i)
    v[i] = static_cast<float>(i) - 7.25F;
  float want[kLanes];
  for (size_t i = 0; i < kLanes; ++i)
    want[i] = v[i] * 2.0F;
  add16(v, v);
  for (size_t i = 0; i < kLanes; ++i)
    EXPECT_TRUE(same_binary32(v[i], want[i], i));
}

// One lane of interest (lane 3) between ordinary neighbours, so a special
// value that leaked into another lane shows up too.
enum Op { kAdd, kSquare }; // add16(a, b) or local_add(a)

struct Special {
  const char *name;
  Op op;
  float a;
  float b = 0;
  float want;
};

void PrintTo(const Special &s, std::ostream *os) { *os << s.name; }

class KernelSpecial : public Kernels, public ::testing::WithParamInterface<Special> {};

TEST_P(KernelSpecial, Lane) {
  const Special c = GetParam();
  constexpr size_t kLane = 3;
  float a[kLanes];
  float b[kLanes];
  for (size_t i = 0; i < kLanes; ++i) {
    a[i] = 1.5F;
    b[i] = 0.25F;
  }
  a[kLane] = c.a;
  b[kLane] = c.b;
  if (c.op == kSquare)
    t_local_add(a);
  else
    add16(a, b);
  EXPECT_TRUE(same_binary32(a[kLane], c.want, kLane));
  const float neighbour = c.op == kSquare ? 1.5F * 1.5F : 1.5F + 0.25F;
  for (size_t i = 0; i < kLanes; ++i) {
    if (i != kLane) {
      EXPECT_EQ(a[i], neighbour) << "lane " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, KernelSpecial,
    ::testing::Values(
        Special{.name = "InfPlusMinusInfIsNaN", .op = kAdd, .a = kInf, .b = -kInf, .want = kNaN},
        Special{.name = "NaNPlusNumberIsNaN", .op = kAdd, .a = kNaN, .b = 1.0F, .want = kNaN},
        Special{.name = "SubnormalSumKept",
                .op = kAdd,
                .a = kMinSub,
                .b = kMinSub,
                .want = 2 * kMinSub},
        Special{.name = "SumOverflowsToInf", .op = kAdd, .a = kMaxF, .b = kMaxF, .want = kInf},
        Special{.name = "NegativeSquaredIsPositive", .op = kSquare, .a = -3.0F, .want = 9.0F},
        Special{
            .name = "NegativeZeroSquaredIsPositiveZero", .op = kSquare, .a = -0.0F, .want = 0.0F},
        Special{.name = "NaNSquaredIsNaN", .op = kSquare, .a = kNaN, .want = kNaN},
        Special{.name = "NegativeInfSquaredIsInf", .op = kSquare, .a = -kInf, .want = kInf},
        Special{.name = "SquareOverflowsToInf", .op = kSquare, .a = 1e20F, .want = kInf},
        Special{.name = "SquareUnderflowsToSubnormal",
                .op = kSquare,
                .a = 1e-20F,
                .want = from_bits(0x000116C2)},
        Special{.name = "SubnormalSquaredRoundsToZero", .op = kSquare, .a = kMinSub, .want = 0.0F}),
    [](const ::testing::TestParamInfo<Special> &info) { return info.param.name; });

TEST_F(Kernels, LanesAreIndependent) {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    float base[kLanes];
    float src[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
      base[i] = static_cast<float>(i + 1);
      src[i] = 0.5F;
    }
    float poked[kLanes];
    float poked_src[kLanes];
    std::memcpy(poked, base, kBytes);
    std::memcpy(poked_src, src, kBytes);
    poked[lane] = -100.0F;
    poked_src[lane] = 42.0F;

    add16(base, src);
    t_local_add(base);
    add16(poked, poked_src);
    t_local_add(poked);
    for (size_t i = 0; i < kLanes; ++i) {
      if (i == lane) {
        EXPECT_TRUE(same_binary32(poked[i], (-100.0F + 42.0F) * (-100.0F + 42.0F), i));
      } else {
        EXPECT_EQ(bits(poked[i]), bits(base[i])) << "changing lane " << lane << " moved lane " << i;
      }
    }
  }
}

TEST_F(Kernels, RandomBitPatternsMatchScalarBinary32) {
  // A fixed seed, so a failure can be replayed.
  std::mt19937 rng(20261218); // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::uniform_int_distribution<uint32_t> any;
  constexpr int kRounds = 1 << 15; // 2^19 lanes per kernel
  for (int r = 0; r < kRounds; ++r) {
    float d[kLanes];
    float s[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
      d[i] = from_bits(any(rng));
      s[i] = from_bits(any(rng));
    }
    float sum[kLanes];
    std::memcpy(sum, d, kBytes);
    add16(sum, s);
    float sq[kLanes];
    std::memcpy(sq, d, kBytes);
    t_local_add(sq);
    for (size_t i = 0; i < kLanes; ++i) {
      ASSERT_TRUE(same_binary32(sum[i], d[i] + s[i], i))
          << "add16 lane " << i << " of 0x" << std::hex << bits(d[i]) << " + 0x" << bits(s[i]);
      ASSERT_TRUE(same_binary32(sq[i], d[i] * d[i], i))
          << "local_add lane " << i << " of 0x" << std::hex << bits(d[i]);
    }
  }
}

// Operands flush against inaccessible pages, below and above: a kernel that
// reads or writes a byte past either end of an operand faults.
struct Guarded {
  const char *name;
  bool dst_at_end; // dst ends where the next page begins, src starts a page
};

void PrintTo(const Guarded &g, std::ostream *os) { *os << g.name; }

class KernelGuards : public Kernels, public ::testing::WithParamInterface<Guarded> {};

TEST_P(KernelGuards, OperandsAgainstInaccessiblePages) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // guard, dst's or src's page, guard, the other's page, guard
  void *map = mmap(nullptr, 5 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *base = static_cast<unsigned char *>(map);
  for (const size_t guard : {0, 2, 4})
    ASSERT_EQ(mprotect(base + guard * page, page, PROT_NONE), 0);
  unsigned char *low = base + page;      // [low, low + page) lies between guards
  unsigned char *high = base + 3 * page; // likewise
  const bool end = GetParam().dst_at_end;
  // Fresh pages, so the floats are created here; void* says so to the
  // checkers that take unsigned char* to float* for a reinterpretation.
  auto *dst = static_cast<float *>(static_cast<void *>(end ? low + page - kBytes : low));
  auto *src = static_cast<float *>(static_cast<void *>(end ? high : high + page - kBytes));
  for (size_t i = 0; i < kLanes; ++i) {
    dst[i] = static_cast<float>(i) - 3.0F;
    src[i] = 0.5F;
  }
  EXPECT_EXIT(
      {
        add16(dst, src);
        t_local_add(dst);
        t_local_add(const_cast<float *>(src));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "a kernel touched memory past an operand";
  if (!HasFailure()) {
    add16(dst, src);
    t_local_add(dst);
    for (size_t i = 0; i < kLanes; ++i) {
      const float sum = static_cast<float>(i) - 2.5F;
      EXPECT_TRUE(same_binary32(dst[i], sum * sum, i));
    }
  }
  munmap(map, 5 * page);
}

INSTANTIATE_TEST_SUITE_P(Pages, KernelGuards,
                         ::testing::Values(Guarded{.name = "DstAtPageEnd", .dst_at_end = true},
                                           Guarded{.name = "DstAtPageStart", .dst_at_end = false}),
                         [](const ::testing::TestParamInfo<Guarded> &i) { return i.param.name; });

} // namespace
