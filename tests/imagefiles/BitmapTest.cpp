#include <gtest/gtest.h>

#include "SameRaster.h"
#include "TestFiles.h"
#include "imagefiles/Bitmap.h"

namespace {

constexpr TColor32 kBlack = 0xFF000000;
const TColor32 kWhite = Color32(255, 255, 255);
const TColor32 kRed = Color32(255, 0, 0);
const TColor32 kBlue = Color32(0, 0, 255);

}  // namespace

TEST(BmpWriter, HeadersAndRowsAreByteExact) {
  TBitmap32 raster(2, 2);
  raster.SetPixel(0, 0, 0x80112233);
  raster.SetPixel(1, 0, 0x01445566);
  raster.SetPixel(0, 1, 0xFFA0B0C0);
  raster.SetPixel(1, 1, 0x00D0E0F0);
  TMemoryStream out;
  TBitmap::WriteRaster(raster, out);
  const Bytes& b = out.Bytes();
  ASSERT_EQ(b.size(), 70u);
  const Bytes header = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0,
                        16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(SameBytes(Bytes(b.begin(), b.begin() + 54), header));
  // Bottom row first, every pixel blue, green, red, alpha.
  const Bytes pixels = {0xC0, 0xB0, 0xA0, 0xFF, 0xF0, 0xE0, 0xD0, 0x00,
                        0x33, 0x22, 0x11, 0x80, 0x66, 0x55, 0x44, 0x01};
  EXPECT_TRUE(SameBytes(Bytes(b.begin() + 54, b.end()), pixels));

  // The 32-bit file gives its fourth bytes back as alpha.
  TBitmap loaded = LoadPicture<TBitmap>(b);
  EXPECT_EQ(loaded.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_TRUE(SameRaster(loaded.Image(), raster));
}

TEST(BmpReader, ZeroByteFileIsAnEmptyPicture) {
  TBitmap b = LoadPicture<TBitmap>({});
  EXPECT_TRUE(b.Empty());
}

TEST(BmpReader, MalformedFilesFailWithTheirMessages) {
  BmpLayout pal8;
  pal8.BitCount = 8;
  pal8.Palette = {kRed, kBlue};
  pal8.ColorsUsed = 2;
  pal8.Pixels = Bytes(8, 1);
  const Bytes good = MakeBmp(pal8);

  BmpLayout masked;
  masked.BitCount = 16;
  masked.Compression = 3;
  masked.Masks = {0xF800, 0x07E0, 0x001F};
  const Bytes withMasks = MakeBmp(masked);

  Bytes notBM = good;
  notBM[0] = 'X';
  BmpLayout twoPlanes = pal8;
  twoPlanes.Planes = 2;
  BmpLayout oddHeader = pal8;
  Bytes oddHeaderBytes = MakeBmp(oddHeader);
  oddHeaderBytes[14] = 20;  // neither the 12-byte core header nor 40 or more

  struct Case {
    const char* Name;
    Bytes File;
    bool ReadError;  // else "Bitmap image is not valid"
  };
  const Case cases[] = {
      {"ends inside the file header", Bytes(good.begin(), good.begin() + 13), true},
      {"ends inside the info header", Bytes(good.begin(), good.begin() + 30), true},
      {"ends inside the colour table", Bytes(good.begin(), good.begin() + 54 + 5), true},
      {"ends inside the colour masks", Bytes(withMasks.begin(), withMasks.begin() + 54 + 6), true},
      {"signature not BM", notBM, false},
      {"14 bytes, signature not BM", Bytes(notBM.begin(), notBM.begin() + 14), false},
      {"planes not 1", MakeBmp(twoPlanes), false},
      {"info header of 20 bytes", oddHeaderBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.ReadError)
      EXPECT_EQ(MessageOf<EReadError>([&] { LoadPicture<TBitmap>(c.File); }), "Stream read error");
    else
      EXPECT_EQ(MessageOf<EInvalidGraphic>([&] { LoadPicture<TBitmap>(c.File); }), "Bitmap image is not valid");
  }
}

TEST(BmpReader, AlphaComesFromTheFourthByteOnlyWithoutMasks) {
  BmpLayout plain;
  plain.Width = 1;
  plain.Height = 1;
  plain.BitCount = 32;
  plain.Pixels = {0x10, 0x20, 0x30, 0x00};
  EXPECT_EQ(LoadPicture<TBitmap>(MakeBmp(plain)).Image().Pixel(0, 0), Color32(0x30, 0x20, 0x10, 0));

  BmpLayout masked = plain;
  masked.Compression = 3;
  masked.Masks = {0xFF0000, 0xFF00, 0xFF};
  EXPECT_EQ(LoadPicture<TBitmap>(MakeBmp(masked)).Image().Pixel(0, 0), Color32(0x30, 0x20, 0x10, 255));

  BmpLayout rgb = plain;
  rgb.BitCount = 24;
  rgb.Pixels = {0x10, 0x20, 0x30, 0x00};
  EXPECT_EQ(LoadPicture<TBitmap>(MakeBmp(rgb)).Image().Pixel(0, 0), Color32(0x30, 0x20, 0x10, 255));
}

TEST(BmpReader, SixteenBitChannelsWidenWithRounding) {
  // 5 bits: v * 255 / 31 rounded; 6 bits: v * 255 / 63 rounded.
  BmpLayout s;
  s.Width = 2;
  s.Height = 1;
  s.BitCount = 16;
  s.Pixels = {0, 0, 0, 0};
  const std::uint16_t p555 = (1 << 10) | (16 << 5) | 31;   // red 1, green 16, blue 31
  const std::uint16_t p555b = (30 << 10) | (15 << 5) | 2;  // red 30, green 15, blue 2
  s.Pixels = {std::uint8_t(p555), std::uint8_t(p555 >> 8), std::uint8_t(p555b), std::uint8_t(p555b >> 8)};
  TBitmap b = LoadPicture<TBitmap>(MakeBmp(s));
  EXPECT_EQ(b.Image().Pixel(0, 0), Color32(8, 132, 255));
  EXPECT_EQ(b.Image().Pixel(1, 0), Color32(247, 123, 16));

  s.Compression = 3;
  s.Masks = {0xF800, 0x07E0, 0x001F};
  const std::uint16_t p565 = (1 << 11) | (1 << 5) | 0;  // red 1 of 31, green 1 of 63
  s.Pixels = {std::uint8_t(p565), std::uint8_t(p565 >> 8), 0xFF, 0xFF};
  b = LoadPicture<TBitmap>(MakeBmp(s));
  EXPECT_EQ(b.Image().Pixel(0, 0), Color32(8, 4, 0));
  EXPECT_EQ(b.Image().Pixel(1, 0), Color32(255, 255, 255));
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf16bit);
}

