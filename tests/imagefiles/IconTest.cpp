#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstring>
#include <vector>

#include "TestBytes.h"
#include "imagefiles/Icon.h"
#include "imagefiles/PictureFormats.h"
#include "platform/Exceptions.h"

namespace {

// One icon image stored as a DIB. Pixels are given top row first: palette
// indices up to 8 bits, $AARRGGBB values above. mask: 1 = see-through.
struct DibLayout {
  int Width, Height, Bits;
  std::vector<std::uint32_t> Pixels;
  std::vector<int> Mask{};         // empty: all 0
  std::vector<TColor32> Palette{};  // up to 8 bits
  bool WithMask = true;
};

Bytes MakeDib(const DibLayout& s) {
  Bytes b;
  Put32(b, 40);
  Put32(b, std::uint32_t(s.Width));
  Put32(b, std::uint32_t(s.Height * 2));
  Put16(b, 1);
  Put16(b, unsigned(s.Bits));
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, std::uint32_t(s.Palette.size()));
  Put32(b, 0);
  for (TColor32 c : s.Palette) Put32(b, c & 0xFFFFFF);
  const int stride = (s.Width * s.Bits + 31) / 32 * 4;
  for (int y = s.Height - 1; y >= 0; --y) {
    Bytes row(std::size_t(stride), 0);
    for (int x = 0; x < s.Width; ++x) {
      std::uint32_t v = s.Pixels[std::size_t(y * s.Width + x)];
      switch (s.Bits) {
        case 1: row[std::size_t(x / 8)] |= std::uint8_t(v << (7 - x % 8)); break;
        case 4: row[std::size_t(x / 2)] |= std::uint8_t(v << (x % 2 ? 0 : 4)); break;
        case 8: row[std::size_t(x)] = std::uint8_t(v); break;
        case 24: std::memcpy(&row[std::size_t(3 * x)], &v, 3); break;
        case 32: std::memcpy(&row[std::size_t(4 * x)], &v, 4); break;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  if (s.WithMask) {
    const int maskStride = (s.Width + 31) / 32 * 4;
    for (int y = s.Height - 1; y >= 0; --y) {
      Bytes row(std::size_t(maskStride), 0);
      for (int x = 0; x < s.Width; ++x)
        if (!s.Mask.empty() && s.Mask[std::size_t(y * s.Width + x)]) row[std::size_t(x / 8)] |= 0x80 >> (x % 8);
      b.insert(b.end(), row.begin(), row.end());
    }
  }
  return b;
}

Bytes MakeIcon(const std::vector<Bytes>& images, const std::vector<int>& depths = {}) {
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, unsigned(images.size()));
  std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    b.insert(b.end(), {0, 0, 0, 0});  // width, height, colours, reserved: the image's own header counts
    Put16(b, 1);
    Put16(b, depths.empty() ? 0 : unsigned(depths[i]));
    Put32(b, std::uint32_t(images[i].size()));
    Put32(b, offset);
    offset += std::uint32_t(images[i].size());
  }
  for (const Bytes& img : images) b.insert(b.end(), img.begin(), img.end());
  return b;
}

TIcon Load(const Bytes& file) {
  TIcon icon;
  TReadOnlyMemoryStream stream(file.data(), file.size());
  icon.LoadFromStream(stream);
  return icon;
}

constexpr TColor32 Opaque(unsigned r, unsigned g, unsigned b) { return Color32(r, g, b, 255); }
constexpr TColor32 Clear(TColor32 overWhite) { return overWhite & 0xFFFFFF; }

// A 2 x 2 image at every DIB depth: top left see-through, the others opaque in
// three distinct colours, so that row order, palette look-up and the mask all show.
TEST(IconReader, DibDepthsWithAndMask) {
  const TColor32 c1 = Opaque(10, 20, 30), c2 = Opaque(200, 100, 50), c3 = Opaque(0, 255, 7);
  const std::vector<TColor32> pal2 = {Opaque(0, 0, 0), Opaque(250, 240, 230)};
  struct Case {
    int Bits;
    std::vector<TColor32> Palette;
    std::vector<std::uint32_t> Pixels;
    std::vector<TColor32> Expected;
  };
  const std::vector<Case> cases = {
      {1, pal2, {0, 1, 1, 0}, {Clear(0xFFFFFF), pal2[1], pal2[1], pal2[0]}},
      {4, {0, c1, c2, c3}, {0, 1, 2, 3}, {Clear(0xFFFFFF), c1, c2, c3}},
      {8, {0, c1, c2, c3}, {0, 1, 2, 3}, {Clear(0xFFFFFF), c1, c2, c3}},
      {24, {}, {0, c1, c2, c3}, {Clear(0xFFFFFF), c1, c2, c3}},
      // 32 bits with every alpha byte 0: drawn through the mask like the others.
      {32, {}, {0, c1 & 0xFFFFFF, c2 & 0xFFFFFF, c3 & 0xFFFFFF}, {Clear(0xFFFFFF), c1, c2, c3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bits);
    TIcon icon = Load(MakeIcon({MakeDib({2, 2, c.Bits, c.Pixels, {1, 0, 0, 0}, c.Palette})}));
    ASSERT_EQ(icon.Width(), 2);
    ASSERT_EQ(icon.Height(), 2);
    const TBitmap32& img = icon.Image();
    EXPECT_EQ(img.Pixel(0, 0), c.Expected[0]);
    EXPECT_EQ(img.Pixel(1, 0), c.Expected[1]);
    EXPECT_EQ(img.Pixel(0, 1), c.Expected[2]);
    EXPECT_EQ(img.Pixel(1, 1), c.Expected[3]);
  }
}

TEST(IconReader, MaskedColourInvertsTheBackground) {
  // AND then XOR: a see-through pixel that is not black shows the background
  // inverted by its colour, which differs over white and red.
  TIcon icon = Load(MakeIcon({MakeDib({1, 1, 24, {0x00102030}, {1}})}));
  EXPECT_EQ(icon.Image().Pixel(0, 0), Clear(0xFFFFFF ^ 0x102030));
}

TEST(IconReader, AlphaChannelOf32BitImages) {
  // Alpha wins over the mask, which here says the opposite.
  TIcon icon = Load(MakeIcon({MakeDib({3, 1, 32, {0xFF405060, 0x00405060, 0x80FF0000}, {1, 0, 0}})}));
  const TBitmap32& img = icon.Image();
  EXPECT_EQ(img.Pixel(0, 0), Opaque(0x40, 0x50, 0x60));
  EXPECT_EQ(img.Pixel(1, 0), Clear(0xFFFFFF));
  // Half-covered red over white: red stays, green and blue halve; over red it
  // would be pure red, so the pixel counts as see-through.
  EXPECT_EQ(img.Pixel(2, 0), Clear(Color32(255, 127, 127)));
}

TEST(IconReader, MissingMaskLeavesTheImageOpaque) {
  DibLayout s{2, 1, 24, {0x112233, 0x445566}};
  s.WithMask = false;
  TIcon icon = Load(MakeIcon({MakeDib(s)}));
  EXPECT_EQ(icon.Image().Pixel(1, 0), Opaque(0x44, 0x55, 0x66));
}

TEST(IconReader, ChoosesLargestThenDeepest) {
  auto dib = [](int size, int bits, std::uint32_t v) {
    return MakeDib({size, size, bits, std::vector<std::uint32_t>(std::size_t(size * size), v), {},
                    bits <= 8 ? std::vector<TColor32>{Opaque(1, 2, 3), Opaque(4, 5, 6)} : std::vector<TColor32>{}});
  };
  TIcon icon = Load(MakeIcon({dib(4, 32, 0xFF000001), dib(8, 4, 1), dib(8, 24, 0x0A0B0C), dib(8, 24, 0x0D0E0F),
                              dib(8, 8, 1), dib(2, 32, 0xFF000002)}));
  EXPECT_EQ(icon.ImageIndex(), 2);
  EXPECT_EQ(icon.Width(), 8);
  EXPECT_EQ(icon.Image().Pixel(7, 7), Opaque(0x0A, 0x0B, 0x0C));
}

TEST(IconReader, PngImage) {
  QImage png(3, 2, QImage::Format_ARGB32);
  png.fill(Qt::transparent);
  png.setPixel(0, 0, 0xFF336699);
  png.setPixel(2, 1, 0xFF010203);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(png.save(&buffer, "PNG"));
  Bytes pngBytes(data.begin(), data.end());
  // A smaller DIB beside it, so the choice must land on the PNG.
  TIcon icon = Load(MakeIcon({MakeDib({1, 1, 24, {0x123456}}), pngBytes}));
  ASSERT_EQ(icon.ImageIndex(), 1);
  ASSERT_EQ(icon.Width(), 3);
  ASSERT_EQ(icon.Height(), 2);
  EXPECT_EQ(icon.Image().Pixel(0, 0), Opaque(0x33, 0x66, 0x99));
  EXPECT_EQ(icon.Image().Pixel(2, 1), Opaque(1, 2, 3));
  EXPECT_EQ(icon.Image().Pixel(1, 0), Clear(0xFFFFFF));
}

// PNG images keep every kind of PNG transparency: alpha channels, palette
// alphas and tRNS colours, at 8 and 16 bits, interlaced too. A pixel is opaque
// after the drawing rule exactly where its PNG alpha is 255; Qt's PNG reader
// tells which pixels those are.
TEST(IconReader, PngTransparencyKinds) {
  for (const char* name : {"basn4a08", "basn4a16", "basn6a08", "basn6a16", "basi6a08", "tbbn0g04", "tbwn0g16",
                           "tbrn2c08", "tbbn3p08", "tp1n3p08", "tm3n3p02", "tp0n2c08"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(QUORVEL_TESTDATA) + "/pngsuite/" + name + ".png";
    TFileStream file(path, TFileStream::fmOpenRead);
    Bytes png(std::size_t(file.Size()));
    file.ReadBuffer(png.data(), png.size());
    QImage reference(QString::fromStdString(path));
    ASSERT_FALSE(reference.isNull());
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    TIcon icon = Load(MakeIcon({png}));
    ASSERT_EQ(icon.Width(), reference.width());
    ASSERT_EQ(icon.Height(), reference.height());
    int mismatches = 0;
    for (int y = 0; y < reference.height(); ++y)
      for (int x = 0; x < reference.width(); ++x) {
        const bool opaque = qAlpha(reference.pixel(x, y)) == 255;
        mismatches += (AlphaComponent(icon.Image().Pixel(x, y)) == 255) != opaque;
      }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(IconReader, SixteenBitPngKeyColourMatchesAllSixBytes) {
  // Qt's reader gives this file partial alphas, so count by hand: 453 of its 1024
  // pixels are exactly the 16-bit white that its tRNS chunk names.
  const std::string path = std::string(QUORVEL_TESTDATA) + "/pngsuite/tbgn2c16.png";
  TFileStream file(path, TFileStream::fmOpenRead);
  Bytes png(std::size_t(file.Size()));
  file.ReadBuffer(png.data(), png.size());
  TIcon icon = Load(MakeIcon({png}));
  int clear = 0;
  for (int i = 0; i < 32 * 32; ++i) clear += AlphaComponent(icon.Image().Bits()[i]) == 0;
  EXPECT_EQ(clear, 453);
  EXPECT_EQ(icon.Image().Pixel(0, 0), Clear(0xFFFFFF));
}

TEST(IconReader, BrokenPngImageFailsWithThePngReadersMessage) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
               0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_THROW(Load(MakeIcon({png})), EPngInvalidCRC);
}

TEST(IconReader, ButtonSizedIconThroughTheRegistry) {
  // The window's donate picture: one 122 x 47 image of 32 bits whose alpha is
  // all or nothing, loaded from memory by extension.
  std::vector<std::uint32_t> pixels(122 * 47, 0x00000000);
  for (int y = 5; y < 42; ++y)
    for (int x = 3; x < 119; ++x) pixels[std::size_t(y * 122 + x)] = Color32(x, y, 200, 255);
  Bytes file = MakeIcon({MakeDib({122, 47, 32, pixels})}, {32});
  TBitmap32 raster;
  LoadMapFromMemory(raster, file.data(), file.size(), "ico");
  ASSERT_EQ(raster.Width(), 122);
  ASSERT_EQ(raster.Height(), 47);
  EXPECT_EQ(raster.Pixel(0, 0), Clear(0xFFFFFF));
  EXPECT_EQ(raster.Pixel(3, 5), Color32(3, 5, 200, 255));
  EXPECT_EQ(raster.Pixel(118, 41), Color32(118, 41, 200, 255));
  EXPECT_EQ(raster.Pixel(121, 46), Clear(0xFFFFFF));
}

TEST(IconReader, StreamOffsetsCountFromTheIconStart) {
  Bytes file(5, 0xEE);
  Bytes icon = MakeIcon({MakeDib({1, 1, 24, {0x0000FF00}})});
  file.insert(file.end(), icon.begin(), icon.end());
  TReadOnlyMemoryStream stream(file.data(), file.size());
  Bytes skip(5);
  stream.ReadBuffer(skip.data(), 5);
  TIcon picture;
  picture.LoadFromStream(stream);
  EXPECT_EQ(picture.Image().Pixel(0, 0), Opaque(0, 255, 0));
}

TEST(IconReader, MalformedFilesFailCleanly) {
  const Bytes good = MakeIcon({MakeDib({2, 2, 8, {0, 1, 1, 0}, {}, {Opaque(1, 1, 1), Opaque(2, 2, 2)}})});
  const std::size_t image = 6 + 16;  // where the DIB starts
  auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(n)); };
  struct Case {
    const char* Name;
    Bytes File;
  };
  const std::vector<Case> cases = {
      {"empty file", {}},
      {"cut inside the header", cut(4)},
      {"cut inside the directory", cut(12)},
      {"cut inside the image header", cut(image + 20)},
      {"cut inside the colour rows", cut(image + 40 + 8 + 4)},
      {"reserved word set", patched(0, {1})},
      {"not an icon or cursor", patched(2, {3})},
      {"no images", patched(4, {0, 0})},
      {"image offset past the end", patched(6 + 12, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"image size 0", patched(6 + 8, {0, 0, 0, 0})},
      {"unknown header size", patched(image, {20})},
      {"bit count 3", patched(image + 14, {3})},
      {"run-length compression", patched(image + 16, {1})},
      {"height without a mask half", patched(image + 8, {1, 0, 0, 0})},
      {"negative height", patched(image + 8, {0xFC, 0xFF, 0xFF, 0xFF})},
      {"huge width", patched(image + 4, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"colour count past 256", patched(image + 32, {0x01, 0x01})},
      {"colour table past the end", patched(image + 32, {0xFF})},
      {"PNG image of impossible size", [] {
         Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                      0xFF, 0, 0, 0x10, 0xFF, 0x06, 0, 0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
         return MakeIcon({png, png});
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIcon icon;
    TReadOnlyMemoryStream stream(c.File.data(), c.File.size());
    try {
      icon.LoadFromStream(stream);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Icon image is not valid");
    }
    EXPECT_TRUE(icon.Empty());
  }
}

TEST(IconReader, FailedLoadLeavesTheRasterAlone) {
  const std::string path = std::string(QUORVEL_BUILD_DIR) + "/broken-icon-test.ico";
  {
    TFileStream f(path, TFileStream::fmCreate);
    f.WriteBuffer("\0\0\1\0", 4);
  }
  TBitmap32 raster(3, 3);
  raster.Clear(0xFF445566);
  EXPECT_THROW(LoadMapFromFile(raster, path), EInvalidGraphic);
  EXPECT_EQ(raster.Width(), 3);
  EXPECT_EQ(raster.Pixel(2, 2), 0xFF445566u);
  std::remove(path.c_str());
}

}  // namespace
