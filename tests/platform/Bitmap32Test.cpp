/*
 * Checks TBitmap32's sizing rules, its row-major pixel layout and the size gate. The gate rejects
 * pictures over the limit before the existing pixels change.
 */
#include <gtest/gtest.h>

#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"

TEST(TBitmap32, SizeRules) {
  TBitmap32 b;
  EXPECT_TRUE(b.Empty());
  b.SetSize(3, 2);
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.Bits()[i], 0u);
  b.Clear(0xFF123456);
  b.SetSize(3, 2);  // the same size keeps the pixels
  EXPECT_EQ(b.Pixel(2, 1), 0xFF123456u);
  b.SetSize(2, 3);  // a new size gives zeroed memory
  EXPECT_EQ(b.Pixel(1, 2), 0u);
  // A negative side becomes 0 while the other side is kept, and a zero-area bitmap counts as
  // empty; Clear on it must not fail.
  b.SetSize(-5, 4);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_TRUE(b.Empty());
  b.Clear(0xFFFFFFFF);  // nothing to fill
}

TEST(TBitmap32, PixelIndexIsRowMajor) {
  TBitmap32 b(4, 3);
  b.SetPixel(1, 2, 0xAABBCCDD);
  // Pixel (1, 2) in a 4-wide bitmap sits at index 2 * 4 + 1 = 9.
  EXPECT_EQ(b.Bits()[2 * 4 + 1], 0xAABBCCDDu);
  EXPECT_EQ(b.ScanLine(2)[1], 0xAABBCCDDu);
}

TEST(TBitmap32, SizeGateFailsBeforeAllocating) {
  TBitmap32 b(2, 2);
  b.Clear(7);
  // The failure leaves the old 2 x 2 bitmap, its size and its pixels untouched.
  EXPECT_THROW(b.SetSize(100000, 100000), EOutOfMemory);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Pixel(1, 1), 7u);
}

TEST(TBitmap32, SizeGateSaysWhatWasAskedFor) {
  try {
    TBitmap32::CheckSize(65536, 65536);
    FAIL() << "no failure";
  } catch (const EPictureTooLarge& e) {
    EXPECT_STREQ(e.what(), "Picture too large: 65536 x 65536 pixels (the limit is 16384 x 16384)");
  }
  EXPECT_NO_THROW(TBitmap32::CheckSize(16384, 16384));
  EXPECT_NO_THROW(TBitmap32::CheckSize(TBitmap32::MaxPixels, 1));
  // One column past the square limit already fails.
  EXPECT_THROW(TBitmap32::CheckSize(16385, 16384), EPictureTooLarge);
}
