// Where the views draw a raster and how they resample it, without a window.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>

#include "platform/Resampling.h"

namespace {

TBitmap32 Raster(int w, int h, TColor32 fill) {
  TBitmap32 b(w, h);
  b.Clear(fill);
  return b;
}

TEST(ResampleLinear, EnlargedTwoByTwoShowsTheClampedBilinearRamp) {
  TBitmap32 src(2, 2);
  src.SetPixel(0, 0, Color32(0, 0, 0));
  src.SetPixel(1, 0, Color32(255, 0, 0));
  src.SetPixel(0, 1, Color32(0, 255, 0));
  src.SetPixel(1, 1, Color32(255, 255, 0));
  QImage out = ResampleLinear(src, 8, 8);
  ASSERT_EQ(out.size(), QSize(8, 8));
  // Sample positions -0.375, -0.125 (clamped), 0.125 ... 0.875, then clamped;
  // weights 32/256, 96/256, 160/256, 224/256 between the two centres.
  const int ramp[8] = {0, 0, 32, 96, 159, 223, 255, 255};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(qRed(out.pixel(i, 3)), ramp[i]) << "column " << i;
    EXPECT_EQ(qGreen(out.pixel(3, i)), ramp[i]) << "row " << i;
  }
}

struct SizeCase {
  int w, h, toW, toH;
};

TEST(ResampleLinear, FlatRasterStaysExactlyFlatAtAnySize) {
  // A flat normal must not drift by a unit through the weights' rounding.
  const SizeCase cases[] = {{256, 256, 233, 233}, {256, 256, 700, 700}, {2, 2, 9, 5},   {1, 1, 30, 20},
                            {1, 40, 25, 13},      {513, 17, 233, 8},    {37, 1000, 60, 3}, {3000, 5, 1, 1},
                            {2000, 2000, 300, 300}};  // the last one large enough to be shared out over threads
  const TColor32 flat = Color32(127, 127, 255);
  for (const SizeCase& c : cases) {
    QImage out = ResampleLinear(Raster(c.w, c.h, flat), c.toW, c.toH);
    ASSERT_EQ(out.size(), QSize(c.toW, c.toH));
    int off = 0;
    for (int y = 0; y < c.toH; ++y)
      for (int x = 0; x < c.toW; ++x)
        if (out.pixel(x, y) != qRgb(127, 127, 255)) ++off;
    EXPECT_EQ(off, 0) << c.w << "x" << c.h << " -> " << c.toW << "x" << c.toH;
  }
}

TEST(ResampleLinear, ShrinkingAveragesTheFootprint) {
  // Columns alternate black and white: a target pixel away from the edges
  // sees both equally, not the one or two columns a point sampler would pick.
  TBitmap32 stripes(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) stripes.SetPixel(x, y, x % 2 ? Color32(255, 255, 255) : Color32(0, 0, 0));
  QImage out = ResampleLinear(stripes, 4, 4);
  for (int x = 1; x <= 2; ++x) EXPECT_NEAR(qRed(out.pixel(x, 1)), 127.5, 1.0) << "column " << x;

  // Every source pixel leaves a trace, wherever it lies in its footprint.
  for (int sy = 0; sy < 12; ++sy)
    for (int sx = 0; sx < 12; ++sx) {
      TBitmap32 dot = Raster(12, 12, Color32(0, 0, 0));
      dot.SetPixel(sx, sy, Color32(255, 255, 255));
      QImage small = ResampleLinear(dot, 3, 3);
      int brightest = 0;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) brightest = std::max(brightest, qRed(small.pixel(x, y)));
      EXPECT_GT(brightest, 0) << "pixel " << sx << "," << sy;
    }
}

TEST(ResampleLinear, AlphaHasNoEffect) {
  TBitmap32 src(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.SetPixel(x, y, Color32(200, 100, 50, unsigned((x * 4 + y) * 17)));
  for (QSize size : {QSize(4, 4), QSize(9, 9), QSize(2, 3)}) {
    QImage out = ResampleLinear(src, size.width(), size.height());
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) ASSERT_EQ(out.pixel(x, y), qRgba(200, 100, 50, 255));
  }
}

TEST(BoxReduce, AveragesEachBlockIncludingThePartialOnesAtTheEdges) {
  TBitmap32 src(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.SetPixel(x, y, Color32(x * 10 + y, 200, 7, 0));
  TBitmap32 out = BoxReduce(src, 2);
  ASSERT_EQ(out.Width(), 3);
  ASSERT_EQ(out.Height(), 2);
  struct Cell {
    int x, y;
    unsigned red;
  };
  // Red averages: {0,10,1,11} = 5.5 -> 6; {40,41} = 40.5 -> 41; {2,12} = 7; {42} = 42.
  for (Cell c : {Cell{0, 0, 6}, Cell{2, 0, 41}, Cell{0, 1, 7}, Cell{2, 1, 42}}) {
    EXPECT_EQ(RedComponent(out.Pixel(c.x, c.y)), c.red) << c.x << "," << c.y;
    EXPECT_EQ(GreenComponent(out.Pixel(c.x, c.y)), 200u);
    EXPECT_EQ(AlphaComponent(out.Pixel(c.x, c.y)), 255u);
  }
}

TEST(ResampleLinearPart, IsTheSameAsTheWholePicturesPart) {
  TBitmap32 source(37, 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) source.SetPixel(x, y, Color32((x * 37) & 255, (y * 11) & 255, (x * y) & 255));
  const QSize sizes[] = {{37, 23}, {111, 50}, {20, 9}, {60, 12}};
  for (QSize size : sizes) {
    const QImage whole = ResampleLinear(source, size.width(), size.height());
    for (QRect part : {QRect(0, 0, 5, 5), QRect(3, 2, 10, 6), QRect(size.width() - 4, size.height() - 3, 4, 3)})
      EXPECT_EQ(ResampleLinearPart(source, size.width(), size.height(), part), whole.copy(part))
          << size.width() << "x" << size.height() << " at " << part.x() << "," << part.y();
  }
}

}  // namespace
