#include <gtest/gtest.h>

#include "TestFiles.h"
#include "imagefiles/TGA.h"

namespace {

Bytes TgaHeader(unsigned type, unsigned width, unsigned height, unsigned depth, unsigned descriptor = 0,
                unsigned idLength = 0, unsigned colorMapType = 0) {
  Bytes b;
  Put8(b, {idLength, colorMapType, type});
  Put8(b, {0, 0, 0, 0, 0});  // colour-map fields
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, width);
  Put16(b, height);
  Put8(b, {depth, descriptor});
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 3 x 2 picture, 24 bits: top row red, green, blue; bottom row white, grey, black.
const Bytes kTop = {0, 0, 255, 0, 255, 0, 255, 0, 0};
const Bytes kBottom = {255, 255, 255, 128, 128, 128, 0, 0, 0};

void ExpectThePicture(const TTGAImage& image) {
  const TBitmap32& img = image.Image();
  ASSERT_EQ(img.Width(), 3);
  ASSERT_EQ(img.Height(), 2);
  EXPECT_EQ(img.Pixel(0, 0), Color32(255, 0, 0));
  EXPECT_EQ(img.Pixel(1, 0), Color32(0, 255, 0));
  EXPECT_EQ(img.Pixel(2, 0), Color32(0, 0, 255));
  EXPECT_EQ(img.Pixel(0, 1), Color32(255, 255, 255));
  EXPECT_EQ(img.Pixel(1, 1), Color32(128, 128, 128));
  EXPECT_EQ(img.Pixel(2, 1), Color32(0, 0, 0));
}

}  // namespace

