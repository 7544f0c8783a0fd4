#pragma once
// A set of whole pixels kept as the platform keeps its regions: bands of rows
// from top to bottom, each band one sorted list of disjoint column runs shared
// by all its rows. Combining two regions walks both band lists once, so its
// cost follows the number of runs, which can be told before it starts; the
// painter's boolean operations on paths grow far faster with the shapes.
#include <QPainterPath>
#include <algorithm>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <vector>

class TPixelRegion {
public:
  TPixelRegion() = default;
  explicit TPixelRegion(const QRect& rect);

  enum TOp { opAnd, opOr, opXor, opDiff };
  // An upper bound of the runs that Combine(a, b, op) visits and makes, for
  // any op; found in time proportional to the bands alone.
  static std::uint64_t CombineWork(const TPixelRegion& a, const TPixelRegion& b);
  static TPixelRegion Combine(const TPixelRegion& a, const TPixelRegion& b, TOp op);
  // The union of any rectangles, merged pairwise; charge is told each
  // merge's CombineWork before the merge runs, and may throw.
  static TPixelRegion Union(const std::vector<QRect>& rects, const std::function<void(std::uint64_t)>& charge);

  // Rows are added top to bottom: the runs of one row (left, right pairs,
  // half-open, sorted and disjoint); equal neighbouring rows share a band.
  void AppendRow(int y, const std::vector<int>& runs);

  bool Empty() const { return FBands.empty(); }
  std::size_t Runs() const { return FXs.size() / 2; }
  // Rows times runs summed over the bands: what the painter's span clip holds.
  std::uint64_t Spans() const;
  int Top() const { return FBands.empty() ? 0 : FBands.front().Top; }
  int Bottom() const { return FBands.empty() ? 0 : FBands.back().Bottom; }
  // The region moved by whole pixels and kept within `within`: its bands and
  // edges shifted, the rows that leave `within` dropped and the runs cut at
  // its sides. One pass over the bands and edges (MoveWork of them), however
  // far the move.
  TPixelRegion Moved(long long dx, long long dy, const QRect& within) const;
  std::uint64_t MoveWork() const { return FBands.size() + FXs.size(); }

  // The smallest rectangle holding every run; empty for an empty region.
  QRect Bounds() const;
  // visit(top, bottom, xs, count) for each band over rows [top, bottom),
  // cut to those rows: its runs' edges xs[0, count), left and right in turn.
  template <class Visit>
  void VisitBands(int top, int bottom, Visit visit) const {
    auto band = std::lower_bound(FBands.begin(), FBands.end(), top,
                                 [](const TBand& b, int y) { return b.Bottom <= y; });
    for (; band != FBands.end() && band->Top < bottom; ++band)
      visit(std::max(band->Top, top), std::min(band->Bottom, bottom), FXs.data() + band->First, band->Count);
  }

  // The rectangles in the banded order QRegion::setRects needs.
  QRegion ToRegion() const;

private:
  struct TBand {
    int Top, Bottom;
    std::uint32_t First, Count;  // FXs[First, First + Count): left and right edges
  };
  void AddBand(int top, int bottom, const int* xs, std::size_t count);

  std::vector<TBand> FBands;
  std::vector<int> FXs;
};
