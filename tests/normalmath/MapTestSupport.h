#pragma once
// Small maps written out pixel by pixel, and readable failure output for them.
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Bitmap32.h"

struct RGB {
  unsigned r, g, b;
};

inline TColor32 Px(RGB c, unsigned alpha = 255) {
  return Color32(c.r, c.g, c.b, alpha);
}

inline std::string Show(TColor32 c) {
  return "(" + std::to_string(RedComponent(c)) + ", " + std::to_string(GreenComponent(c)) + ", " +
         std::to_string(BlueComponent(c)) + ", a" + std::to_string(AlphaComponent(c)) + ")";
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

// Lists every pixel that differs, or "" when the maps are equal.
inline std::string MapDifferences(const TBitmap32& got, const TBitmap32& want) {
  if (got.Width() != want.Width() || got.Height() != want.Height())
    return "size " + std::to_string(got.Width()) + "x" + std::to_string(got.Height()) + ", want " +
           std::to_string(want.Width()) + "x" + std::to_string(want.Height());
  std::string out;
  for (int y = 0; y < got.Height(); ++y)
    for (int x = 0; x < got.Width(); ++x)
      if (got.Pixel(x, y) != want.Pixel(x, y))
        out += " (" + std::to_string(x) + ", " + std::to_string(y) + "): " + Show(got.Pixel(x, y)) +
               " want " + Show(want.Pixel(x, y)) + ";";
  return out;
}
