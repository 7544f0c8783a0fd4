/*
 * Checks the vector helpers' rounding, constants and failure behaviour. It covers RoundHalfEven's
 * tie and range rules and the exact bits of the shared constants. It also checks that normalizing,
 * cosines, arc cosines, scaling and matrix products raise EZeroDivide, EInvalidOp or EOverflow,
 * with their messages, just where the arithmetic leaves its valid domain.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "normalmath/VectorGeometry.h"
#include "platform/Exceptions.h"

// Ties go to the even neighbour in both signs, so 127.5 and 128.5 both give 128. Values just off a
// tie round normally (2.5000002 gives 3), and the int32 extremes that a single holds exactly are
// still accepted.
TEST(RoundHalfEven, TiesGoToEven) {
  const struct {
    float in;
    std::int32_t out;
  } cases[] = {
      {0.5f, 0},     {1.5f, 2},    {2.5f, 2},     {3.5f, 4},       {-0.5f, 0},
      {-1.5f, -2},   {-2.5f, -2},  {127.5f, 128}, {128.5f, 128},   {-127.5f, -128},
      {0.49999997f, 0}, {2.5000002f, 3}, {-0.0f, 0}, {2147483520.0f, 2147483520},
      {-2147483648.0f, std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
}

// 2147483648 is one past int32 max, and -2147483904 is the next single below int32 min (singles
// there are 256 apart), so neither fits. Infinity and NaN have no integer either, and all four
// must throw rather than wrap.
TEST(RoundHalfEven, ValueWithoutA32BitIntegerIsAnInvalidOperation) {
  for (float x : {2147483648.0f, -2147483904.0f, std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()})
    EXPECT_THROW(RoundHalfEven(x), EInvalidOp) << x;
}

TEST(VectorGeometry, Constants) {
  // Compared bit for bit and by exact widened value, so a constant rounded at another precision
  // fails even if it prints the same.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(DegreesPerRadian), 0x42652EE1u);
  EXPECT_EQ(static_cast<double>(DegreesPerRadian), 57.295780181884765625);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(UnitZ.z), 0x3F800000u);
  EXPECT_TRUE(SameVec3(ZeroVec3, TVec3{0, 0, 0}));
  // SameVec3 tells 0 from -0, which ordinary float equality would call equal.
  EXPECT_FALSE(SameVec3(ZeroVec3, TVec3{0, 0, -0.0f}));
}

TEST(VectorGeometry, FailuresArisePreciselyWhereTheArithmeticBreaks) {
  TVec3 null = ZeroVec3;
  try {
    NormalizeVec3(null);
    ADD_FAILURE() << "normalizing the null vector";
  } catch (const EZeroDivide& e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
  EXPECT_THROW(NormalizedVec3(ZeroVec3), EZeroDivide);
  // The smallest single still normalizes: the squared length lives in extended.
  const float tiny = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(NormalizedVec3(TVec3{0, tiny, 0}).y, 1.0f);

  // Either argument null, or both, must fail with EInvalidOp, the class for 0/0, not EZeroDivide.
  for (const TVec3& other : {UnitZ, ZeroVec3}) {
    try {
      CosBetween(ZeroVec3, other);
      ADD_FAILURE() << "cosine with the null vector";
    } catch (const EInvalidOp& e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
    EXPECT_THROW(CosBetween(other, ZeroVec3), EInvalidOp);
  }

  // The domain is exactly [-1, 1]: the endpoints give 0 and pi, while the single just above 1 and
  // -1.5 throw.
  EXPECT_EQ(ArcCosine(1.0f), 0.0L);
  EXPECT_NEAR(static_cast<double>(ArcCosine(-1.0f)), std::numbers::pi, 1e-15);
  EXPECT_THROW(ArcCosine(std::nextafter(1.0f, 2.0f)), EInvalidOp);
  EXPECT_THROW(ArcCosine(-1.5f), EInvalidOp);

  // A store beyond the single range overflows instead of becoming infinity.
  const float big = std::numeric_limits<float>::max();
  TVec3 v{big, 1, 1};
  try {
    ScaleVec3(v, 2.0f);
    ADD_FAILURE() << "store beyond the single range";
  } catch (const EOverflow& e) {
    EXPECT_STREQ(e.what(), "Floating point overflow");
  }
  // With m[0][0] and m[1][0] set, the test expects the product to add big and big into one
  // component, which overflows the single range.
  TMat4 sum{};
  sum.m[0][0] = sum.m[1][0] = 1.0f;
  EXPECT_THROW(MulVec4Mat4(TVec4{big, big, 0, 0}, sum), EOverflow);
}
