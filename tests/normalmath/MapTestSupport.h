#pragma once
// Small maps written out pixel by pixel; SameRaster compares them.
#include <initializer_list>
#include <string>
#include <vector>

#include "SameRaster.h"
#include "platform/Bitmap32.h"

struct RGB {
  unsigned r, g, b;
};

inline TColor32 Px(RGB c, unsigned alpha = 255) {
  return Color32(c.r, c.g, c.b, alpha);
}

// Rows from the top, each row from the left.
inline TBitmap32 MakeMap(int width, int height, const std::vector<RGB>& pixels) {
  TBitmap32 map(width, height);
  for (int i = 0; i < width * height; ++i) map.Bits()[i] = Px(pixels.at(i));
  return map;
}

inline TBitmap32 FilledMap(int width, int height, RGB color) {
  TBitmap32 map(width, height);
  map.Clear(Px(color));
  return map;
}
