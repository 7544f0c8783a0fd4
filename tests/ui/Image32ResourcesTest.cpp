// The pictures stored with the window: the sample maps must be usable by the
// merge right away, and the donate picture must be a plain one-image icon.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <cstdint>
#include <string>

#include "imagefiles/PictureFormats.h"
#include "normalmath/NormalMaps.h"
#include "ui/Resources.h"

namespace {

QByteArray ReadResource(const char* path) {
  InitializeResources();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Through the program's own decoder, as the window loads them.
TBitmap32 LoadMap(const char* path) {
  QByteArray png = ReadResource(path);
  TBitmap32 map;
  LoadMapFromMemory(map, png.constData(), std::size_t(png.size()), "png");
  return map;
}

struct MapCase {
  const char* name;
  const char* path;
};

// Without it gtest prints the case's raw bytes (two pointers) into the test's
// name, which then changes from run to run.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class SampleMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(SampleMapTest, IsAnOpaque256SquareMapWithoutNullVectors) {
  TBitmap32 map = LoadMap(GetParam().path);
  ASSERT_EQ(map.Width(), 256);
  ASSERT_EQ(map.Height(), 256);
  int nullVectors = 0, translucent = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      TColor32 p = map.Pixel(x, y);
      if (AlphaComponent(p) != 255) ++translucent;
      // (127, 127, 0) decodes to the zero vector, which the merge refuses.
      if ((p & 0xFFFFFF) == (Color32(127, 127, 0) & 0xFFFFFF)) ++nullVectors;
    }
  EXPECT_EQ(translucent, 0);
  EXPECT_EQ(nullVectors, 0);
}

INSTANTIATE_TEST_SUITE_P(Both, SampleMapTest,
                         testing::Values(MapCase{"Map1", SampleMap1Resource}, MapCase{"Map2", SampleMap2Resource}),
                         [](const testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST(SampleMap1, TopRowStartsWithTheThreeStrayPixels) {
  TBitmap32 map = LoadMap(SampleMap1Resource);
  ASSERT_FALSE(map.Empty());
  EXPECT_EQ(map.Pixel(0, 0), Color32(255, 255, 255));
  EXPECT_EQ(map.Pixel(1, 0), Color32(0, 0, 0));
  EXPECT_EQ(map.Pixel(2, 0), Color32(124, 226, 47));
}

TEST(SampleMap2, FlatColourCoversALittleOverHalf) {
  const TColor32 flatColour = Color32(127, 127, 255);
  TBitmap32 map = LoadMap(SampleMap2Resource);
  ASSERT_FALSE(map.Empty());
  int flat = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      if (map.Pixel(x, y) == flatColour) ++flat;
  double share = flat / 65536.0;
  EXPECT_GT(share, 0.5);
  EXPECT_LT(share, 0.6);
  // The panel sits in the middle: the centre is relief, the corners are flat.
  EXPECT_NE(map.Pixel(128, 128), flatColour);
  EXPECT_EQ(map.Pixel(0, 0), flatColour);
  EXPECT_EQ(map.Pixel(255, 255), flatColour);
}

// A merge with the window's default repair (30 degrees) should find only the
// stray pixels planted in map one, not rewrite the relief of either sample.
TEST(SampleMaps, DefaultRepairFindsOnlyTheStrayPixels) {
  TBitmap32 map1 = LoadMap(SampleMap1Resource);
  TBitmap32 map2 = LoadMap(SampleMap2Resource);
  ASSERT_FALSE(map1.Empty());
  ASSERT_FALSE(map2.Empty());
  EXPECT_EQ(FixBadPixels(map1, 30.0f), 3);
  EXPECT_EQ(FixBadPixels(map2, 30.0f), 0);
}

std::uint32_t U16(const QByteArray& b, int at) {
  return std::uint8_t(b[at]) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}
std::uint32_t U32(const QByteArray& b, int at) { return U16(b, at) | U16(b, at + 2) << 16; }

TEST(DonatePicture, IsOne32BitImageWithAllOrNothingAlpha) {
  QByteArray ico = ReadResource(DonatePictureResource);
  ASSERT_GE(ico.size(), 22 + 40);
  EXPECT_EQ(U16(ico, 0), 0u);  // reserved
  EXPECT_EQ(U16(ico, 2), 1u);  // icon
  ASSERT_EQ(U16(ico, 4), 1u);  // one image
  EXPECT_EQ(std::uint8_t(ico[6]), 122);
  EXPECT_EQ(std::uint8_t(ico[7]), 47);
  EXPECT_EQ(U16(ico, 12), 32u);
  std::uint32_t bytes = U32(ico, 14), offset = U32(ico, 18);
  ASSERT_EQ(std::int64_t(offset) + bytes, ico.size());

  int dib = int(offset);
  EXPECT_EQ(U32(ico, dib), 40u);
  EXPECT_EQ(U32(ico, dib + 4), 122u);
  EXPECT_EQ(U32(ico, dib + 8), 2u * 47);  // colour rows and mask rows together
  EXPECT_EQ(U16(ico, dib + 14), 32u);
  EXPECT_EQ(U32(ico, dib + 16), 0u);  // uncompressed
  const int maskRow = 16;             // 122 bits padded to 32-bit units
  ASSERT_EQ(bytes, 40u + (122u * 4 + maskRow) * 47);

  int opaque = 0, transparent = 0, maskMismatch = 0, partial = 0;
  const int colours = dib + 40, mask = colours + 122 * 4 * 47;
  for (int row = 0; row < 47; ++row)
    for (int x = 0; x < 122; ++x) {
      int alpha = std::uint8_t(ico[colours + (row * 122 + x) * 4 + 3]);
      bool masked = std::uint8_t(ico[mask + row * maskRow + x / 8]) & (0x80 >> (x % 8));
      if (alpha == 255) ++opaque;
      else if (alpha == 0) ++transparent;
      else ++partial;
      if (masked != (alpha == 0)) ++maskMismatch;
    }
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(maskMismatch, 0);
  EXPECT_GT(opaque, 122 * 47 / 2);
  // Rows are stored bottom-up: the first stored row is the bottom one, whose
  // corners lie outside the button and the card marks.
  EXPECT_EQ(std::uint8_t(ico[colours + 3]), 0);
  EXPECT_GT(transparent, 0);
}

}  // namespace

namespace {

TEST(DonatePicture, LoadsThroughTheProgramsIconReader) {
  QByteArray ico = ReadResource(DonatePictureResource);
  TBitmap32 raster;
  LoadMapFromMemory(raster, ico.constData(), std::size_t(ico.size()), "ico");
  EXPECT_EQ(raster.Width(), 122);
  ASSERT_EQ(raster.Height(), 47);
  // The corner outside the rounded button stays see-through; the button does not.
  EXPECT_EQ(AlphaComponent(raster.Pixel(0, 0)), 0u);
  EXPECT_EQ(AlphaComponent(raster.Pixel(60, 15)), 255u);
}

// The icon the desktop entry names, in the window as well: a tile with
// transparent rounded corners and an opaque face.
TEST(ApplicationIcon, BothSizesAreTilesWithTransparentCorners) {
  for (const auto& [path, size] : {std::pair{IconResources[0], 48}, std::pair{IconResources[1], 256}}) {
    SCOPED_TRACE(path);
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(ReadResource(path), "PNG"));
    EXPECT_EQ(icon.size(), QSize(size, size));
    EXPECT_TRUE(icon.hasAlphaChannel());
    for (QPoint corner : {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
      EXPECT_EQ(qAlpha(icon.pixel(corner)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
  }
}

}  // namespace
