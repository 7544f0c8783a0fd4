#pragma once
// A set of whole pixels kept as the platform keeps its regions: bands of rows
// from top to bottom, each band one sorted list of disjoint column runs shared
// by all its rows. Combining two regions walks both band lists once, so its
// cost follows the number of runs, which can be told before it starts; the
// painter's boolean operations on paths grow far faster with the shapes.
#include <QPainterPath>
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
  void Translate(int dx, int dy);

  // The rectangles in the banded order QRegion::setRects needs.
  QRegion ToRegion() const;
  QPainterPath ToPath() const;

private:
  struct TBand {
    int Top, Bottom;
    std::uint32_t First, Count;  // FXs[First, First + Count): left and right edges
  };
  void AddBand(int top, int bottom, const int* xs, std::size_t count);

  std::vector<TBand> FBands;
  std::vector<int> FXs;
};
