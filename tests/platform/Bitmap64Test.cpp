/*
 * Checks the 8-to-16-bit channel conversions and TBitmap64's sizing and clearing rules. It also
 * checks that widening a 32-bit bitmap and narrowing it back returns the same pixels.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Bitmap64.h"
#include "platform/Exceptions.h"

TEST(TBitmap64, ChannelsWidenExactlyAndNarrowToTheNearest) {
  // Widening matches multiplying by 257 (127 gives 32639, 10 gives 2570), so narrowing undoes it
  // for each 8-bit value.
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(Narrow16(Widen8(v)), v);
  EXPECT_EQ(Widen8(127), 32639u);
  struct Case {
    unsigned deep, narrow;
  } cases[] = {{0, 0}, {128, 0}, {129, 1}, {257, 1}, {385, 1}, {386, 2}, {32639, 127}, {65535, 255}, {65406, 254}, {65407, 255}};
  // Cut points lie halfway between multiples of 257. 128 is below 128.5 and gives 0, and 129 gives
  // 1. 385 is below 385.5 and gives 1, and 386 gives 2.
  for (const Case& c : cases) EXPECT_EQ(Narrow16(c.deep), c.narrow) << c.deep;
  // Against the exact quotient: the nearest integer to v / 257, never a tie.
  for (unsigned v = 0; v <= 65535; ++v) {
    // off is v minus the chosen multiple of 257; since 257 is odd no v is exactly halfway, so
    // |off| stays at 128 or less.
    const int off = int(v) - int(257 * Narrow16(v));
    ASSERT_LE(std::abs(off), 128) << v;
  }
}

TEST(TBitmap64, RasterRulesAndConversions) {
  TBitmap64 b;
  EXPECT_TRUE(b.Empty());
  b.SetSize(3, 2);
  EXPECT_EQ(b.Bits()[5], 0u);
  b.Clear(Color64(1, 2, 3, 4));
  b.SetSize(3, 2);
  EXPECT_EQ(b.Pixel(2, 1), Color64(1, 2, 3, 4));
  EXPECT_EQ(RedComponent64(b.Pixel(2, 1)), 1u);
  EXPECT_EQ(AlphaComponent64(b.Pixel(2, 1)), 4u);
  // The failed resize leaves the 3 x 2 bitmap as it was.
  EXPECT_THROW(b.SetSize(TBitmap32::MaxSide + 1, 1 << 14), EPictureTooLarge);
  EXPECT_EQ(b.Width(), 3);

  TBitmap32 small(2, 1);
  small.SetPixel(0, 0, Color32(255, 127, 0, 10));
  small.SetPixel(1, 0, Color32(1, 2, 3, 255));
  TBitmap64 deep;
  WidenBitmap(small, deep);
  // 255, 127 and 10 widen to 65535, 32639 and 2570.
  EXPECT_EQ(deep.Pixel(0, 0), Color64(65535, 32639, 0, 2570));
  TBitmap32 back;
  NarrowBitmap(deep, back);
  EXPECT_EQ(back.Pixel(0, 0), small.Pixel(0, 0));
  EXPECT_EQ(back.Pixel(1, 0), small.Pixel(1, 0));
}
