// The PNG writer: exact bytes, IDAT splitting, and what other decoders read.
#include <gtest/gtest.h>

#include <QImage>
#include <random>

#include "PngTestSupport.h"
#include "platform/Exceptions.h"

namespace {

using namespace pngtest;

Bytes Write(const TBitmap32& raster) {
  TMemoryStream stream;
  TPNGObject::WriteRaster(raster, stream);
  return stream.Bytes();
}

// The image data as it should be: every row the Sub filter over R, G, B,
// compressed in one go with the writer's settings.
Bytes ExpectedZlib(const TBitmap32& r) {
  Bytes raw;
  for (int y = 0; y < r.Height(); ++y) {
    raw.push_back(1);
    for (int x = 0; x < r.Width(); ++x) {
      TColor32 c = r.Pixel(x, y), left = x ? r.Pixel(x - 1, y) : 0;
      raw.push_back(std::uint8_t(RedComponent(c) - RedComponent(left)));
      raw.push_back(std::uint8_t(GreenComponent(c) - GreenComponent(left)));
      raw.push_back(std::uint8_t(BlueComponent(c) - BlueComponent(left)));
    }
  }
  return UnhookedZlib(raw);
}

Bytes ExpectedFile(const TBitmap32& r) {
  Bytes zlib = ExpectedZlib(r);
  Bytes file = Png({Ihdr(std::uint32_t(r.Width()), std::uint32_t(r.Height()), 8, 2)});
  for (std::size_t at = 0; at < zlib.size(); at += 65535) {
    Bytes part(zlib.begin() + at, zlib.begin() + std::min(zlib.size(), at + 65535));
    Bytes c = Chunk("IDAT", part);
    file.insert(file.end(), c.begin(), c.end());
  }
  Bytes end = Iend();
  file.insert(file.end(), end.begin(), end.end());
  return file;
}

TBitmap32 Noise(int w, int h, unsigned seed) {
  TBitmap32 r(w, h);
  std::mt19937 rng(seed);
  for (std::int64_t i = 0; i < r.PixelCount(); ++i) r.Bits()[i] = rng();
  return r;
}

TEST(PngWriter, SmallRasterBytes) {
  TBitmap32 r(2, 2);
  r.SetPixel(0, 0, 0x80102030);
  r.SetPixel(1, 0, 0x00FF0000);
  r.SetPixel(0, 1, 0xFF000000);
  r.SetPixel(1, 1, 0x12345678);
  Bytes file = Write(r);
  EXPECT_TRUE(SameBytes(file, ExpectedFile(r)));
  // Signature, IHDR of 13 bytes: 2 x 2, depth 8, colour type 2, then 0, 0, 0.
  Bytes head(file.begin(), file.begin() + 33);
  Bytes want = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), head.begin()));
  // IEND closes the file.
  Bytes tail(file.end() - 12, file.end());
  EXPECT_TRUE(SameBytes(tail, Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngWriter, RowsAreSubFilteredRGB) {
  TBitmap32 r(3, 2);
  for (int i = 0; i < 6; ++i) r.Bits()[i] = Color32(10 * i, 200 - i, 255 - 50 * i, i);
  Bytes file = Write(r);
  // One IDAT right after IHDR: inflate it and look at the rows.
  std::uint32_t len = std::uint32_t(file[33]) << 24 | file[34] << 16 | file[35] << 8 | file[36];
  ASSERT_EQ(std::string(file.begin() + 37, file.begin() + 41), "IDAT");
  Bytes raw(2 * 10);
  uLongf rawLen = uLongf(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &rawLen, &file[41], len), Z_OK);
  ASSERT_EQ(rawLen, 20u);
  Bytes want = {1, 0, 200, 255, 10, 255, 206, 10, 255, 206,
                1, 30, 197, 105, 10, 255, 206, 10, 255, 206};
  EXPECT_EQ(raw, want);
}

