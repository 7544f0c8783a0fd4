// 16-bit PNG for deep maps: the writer's exact bytes and what libpng (through
// QImage) reads from them, and the reader keeping 16 bits only when asked.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <random>
#include <set>

#include "PngTestSupport.h"
#include "ScratchFolder.h"
#include "imagefiles/DeepMapFiles.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/png/PngDeflate.h"
#include "platform/Exceptions.h"

namespace {

using namespace pngtest;

TBitmap64 Noise64(int w, int h, unsigned seed) {
  TBitmap64 r(w, h);
  std::mt19937_64 rng(seed);
  for (std::int64_t i = 0; i < r.PixelCount(); ++i) r.Bits()[i] = rng();
  return r;
}

Bytes WriteDeep(const TBitmap64& raster, bool alpha) {
  TMemoryStream stream;
  TPNGObject::WriteDeep(raster, stream, alpha);
  return stream.Bytes();
}

// Every row the Sub filter over the big-endian bytes, one zlib stream of
// pieces compressed on their own, in IDAT chunks of 65535 bytes.
Bytes ExpectedDeepFile(const TBitmap64& r, bool alpha) {
  const int channels = alpha ? 4 : 3;
  const int shifts[4] = {32, 16, 0, 48};
  Bytes raw;
  for (int y = 0; y < r.Height(); ++y) {
    raw.push_back(1);
    for (int x = 0; x < r.Width(); ++x) {
      const TColor64 c = r.Pixel(x, y), left = x ? r.Pixel(x - 1, y) : 0;
      for (int k = 0; k < channels; ++k) {
        const unsigned v = unsigned(c >> shifts[k]) & 0xFFFF, u = unsigned(left >> shifts[k]) & 0xFFFF;
        raw.push_back(std::uint8_t((v >> 8) - (u >> 8)));
        raw.push_back(std::uint8_t((v & 0xFF) - (u & 0xFF)));
      }
    }
  }
  const Bytes zlib = RunsZlib(raw, TPngDeflater::kPiece);
  Bytes file = Png({Ihdr(std::uint32_t(r.Width()), std::uint32_t(r.Height()), 16, alpha ? 6 : 2)});
  for (std::size_t at = 0; at < zlib.size(); at += 65535) {
    const Bytes c = Chunk("IDAT", Bytes(zlib.begin() + std::ptrdiff_t(at),
                                         zlib.begin() + std::ptrdiff_t(std::min(zlib.size(), at + 65535))));
    file.insert(file.end(), c.begin(), c.end());
  }
  const Bytes end = Iend();
  file.insert(file.end(), end.begin(), end.end());
  return file;
}

TBitmap64 ReadDeep(const Bytes& file, bool keepAlpha) {
  TReadOnlyMemoryStream stream(file.data(), file.size());
  TBitmap64 r;
  TPNGObject::LoadDeep(stream, r, keepAlpha);
  return r;
}

TEST(DeepPng, WriterBytesAreTheSubFilteredRowsAndLibpngReadsThem) {
  struct Case {
    int w, h;
    bool alpha;
  } cases[] = {{1, 1, false}, {3, 2, true}, {700, 300, false}, {20000, 3, true}, {257, 1100, true}};
  for (const Case& c : cases) {
    const TBitmap64 r = Noise64(c.w, c.h, unsigned(c.w + c.h));
    const Bytes file = WriteDeep(r, c.alpha);
    EXPECT_TRUE(SameBytes(file, ExpectedDeepFile(r, c.alpha))) << c.w << "x" << c.h;
    EXPECT_TRUE(SameBytes(file, WriteDeep(r, c.alpha)));  // deterministic
    QImage image;
    ASSERT_TRUE(image.loadFromData(file.data(), int(file.size()), "PNG"));
    ASSERT_EQ(image.width(), c.w);
    image = image.convertToFormat(QImage::Format_RGBA64);
    std::int64_t wrong = 0;
    for (int y = 0; y < c.h; ++y) {
      const QRgba64* line = reinterpret_cast<const QRgba64*>(image.constScanLine(y));
      for (int x = 0; x < c.w; ++x) {
        const TColor64 p = r.Pixel(x, y);
        const QRgba64 q = line[x];
        wrong += q.red() != RedComponent64(p) || q.green() != GreenComponent64(p) || q.blue() != BlueComponent64(p) ||
                 q.alpha() != (c.alpha ? AlphaComponent64(p) : 65535u);
      }
    }
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    // And the deep reader reads back every bit.
    const TBitmap64 back = ReadDeep(file, true);
    ASSERT_EQ(back.PixelCount(), r.PixelCount());
    std::int64_t differ = 0;
    for (std::int64_t i = 0; i < r.PixelCount(); ++i)
      differ += back.Bits()[i] != (c.alpha ? r.Bits()[i] : r.Bits()[i] | 0xFFFF000000000000ull);
    EXPECT_EQ(differ, 0);
  }
  EXPECT_THROW(WriteDeep(TBitmap64(), false), EInvalidGraphic);
}

const std::string Suite(const char* name) {
  return std::string(QUORVEL_TESTDATA) + "/pngsuite/" + name + ".png";
}

// A smooth deep map compresses well, so the reader inflates it whole, into
// the deep raster's own memory where 16-bit RGB rows fit there (RGBA rows do
// not): every bit must come back, as chunk by chunk.
TEST(DeepPng, SmoothMapsReadBackWholeAndChunkByChunk) {
  struct Case {
    int w, h;
    bool alpha;
  } cases[] = {{1, 1, false}, {2, 3, true}, {300, 200, false}, {300, 200, true}, {4097, 5, false}};
  for (const Case& c : cases) {
    TBitmap64 r(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        r.SetPixel(x, y, TColor64(40000 - 3 * y) << 48 | TColor64(1000 + 7 * x) << 32 |
                             TColor64(30000 + x + y) << 16 | TColor64(65535 - 5 * x));
    const Bytes file = WriteDeep(r, c.alpha);
    for (bool whole : {true, false}) {
      AllowPngWholeBuffers(whole);
      const TBitmap64 back = ReadDeep(file, true);
      AllowPngWholeBuffers(true);
      ASSERT_EQ(back.PixelCount(), r.PixelCount());
      std::int64_t differ = 0;
      for (std::int64_t i = 0; i < r.PixelCount(); ++i)
        differ += back.Bits()[i] != (c.alpha ? r.Bits()[i] : r.Bits()[i] | 0xFFFF000000000000ull);
      EXPECT_EQ(differ, 0) << c.w << "x" << c.h << (c.alpha ? " RGBA" : " RGB") << (whole ? " whole" : " chunked");
    }
  }
}

TEST(DeepPng, SixteenBitFilesKeepSixteenBitsOnlyOnTheDeepPath) {
  // Without the deep path each sample keeps its high byte, as always.
  ScratchFolder folder;
  const TBitmap64 r = Noise64(61, 29, 4);
  SaveDeepMapToFile(r, folder.File("deep.png"));
  TBitmap32 eight;
  LoadMapFromFile(eight, folder.File("deep.png"));
  std::int64_t highByteDiffers = 0;
  for (std::int64_t i = 0; i < r.PixelCount(); ++i) {
    const TColor64 d = r.Bits()[i];
    highByteDiffers += eight.Bits()[i] != Color32(RedComponent64(d) >> 8, GreenComponent64(d) >> 8,
                                                  BlueComponent64(d) >> 8);
  }
  EXPECT_EQ(highByteDiffers, 0);
  // The suite's 16-bit files (all with a gamma) keep bits below the high byte.
  for (const char* name : {"basn0g16", "basn2c16", "basn4a16", "basn6a16", "g25n0g16", "tbgn2c16"}) {
    TBitmap64 deep;
    EXPECT_TRUE(LoadDeepMapFromFile(deep, Suite(name)));
    std::int64_t lowBytesSeen = 0, opaque = 0;
    for (std::int64_t i = 0; i < deep.PixelCount(); ++i) {
      lowBytesSeen += (GreenComponent64(deep.Bits()[i]) & 0xFF) != 0;
      opaque += AlphaComponent64(deep.Bits()[i]) == 65535;
    }
    EXPECT_GT(lowBytesSeen, deep.PixelCount() / 2) << name;
    EXPECT_EQ(opaque, deep.PixelCount()) << name;
  }
  // Interlaced and plain copies of one picture read the same.
  TBitmap64 plain, interlaced;
  for (const char* pair : {"2c16", "6a16", "0g16", "4a16"}) {
    LoadDeepMapFromFile(plain, Suite((std::string("basn") + pair).c_str()), true);
    LoadDeepMapFromFile(interlaced, Suite((std::string("basi") + pair).c_str()), true);
    EXPECT_EQ(std::memcmp(plain.Bits(), interlaced.Bits(), std::size_t(plain.PixelCount()) * 8), 0) << pair;
  }
  // The alpha channel reaches the pixels when kept.
  LoadDeepMapFromFile(plain, Suite("basn6a16"), true);
  std::set<unsigned> alphas;
  for (std::int64_t i = 0; i < plain.PixelCount(); ++i) alphas.insert(AlphaComponent64(plain.Bits()[i]));
  EXPECT_GT(alphas.size(), 2u);
}

TEST(DeepPng, EightBitFilesAreWidened) {
  for (const char* name : {"basn2c08", "basn3p08", "basn0g04", "basi6a08"}) {
    TBitmap64 deep;
    TBitmap32 eight;
    EXPECT_FALSE(LoadDeepMapFromFile(deep, Suite(name)));
    LoadMapFromFile(eight, Suite(name));
    ASSERT_EQ(deep.PixelCount(), eight.PixelCount());
    std::int64_t differ = 0;
    for (std::int64_t i = 0; i < deep.PixelCount(); ++i) differ += deep.Bits()[i] != Widen32(eight.Bits()[i]);
    EXPECT_EQ(differ, 0) << name;
  }
}

TEST(DeepPng, SavingThroughTheFileHandling) {
  ScratchFolder folder;
  const TBitmap64 r = Noise64(33, 17, 9);
  SaveDeepMapToFile(r, folder.File("a.PNG"));
  TBitmap64 back;
  EXPECT_TRUE(LoadDeepMapFromFile(back, folder.File("a.PNG")));
  EXPECT_EQ(back.Pixel(5, 5), r.Pixel(5, 5) | 0xFFFF000000000000ull);
  // Any other format is written narrowed, as SaveMapToFile writes it.
  SaveDeepMapToFile(r, folder.File("a.tga"));
  TBitmap32 narrow, expected;
  NarrowBitmap(r, expected);
  LoadMapFromFile(narrow, folder.File("a.tga"));
  EXPECT_EQ(narrow.Pixel(7, 3) & 0xFFFFFF, expected.Pixel(7, 3) & 0xFFFFFF);
  EXPECT_EQ(folder.Count(), 2u);  // no temporary file left behind
  // A failing load leaves the raster as it was.
  EXPECT_THROW(LoadDeepMapFromFile(back, folder.File("missing.png")), EFOpenError);
  EXPECT_EQ(back.Width(), 33);
}

}  // namespace
