#pragma once
// Comparing rasters pixel for pixel, with failure output that says which
// pixels differ and how.
#include <gtest/gtest.h>

#include <string>

#include "platform/Bitmap32.h"

inline std::string Show(TColor32 c) {
  return "(" + std::to_string(RedComponent(c)) + ", " + std::to_string(GreenComponent(c)) + ", " +
         std::to_string(BlueComponent(c)) + ", a" + std::to_string(AlphaComponent(c)) + ")";
}

// Success when both rasters have the same size and pixels; otherwise their
// sizes, or the differing pixels (the first 20 of them, and how many in all).
inline ::testing::AssertionResult SameRaster(const TBitmap32& got, const TBitmap32& want) {
  if (got.Width() != want.Width() || got.Height() != want.Height())
    return ::testing::AssertionFailure() << "size " << got.Width() << "x" << got.Height() << ", want "
                                         << want.Width() << "x" << want.Height();
  constexpr int kShown = 20;
  long long differing = 0;
  std::string listed;
  for (int y = 0; y < got.Height(); ++y)
    for (int x = 0; x < got.Width(); ++x)
      if (got.Pixel(x, y) != want.Pixel(x, y) && ++differing <= kShown)
        listed += " (" + std::to_string(x) + ", " + std::to_string(y) + "): " + Show(got.Pixel(x, y)) + " want " +
                  Show(want.Pixel(x, y)) + ";";
  if (differing == 0) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << differing << " pixels differ:" << listed;
  if (differing > kShown) failure << " ...";
  return failure;
}
