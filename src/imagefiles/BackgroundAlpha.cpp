/*
 * Sets each pixel's alpha to 255 where the white and red drawings have equal red, green and blue
 * (masked with 0xFFFFFF), and to 0 elsewhere.
 */
#include "imagefiles/BackgroundAlpha.h"

void MergeBackgroundDrawings(TBitmap32& overWhite, const TBitmap32& overRed) {
  TColor32* w = overWhite.Bits();
  const TColor32* r = overRed.Bits();
  const std::int64_t n = overWhite.PixelCount();
  for (std::int64_t i = 0; i < n; ++i) {
    TColor32 rgb = w[i] & 0xFFFFFF;
    w[i] = rgb | (rgb == (r[i] & 0xFFFFFF) ? 0xFF000000u : 0u);
  }
}