TEST(TgaReader, EveryStorageOfOnePictureLoadsTheSame) {
  struct Case {
    const char* Name;
    Bytes File;
  };
  const Case cases[] = {
      {"uncompressed bottom-up", Concat(TgaHeader(2, 3, 2, 24), Concat(kBottom, kTop))},
      {"uncompressed top-down", Concat(TgaHeader(2, 3, 2, 24, 0x20), Concat(kTop, kBottom))},
      {"image ID of 5 bytes", Concat(TgaHeader(2, 3, 2, 24, 0, 5), Concat({1, 2, 3, 4, 5}, Concat(kBottom, kTop)))},
      {"attribute and right-to-left bits ignored", Concat(TgaHeader(2, 3, 2, 24, 0x1F), Concat(kBottom, kTop))},
      // Raw packet of the whole bottom row, then one raw packet per row.
      {"run-length, packets stop at row ends",
       Concat(TgaHeader(10, 3, 2, 24), Concat(Concat({2}, kBottom), Concat({2}, kTop)))},
      // White raw, grey and black as one raw packet running into the top row's red, then
      // green and blue as a raw packet.
      {"run-length, packets cross rows",
       Concat(TgaHeader(10, 3, 2, 24),
              {0, 255, 255, 255, 2, 128, 128, 128, 0, 0, 0, 0, 0, 255, 1, 0, 255, 0, 255, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTGAImage image = LoadPicture<TTGAImage>(c.File);
    ExpectThePicture(image);
    EXPECT_EQ(image.PixelFormat(), TPixelFormat::pf24bit);
  }
}

TEST(TgaReader, FullLengthPacketsAndRunsAcrossRows) {
  // 128 x 3 at 32 bits, top-down: a run of 128 (header 255), a raw packet of
  // 128 (header 127), then runs of 100 and 28 for the last row.
  Bytes data = {255, 1, 2, 3, 4, 127};
  for (int i = 0; i < 128; ++i) Put8(data, {unsigned(i), 0, 0, 200});
  Put8(data, {128 + 99, 9, 8, 7, 0});  // run of 100
  Put8(data, {128 + 27, 5, 5, 5, 5});  // run of 28 completes the image
  Put8(data, {255, 6, 6, 6, 6});       // past the end: ignored
  TTGAImage image = LoadPicture<TTGAImage>(Concat(TgaHeader(10, 128, 3, 32, 0x20), data));
  const TBitmap32& img = image.Image();
  ASSERT_EQ(img.Width(), 128);
  ASSERT_EQ(img.Height(), 3);
  for (int x = 0; x < 128; ++x) {
    EXPECT_EQ(img.Pixel(x, 0), Color32(3, 2, 1, 4));
    EXPECT_EQ(img.Pixel(x, 1), Color32(0, 0, unsigned(x), 200));
    EXPECT_EQ(img.Pixel(x, 2), x < 100 ? Color32(7, 8, 9, 0) : Color32(5, 5, 5, 5));
  }
}

TEST(TgaReader, DataEndingEarlyIsNotReported) {
  const TColor32 black = Color32(0, 0, 0);
  // Uncompressed: the first stored (bottom) row and one pixel of the top row.
  TTGAImage image = LoadPicture<TTGAImage>(Concat(TgaHeader(2, 3, 2, 24), Concat(kBottom, {0, 0, 255, 0})));
  EXPECT_EQ(image.Image().Pixel(0, 1), Color32(255, 255, 255));
  EXPECT_EQ(image.Image().Pixel(0, 0), Color32(255, 0, 0));
  EXPECT_EQ(image.Image().Pixel(1, 0), black);
  // Run-length: a raw packet cut inside its pixels.
  image = LoadPicture<TTGAImage>(Concat(TgaHeader(10, 3, 2, 24, 0x20), {2, 0, 0, 255, 0, 255}));
  EXPECT_EQ(image.Image().Pixel(0, 0), Color32(255, 0, 0));
  EXPECT_EQ(image.Image().Pixel(1, 0), black);
  EXPECT_EQ(image.Image().Pixel(2, 1), black);
  // A header cut short reads its missing fields as 0, so there is no depth.
  EXPECT_EQ(MessageOf<ETGAException>([] { LoadPicture<TTGAImage>({0, 0, 2}); }), "Unsupported TGA ImageType");
}

TEST(TgaReader, HeaderChecksAndTheirMessages) {
  struct Case {
    unsigned ColorMapType, Type, Depth;
    const char* Message;  // nullptr: loads as an empty picture
  };
  const Case cases[] = {
      {0, 0, 24, nullptr},
      {0, 0, 32, nullptr},
      {0, 0, 16, "Unsupported TGA ImageType"},
      {1, 2, 24, "ColorMapped TGA unsupported"},
      {1, 1, 8, "ColorMapped TGA unsupported"},
      {1, 11, 16, "ColorMapped TGA unsupported"},
      {0, 3, 8, "Unsupported TGA ImageType"},
      {0, 2, 16, "Unsupported TGA ImageType"},
      {0, 11, 24, "Unsupported TGA ImageType 11"},
      {0, 1, 32, "Unsupported TGA ImageType 1"},
      {0, 255, 24, "Unsupported TGA ImageType 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour map " << c.ColorMapType << ", type " << c.Type << ", depth " << c.Depth);
    // A size that would not fit the raster gate: checks come before any allocation.
    Bytes file = TgaHeader(c.Type, 65535, 65535, c.Depth, 0, 0, c.ColorMapType);
    if (c.Message) {
      EXPECT_EQ(MessageOf<ETGAException>([&] { LoadPicture<TTGAImage>(file); }), c.Message);
    } else {
      TTGAImage image = LoadPicture<TTGAImage>(file);
      EXPECT_TRUE(image.Empty());
    }
  }
}

TEST(TgaWriter, WritesHeaderAndBottomUpRows) {
  TBitmap32 raster(2, 2);
  raster.SetPixel(0, 0, 0x11223344);
  raster.SetPixel(1, 0, 0x55667788);
  raster.SetPixel(0, 1, 0x99AABBCC);
  raster.SetPixel(1, 1, 0xDDEEFF00);
  TMemoryStream out;
  TTGAImage::WriteRaster(raster, out);
  Bytes expected = TgaHeader(2, 2, 2, 32);
  Put8(expected, {0xCC, 0xBB, 0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55});
  EXPECT_TRUE(SameBytes(out.Bytes(), expected));

  // A 24-bit picture saves at 24 bits.
  TTGAImage image = LoadPicture<TTGAImage>(Concat(TgaHeader(2, 3, 2, 24), Concat(kBottom, kTop)));
  TMemoryStream again;
  image.SaveToStream(again);
  EXPECT_TRUE(SameBytes(again.Bytes(), Concat(TgaHeader(2, 3, 2, 24), Concat(kBottom, kTop))));
}

TEST(TgaWriter, RefusesOtherPixelFormatsAndOversizedPictures) {
  TTGAImage image;
  BmpLayout layout;
  layout.Width = layout.Height = 1;
  layout.BitCount = 8;
  layout.Palette = {Color32(1, 2, 3)};
  layout.ColorsUsed = 1;
  layout.Pixels = {0, 0, 0, 0};
  TBitmap eightBit = LoadPicture<TBitmap>(MakeBmp(layout));
  ASSERT_EQ(eightBit.PixelFormat(), TPixelFormat::pf8bit);
  image.Assign(eightBit);
  TMemoryStream out;
  EXPECT_EQ(MessageOf<ETGAException>([&] { image.SaveToStream(out); }), "Unsupported Bitmap format");
  EXPECT_EQ(out.Size(), 0);

  EXPECT_FALSE(MessageOf<ETGAException>([&] { TTGAImage::WriteRaster(TBitmap32(65536, 1), out); }).empty());
}
