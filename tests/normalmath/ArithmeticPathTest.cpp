// Which arithmetic the map operations run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "normalmath/ArithmeticPath.h"

TEST(ArithmeticPath, ReferenceMathSwitchForcesTheReferencePath) {
  ASSERT_EQ(setenv("QUORVEL_REFERENCE_MATH", "1", 1), 0);
  EXPECT_FALSE(UseFastVectorPath());  // nothing decided before start-up
  EXPECT_EQ(CombineKernel(), TCombineKernel::Reference);
  InitializeArithmeticPath();
  EXPECT_FALSE(UseFastVectorPath());
  EXPECT_EQ(CombineKernel(), TCombineKernel::Reference);
  // Decided once: the switch is not read again.
  ASSERT_EQ(unsetenv("QUORVEL_REFERENCE_MATH"), 0);
  InitializeArithmeticPath();
  EXPECT_FALSE(UseFastVectorPath());
  EXPECT_EQ(CombineKernel(), TCombineKernel::Reference);
}

TEST(ArithmeticPath, EightLanesOnlyWhereFourLanesRun) {
  // The eight-lane kernel is compiled for AVX2 too; the fastest kernel runs.
  EXPECT_TRUE(CombineKernelAvailable(TCombineKernel::Reference));
  EXPECT_TRUE(CombineKernelAvailable(TCombineKernel::Sse2));  // every x86-64 processor
  if (CombineKernelAvailable(TCombineKernel::Avx512)) {
    EXPECT_TRUE(CombineKernelAvailable(TCombineKernel::Avx2));
  }
  EXPECT_TRUE(CombineKernelAvailable(FastestCombineKernel()));
}
