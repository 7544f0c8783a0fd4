// Clip regions of whole pixels: every combination against the same one worked
// out pixel by pixel.
#include <gtest/gtest.h>

#include <random>

#include "imagefiles/metafile/MetafileRegion.h"

namespace {

// Side of the square grid that every region is sampled over; rectangles, moves and expectations
// all live within 0..Side-1 on both axes.
constexpr int Side = 24;

using TPixels = std::vector<bool>;

// Samples the region at each grid pixel through its QRegion form, indexed y * Side + x, so two
// samplings compare element by element.
TPixels PixelsOf(const TPixelRegion& region) {
  TPixels pixels(Side * Side, false);
  const QRegion q = region.ToRegion();
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) pixels[std::size_t(y * Side + x)] = q.contains(QPoint(x, y));
  return pixels;
}

// Reference pixels: each rectangle's inclusive QRect span, clamped to the grid, is marked true,
// and overlapping rectangles just mark the same pixels again.
TPixels PixelsOf(const std::vector<QRect>& rects) {
  TPixels pixels(Side * Side, false);
  for (const QRect& r : rects)
    for (int y = std::max(0, r.top()); y <= std::min(Side - 1, r.bottom()); ++y)
      for (int x = std::max(0, r.left()); x <= std::min(Side - 1, r.right()); ++x) pixels[std::size_t(y * Side + x)] = true;
  return pixels;
}

// Positions may start at -3, so some rectangles are cut by the grid's edge: one at (-3, 5) sized 4
// x 2 becomes (0, 5) sized 1 x 2. A count of 0 gives an empty list.
std::vector<QRect> SomeRects(std::mt19937& random) {
  std::uniform_int_distribution<int> at(-3, Side), size(1, 12), count(0, 6);
  std::vector<QRect> rects(std::size_t(count(random)));
  for (QRect& r : rects) r = QRect(at(random), at(random), size(random), size(random)) & QRect(0, 0, Side, Side);
  return rects;
}

TEST(MetafileRegion, CombinationsMatchPixelByPixel) {
  // A fixed seed makes a failing trial number repeatable.
  std::mt19937 random(17);
  // Union passes each announced amount of work to this callback; these trials ignore it.
  const auto none = [](std::uint64_t) {};
  for (int trial = 0; trial < 400; ++trial) {
    const std::vector<QRect> ra = SomeRects(random), rb = SomeRects(random);
    const TPixelRegion a = TPixelRegion::Union(ra, none), b = TPixelRegion::Union(rb, none);
    const TPixels pa = PixelsOf(ra), pb = PixelsOf(rb);
    // Union is checked alone first, so a failure further down lies in Combine.
    ASSERT_EQ(PixelsOf(a), pa);
    // Each operation is paired with the per-pixel rule its result must equal.
    const struct {
      TPixelRegion::TOp Op;
      bool (*Rule)(bool, bool);
    } ops[] = {
        {TPixelRegion::opAnd, [](bool p, bool q) { return p && q; }},
        {TPixelRegion::opOr, [](bool p, bool q) { return p || q; }},
        {TPixelRegion::opXor, [](bool p, bool q) { return p != q; }},
        {TPixelRegion::opDiff, [](bool p, bool q) { return p && !q; }},
    };
    for (const auto& op : ops) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " op " << int(op.Op));
      const TPixelRegion c = TPixelRegion::Combine(a, b, op.Op);
      TPixels want(pa.size());
      for (std::size_t i = 0; i < want.size(); ++i) want[i] = op.Rule(pa[i], pb[i]);
      EXPECT_EQ(PixelsOf(c), want);
      // The bound given beforehand holds for what was made.
      EXPECT_LE(c.Runs(), TPixelRegion::CombineWork(a, b));
      // Empty must agree with whether any expected pixel is set.
      EXPECT_EQ(c.Empty(), std::find(want.begin(), want.end(), true) == want.end());
    }
  }
}

// Moving keeps what lands within the given rectangle, however far the move.
TEST(MetafileRegion, MovesMatchPixelByPixel) {
  std::mt19937 random(23);
  // Shifts can exceed the grid both ways, so whole regions can fall off, and the clip rectangle
  // may have size 0 or start off the grid.
  std::uniform_int_distribution<int> shift(-Side - 2, Side + 2), at(-2, Side / 2), size(0, Side);
  const auto none = [](std::uint64_t) {};
  for (int trial = 0; trial < 400; ++trial) {
    const std::vector<QRect> rects = SomeRects(random);
    const TPixelRegion a = TPixelRegion::Union(rects, none);
    const TPixels pa = PixelsOf(rects);
    const int dx = shift(random), dy = shift(random);
    const QRect within(at(random), at(random), size(random), size(random));
    SCOPED_TRACE(testing::Message() << "trial " << trial << " by " << dx << ", " << dy);
    TPixels want(pa.size(), false);
    // Pixel (x, y) takes source pixel (x - dx, y - dy) only when it lies inside within and the
    // source lies on the grid; with dx = 3, x = 3 comes from x = 0 and x = 0..2 stay empty.
    for (int y = 0; y < Side; ++y)
      for (int x = 0; x < Side; ++x)
        if (within.contains(x, y) && x - dx >= 0 && x - dx < Side && y - dy >= 0 && y - dy < Side)
          want[std::size_t(y * Side + x)] = pa[std::size_t((y - dy) * Side + x - dx)];
    EXPECT_EQ(PixelsOf(a.Moved(dx, dy, within)), want);
  }
  const TPixelRegion square(QRect(0, 0, Side, Side));
  // These offsets reach past the 32-bit int range or sit at its limit, and the moved square must
  // still land nowhere inside the picture.
  for (const long long far : {1LL << 40, -(1LL << 40), 1LL << 31, -(1LL << 31)}) {
    EXPECT_TRUE(square.Moved(far, 0, QRect(0, 0, Side, Side)).Empty());
    EXPECT_TRUE(square.Moved(0, far, QRect(0, 0, Side, Side)).Empty());
  }
}

// Crossing bars make a region of many runs from few rectangles; each merge
// is announced before it runs, and the announcements add up to the work.
TEST(MetafileRegion, UnionAnnouncesEachMergeBeforeItRuns) {
  std::vector<QRect> bars;
  for (int i = 0; i < 20; ++i) {
    // Twenty horizontal bars 2 units high every 5 rows, crossed by twenty vertical bars spaced the
    // same way.
    bars.emplace_back(0, 5 * i, 100, 2);
    bars.emplace_back(5 * i, 0, 2, 100);
  }
  std::uint64_t announced = 0;
  const TPixelRegion region = TPixelRegion::Union(bars, [&](std::uint64_t work) { announced += work; });
  EXPECT_EQ(region.Runs(), 20u * 20u + 20u);  // 20 bands of crossings between, 20 full bars
  // The work announced in total must be at least the number of runs produced.
  EXPECT_GE(announced, region.Runs());
  // An exception thrown from the callback stops the union and reaches the caller unchanged.
  EXPECT_THROW(TPixelRegion::Union(bars, [](std::uint64_t) { throw std::runtime_error("too much"); }),
               std::runtime_error);
}

}  // namespace