TEST(PngWriter, ImageDataIsCutIntoChunksOf65535) {
  TBitmap32 r = Noise(200, 150, 7);  // about 90 KB of incompressible data
  Bytes file = Write(r);
  EXPECT_TRUE(SameBytes(file, ExpectedFile(r)));
  // Walk the chunks: IHDR, IDAT of 65535, IDAT with the rest, IEND.
  std::vector<std::pair<std::string, std::uint32_t>> chunks;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    std::uint32_t len = std::uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    chunks.emplace_back(std::string(file.begin() + at + 4, file.begin() + at + 8), len);
    at += 12 + len;
  }
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[1], std::make_pair(std::string("IDAT"), 65535u));
  EXPECT_EQ(chunks[2].first, "IDAT");
  EXPECT_GT(chunks[2].second, 0u);
  EXPECT_LT(chunks[2].second, 65535u);
}

// Rows filtered straight into the compressor's segments, which end at
// any byte of a row: whole rasters and pixels handed in odd pieces alike
// give the bytes of the rows compressed in one go.
TEST(PngWriter, RowsAcrossSegmentsInAnyPieces) {
  TBitmap32 r = Noise(1201, 700, 3);  // about 2.5 MB filtered: three segments
  for (std::int64_t i = 0; i < r.PixelCount(); i += 7) r.Bits()[i] = r.Bits()[i / 3];
  const Bytes expected = ExpectedFile(r);
  EXPECT_TRUE(SameBytes(Write(r), expected));
  for (std::int64_t piece : {std::int64_t(1), std::int64_t(997), std::int64_t(1201 * 3 + 5)}) {
    TMemoryStream stream;
    TPngRowWriter writer(stream, r.Width(), r.Height());
    for (std::int64_t at = 0; at < r.PixelCount(); at += piece)
      writer.WritePixels(r.Bits() + at, std::min(piece, r.PixelCount() - at));
    writer.Finish();
    EXPECT_TRUE(SameBytes(stream.Bytes(), expected)) << piece;
  }
}

TEST(PngWriter, OtherDecodersReadTheOutput) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 300}, {257, 3}, {300, 260}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    TBitmap32 r = Noise(w, h, unsigned(w * 1000 + h));
    Bytes file = Write(r);
    QImage q;
    ASSERT_TRUE(q.loadFromData(file.data(), int(file.size()), "PNG"));
    ASSERT_EQ(q.width(), w);
    ASSERT_EQ(q.height(), h);
    EXPECT_FALSE(q.hasAlphaChannel());
    TBitmap32 back = Decode(file);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        TColor32 want = r.Pixel(x, y) | 0xFF000000;
        ASSERT_EQ(q.pixel(x, y), want) << x << "," << y;
        ASSERT_EQ(back.Pixel(x, y), want) << x << "," << y;
      }
  }
}

// RGBA (a result that holds alpha): another decoder reads every channel back,
// written whole or streamed in pieces.
TEST(PngWriter, RgbaRowsCarryTheAlpha) {
  for (auto [w, h] : {std::pair{1, 1}, {257, 3}, {300, 260}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const TBitmap32 r = Noise(w, h, unsigned(w * 7 + h));
    TMemoryStream whole, pieces;
    TPNGObject::WriteRaster(r, whole, true);
    TPngRowWriter writer(pieces, w, h, true);
    for (std::int64_t at = 0; at < r.PixelCount(); at += 1000)
      writer.WritePixels(r.Bits() + at, std::min<std::int64_t>(1000, r.PixelCount() - at));
    writer.Finish();
    const Bytes file = whole.Bytes();
    EXPECT_TRUE(SameBytes(pieces.Bytes(), file));
    QImage q;
    ASSERT_TRUE(q.loadFromData(file.data(), int(file.size()), "PNG"));
    ASSERT_TRUE(q.hasAlphaChannel());
    q = q.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(q.pixel(x, y), r.Pixel(x, y)) << x << "," << y;
  }
}

}  // namespace
