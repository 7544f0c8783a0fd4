// The instruction-set cap: what each level leaves of the processor's features.
#include <gtest/gtest.h>

#include "platform/ProcessorFeatures.h"

// For each level, FeaturesUpTo reports only what both the processor and the level allow. Its Level
// is the lower of the two, and AVX-512 flags need the Avx512 level. AVX2 and FMA need Avx2 or
// above.
TEST(ProcessorFeatures, EachLevelKeepsOnlyItsOwnSetsAndThoseBelow) {
  const TProcessorFeatures& detected = DetectedProcessorFeatures();
  for (TIsaLevel level : AllIsaLevels) {
    // The trace names the level, so a failure shows which cap broke.
    SCOPED_TRACE(IsaLevelName(level));
    const TProcessorFeatures f = FeaturesUpTo(level);
    EXPECT_EQ(f.Level, std::min(level, detected.Level));
    const bool wide = level >= TIsaLevel::Avx512;
    EXPECT_EQ(f.avx512f, wide && detected.avx512f);
    EXPECT_EQ(f.avx512cd, wide && detected.avx512cd);
    EXPECT_EQ(f.avx512dq, wide && detected.avx512dq);
    EXPECT_EQ(f.avx512vl, wide && detected.avx512vl);
    EXPECT_EQ(f.avx2, level >= TIsaLevel::Avx2 && detected.avx2);
    EXPECT_EQ(f.fma, level >= TIsaLevel::Avx2 && detected.fma);
  }
}

TEST(ProcessorFeatures, LevelNamesAreTheSwitchValues) {
  EXPECT_STREQ(IsaLevelName(TIsaLevel::Baseline), "baseline");
  EXPECT_STREQ(IsaLevelName(TIsaLevel::Avx2), "avx2");
  EXPECT_STREQ(IsaLevelName(TIsaLevel::Avx512), "avx512");
}