TEST(BmpReader, MissingPixelDataAndBadIndicesAreBlack) {
  // Colour 0 is white, so black can only come from the reader's own rule.
  BmpLayout s;
  s.Width = 3;
  s.Height = 2;
  s.BitCount = 8;
  s.Palette = {kWhite, kRed};
  s.ColorsUsed = 2;
  s.Pixels = {1, 7, 0, 0 /* padding */, 1};  // bottom row: red, bad index, white; top row: red, then nothing
  TBitmap b = LoadPicture<TBitmap>(MakeBmp(s));
  const TBitmap32& img = b.Image();
  EXPECT_EQ(img.Pixel(0, 1), kRed);
  EXPECT_EQ(img.Pixel(1, 1), kBlack);
  EXPECT_EQ(img.Pixel(2, 1), kWhite);
  EXPECT_EQ(img.Pixel(0, 0), kRed);
  EXPECT_EQ(img.Pixel(1, 0), kBlack);
  EXPECT_EQ(img.Pixel(2, 0), kBlack);
}

TEST(BmpReader, TopDownRowsAndPixelOffset) {
  BmpLayout s;
  s.Width = 1;
  s.Height = -2;
  s.BitCount = 24;
  s.Pixels = {0, 0, 255, 0, 255, 0, 0, 0};  // first stored row is the top: red, then blue
  TBitmap b = LoadPicture<TBitmap>(MakeBmp(s));
  EXPECT_EQ(b.Image().Pixel(0, 0), kRed);
  EXPECT_EQ(b.Image().Pixel(0, 1), kBlue);

  // A gap between headers and pixels is skipped by the pixel offset.
  Bytes file = MakeBmp(s);
  file.insert(file.begin() + 54, {9, 9, 9, 9});
  file[10] += 4;
  b = LoadPicture<TBitmap>(file);
  EXPECT_EQ(b.Image().Pixel(0, 0), kRed);
  EXPECT_EQ(b.Image().Pixel(0, 1), kBlue);
}

TEST(BmpReader, RunLengthDataNeverWritesOutsideThePicture) {
  BmpLayout s;
  s.Width = 4;
  s.Height = 2;
  s.BitCount = 8;
  s.Compression = 1;
  s.Palette = {kWhite, kRed, kBlue};
  s.ColorsUsed = 3;
  s.Pixels = {
      6, 1,           // a run longer than the row: clipped at its end
      0, 0,           // end of line
      0, 2, 2, 0,     // delta two to the right on the top row
      0, 3, 2, 9, 2,  // absolute run of 3: blue, bad index, blue (clipped at x = 4)
      0,              // padding to a word
      0, 2, 200, 200, // delta far outside: nothing more is drawn
      5, 1,
  };
  TBitmap b = LoadPicture<TBitmap>(MakeBmp(s));
  const TBitmap32& img = b.Image();
  for (int x = 0; x < 4; ++x) EXPECT_EQ(img.Pixel(x, 1), kRed) << x;
  EXPECT_EQ(img.Pixel(0, 0), kBlack);  // skipped by the delta
  EXPECT_EQ(img.Pixel(1, 0), kBlack);
  EXPECT_EQ(img.Pixel(2, 0), kBlue);
  EXPECT_EQ(img.Pixel(3, 0), kBlack);  // palette index 9 does not exist

  // RLE4 with data cut in the middle of an absolute run.
  s.BitCount = 4;
  s.Compression = 2;
  s.Pixels = {4, 0x12, 0, 0, 0, 4, 0x21};
  b = LoadPicture<TBitmap>(MakeBmp(s));
  const Bytes expectBottom = {1, 2, 1, 2};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Image().Pixel(x, 1), s.Palette[expectBottom[x]]) << x;
  EXPECT_EQ(b.Image().Pixel(0, 0), kBlue);
  EXPECT_EQ(b.Image().Pixel(1, 0), kRed);
  EXPECT_EQ(b.Image().Pixel(2, 0), kBlack);
}
