// Which files have an alpha channel of their own, and what a load that takes
// it gives: the plane of the file's alpha, and the raster a plain load gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SameRaster.h"
#include "ScratchFolder.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"

namespace {

TBitmap32 WithAlpha(unsigned (*alpha)(int)) {
  TBitmap32 map(5, 3);
  for (int i = 0; i < 15; ++i) map.Bits()[i] = Color32(10 * i, 200 - i, 90 + i, alpha(i));
  return map;
}

TEST(FileAlpha, PlaneWhereTheFileHasAlphaAndThePlainRasterEither) {
  ScratchFolder f;
  const TBitmap32 varied = WithAlpha([](int i) { return unsigned(17 * i); });
  const TBitmap32 zero = WithAlpha([](int) { return 0u; });
  TResultHolds rgba;
  rgba.Alpha = true;
  SaveMapToFile(varied, f.File("rgba.png"), rgba);
  SaveMapToFile(varied, f.File("rgb.png"));
  SaveMapToFile(varied, f.File("varied.tga"));
  SaveMapToFile(zero, f.File("zero.tga"));
  SaveMapToFile(varied, f.File("varied.bmp"));
  SaveMapToFile(zero, f.File("zero.bmp"));
  SaveMapToFile(varied, f.File("photo.jpg"));
  SaveMapToFile(varied, f.File("rgba.tif"), rgba);
  SaveMapToFile(varied, f.File("rgb.tif"));
  const struct {
    const char* Name;
    bool HasAlpha;
  } cases[] = {{"rgba.png", true},   {"rgb.png", false},  {"varied.tga", true}, {"zero.tga", false},
               {"varied.bmp", true}, {"zero.bmp", false}, {"photo.jpg", false}, {"rgba.tif", true},
               {"rgb.tif", false}};
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 15; ++i) want.push_back(std::uint8_t(17 * i));
  for (const auto& c : cases) {
    TBitmap32 plain, taken;
    std::vector<std::uint8_t> plane{1, 2, 3};
    LoadMapFromFile(plain, f.File(c.Name));
    LoadMapFromFile(taken, f.File(c.Name), plane);
    EXPECT_TRUE(SameRaster(taken, plain)) << c.Name;
    if (c.HasAlpha)
      EXPECT_EQ(plane, want) << c.Name;
    else
      EXPECT_TRUE(plane.empty()) << c.Name;
  }
  // A failed load leaves the plane as it was.
  std::vector<std::uint8_t> plane{7};
  TBitmap32 map;
  EXPECT_ANY_THROW(LoadMapFromFile(map, f.File("missing.png"), plane));
  EXPECT_EQ(plane, std::vector<std::uint8_t>{7});
}

}  // namespace
