// DIBs inside records are decoded only where a drawing can show them: any
// window of one, or any scattered pixels, must be what the whole picture
// holds there, as a BMP file of the same header, colours and data decodes it.
#include <gtest/gtest.h>

#include <random>

#include "TestBytes.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/metafile/MetafileDib.h"

namespace {

struct TCase {
  const char* Name;
  int Bits;
  std::uint32_t Compression;
  bool TopDown;
};

// A header, a colour table of distinct colours and pixel data: run-length
// data of runs, literals, deltas and line ends, or random rows.
Bytes Header(int width, int height, const TCase& c) {
  Bytes b;
  for (std::uint32_t v : {40u, std::uint32_t(width), std::uint32_t(c.TopDown ? -height : height)}) Put32(b, v);
  Put16(b, 1);
  Put16(b, unsigned(c.Bits));
  Put32(b, c.Compression);
  for (int i = 0; i < 5; ++i) Put32(b, 0);
  if (c.Bits <= 8)
    for (int i = 0; i < (1 << c.Bits); ++i) Put32(b, std::uint32_t(i * 0x010305 + 0x203040) & 0xFFFFFF);
  return b;
}

Bytes Pixels(int width, int height, const TCase& c, std::mt19937& random) {
  Bytes b;
  std::uniform_int_distribution<int> byte(0, 255);
  if (c.Compression == 0) {
    const int stride = (width * c.Bits + 31) / 32 * 4;
    for (int i = 0; i < stride * height; ++i) b.push_back(std::uint8_t(byte(random)));
    return b;
  }
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width;) {
      const int kind = byte(random) % 4, n = 1 + byte(random) % 9;
      if (kind == 0 && n >= 3) {  // a literal, padded to a whole word
        b.push_back(0);
        b.push_back(std::uint8_t(n));
        const int bytes = c.Bits == 4 ? (n + 1) / 2 : n;
        for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(byte(random)));
        if (bytes % 2) b.push_back(0);
      } else if (kind == 1) {  // a delta, right and sometimes up
        b.insert(b.end(), {0, 2, std::uint8_t(n), std::uint8_t(byte(random) % 8 == 0)});
      } else {
        b.push_back(std::uint8_t(n));
        b.push_back(std::uint8_t(byte(random)));
      }
      x += n;
    }
    b.insert(b.end(), {0, 0});  // and runs past the right edge are cut there
  }
  return b;
}

TEST(MetafileDib, WindowsAndSamplesMatchTheWholePicture) {
  const TCase cases[] = {
      {"rle8", 8, 1, false}, {"rle4", 4, 2, false}, {"1 bit", 1, 0, false},
      {"4 bits top down", 4, 0, true}, {"24 bits", 24, 0, false}, {"16 bits", 16, 0, true},
  };
  std::mt19937 random(5);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int width = 37, height = 23;
    const Bytes info = Header(width, height, c), bits = Pixels(width, height, c, random);
    Bytes file = {'B', 'M'};
    Put32(file, std::uint32_t(14 + info.size() + bits.size()));
    Put32(file, 0);
    Put32(file, std::uint32_t(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), bits.begin(), bits.end());
    TBitmap32 whole;
    LoadMapFromMemory(whole, file.data(), file.size(), "bmp");

    TRecordDib dib;
    ASSERT_TRUE(dib.Read(info.data(), info.size(), bits.data(), bits.size(), 0, {}));
    ASSERT_EQ(dib.Width(), width);
    ASSERT_EQ(dib.Height(), height);
    for (const QRect window : {QRect(0, 0, width, height), QRect(3, 5, 1, 1), QRect(1, 0, 30, 4), QRect(9, 11, 28, 12)}) {
      TBitmap32 part;
      dib.Decode(window, part);
      for (int y = 0; y < window.height(); ++y)
        for (int x = 0; x < window.width(); ++x)
          ASSERT_EQ(part.Pixel(x, y), whole.Pixel(window.x() + x, window.y() + y)) << x << "," << y;
    }
    std::vector<QPoint> points;
    for (int i = 0; i < 60; ++i) points.emplace_back(int(random() % width), int(random() % height));
    std::vector<TColor32> colours;
    dib.Sample(points, colours);
    for (std::size_t i = 0; i < points.size(); ++i)
      EXPECT_EQ(colours[i], whole.Pixel(points[i].x(), points[i].y())) << points[i].x() << "," << points[i].y();
  }
}

// A few bytes that claim the largest picture: nothing is decoded at that size.
TEST(MetafileDib, ARunLengthHeaderOf16384SquaredCostsWhatItsDataHolds) {
  const TCase rle8 = {"rle8", 8, 1, false};
  const Bytes info = Header(16384, 16384, rle8), bits = {2, 5, 0, 1};
  TRecordDib dib;
  ASSERT_TRUE(dib.Read(info.data(), info.size(), bits.data(), bits.size(), 0, {}));
  EXPECT_EQ(dib.Width(), 16384);
  const QImage tile = dib.Tile(QSize(64, 48));
  EXPECT_EQ(tile.size(), QSize(64, 48));
  std::vector<TColor32> colours;
  dib.Sample({QPoint(0, 16383), QPoint(1, 16383), QPoint(2, 16383), QPoint(0, 0)}, colours);
  const TColor32 five = 0xFF000000u | ((5 * 0x010305 + 0x203040) & 0xFFFFFF), black = 0xFF000000u;
  EXPECT_EQ(colours, (std::vector<TColor32>{five, five, black, black}));
}

}  // namespace
