#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "normalmath/NormalMaps.h"
#include "platform/Exceptions.h"

namespace {

struct RGB {
  unsigned r, g, b;
};

TColor32 Px(RGB c, unsigned alpha = 255) {
  return Color32(c.r, c.g, c.b, alpha);
}

std::string Show(TColor32 c) {
  return "(" + std::to_string(RedComponent(c)) + ", " + std::to_string(GreenComponent(c)) + ", " +
         std::to_string(BlueComponent(c)) + ", a" + std::to_string(AlphaComponent(c)) + ")";
}

struct CombineCase {
  const char* what;
  RGB color1, color2, expected;
};

const CombineCase kCombineCases[] = {
    {"both straight up", {127, 127, 255}, {127, 127, 255}, {127, 127, 255}},
    {"straight-up map one returns map two re-encoded", {127, 127, 255}, {191, 127, 128}, {241, 127, 228}},
    {"straight-up map two returns map one re-encoded", {191, 127, 128}, {127, 127, 255}, {241, 127, 228}},
    {"any positive blue with 127, 127 is straight up", {127, 127, 1}, {127, 127, 200}, {127, 127, 255}},
    {"sense of the rotation", {127, 191, 128}, {191, 127, 255}, {189, 238, 221}},
    {"general pixel pair", {150, 100, 200}, {100, 150, 220}, {125, 119, 255}},
    {"red at the low end", {0, 127, 255}, {127, 127, 255}, {13, 127, 228}},
    {"red saturates", {255, 127, 128}, {127, 127, 255}, {255, 127, 180}},
    {"sideways result clamps blue", {255, 127, 128}, {255, 127, 128}, {255, 127, 0}},
    {"backwards result clamps blue", {255, 127, 128}, {255, 127, 64}, {255, 127, 0}},
};

}  // namespace

TEST(CombineNormalColors, EdgeCases) {
  for (const auto& c : kCombineCases) {
    // Input alpha is ignored and the result is always opaque.
    for (unsigned alpha : {255u, 0u, 77u}) {
      TColor32 got = CombineNormalColors(Px(c.color1, alpha), Px(c.color2, 255 - alpha));
      EXPECT_EQ(got, Px(c.expected)) << c.what << ": got " << Show(got) << " want " << Show(Px(c.expected));
    }
  }
}

TEST(CombineNormalColors, NullPixelOnEitherSideDividesByZero) {
  const TColor32 null = Color32(127, 127, 0);
  const TColor32 up = Color32(127, 127, 255);
  for (auto [a, b] : {std::pair{null, up}, std::pair{up, null}}) {
    try {
      CombineNormalColors(a, b);
      ADD_FAILURE() << "no failure";
    } catch (const EZeroDivide& e) {
      EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
  }
}
