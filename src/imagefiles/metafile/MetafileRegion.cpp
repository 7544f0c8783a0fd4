/*
 * Stores a set of pixels as horizontal bands, each band a span of rows that share one sorted list
 * of column edges kept in FXs, and builds and combines such sets. Every region is built top to
 * bottom through AddBand, which extends the previous band instead of adding one when the new band
 * continues it with the same edges. Combine walks both band lists together with WalkBands and
 * merges each interval's edge lists with CombineRuns, while CombineWork walks the same intervals
 * only to price that work. Union merges rectangles pairwise in rounds and charges each merge
 * before it runs.
 */
#include "imagefiles/metafile/MetafileRegion.h"

#include <algorithm>
#include <climits>

namespace {

// Decides whether a column is inside the result from whether it is inside each operand; any value
// other than the four operations counts as outside.
bool Inside(TPixelRegion::TOp op, bool a, bool b) {
  switch (op) {
    case TPixelRegion::opAnd: return a && b;
    case TPixelRegion::opOr: return a || b;
    case TPixelRegion::opXor: return a != b;
    case TPixelRegion::opDiff: return a && !b;
  }
  return false;
}

// Two sorted lists of run edges into the edges of the combination.
void CombineRuns(const int* a, std::size_t na, const int* b, std::size_t nb, TPixelRegion::TOp op,
                 std::vector<int>& out) {
  // Each edge toggles its own list's inside flag, and an edge is written out only where the
  // combined state flips. Example, a = {0,4}, b = {2,6}, opAnd: at 0 only a is inside (no change),
  // at 2 both are (write 2), at 4 only b is (write 4), at 6 neither is (no change), giving {2,4}.
  std::size_t i = 0, j = 0;
  bool inA = false, inB = false, inside = false;
  while (i < na || j < nb) {
    // INT_MAX stands for an exhausted list; the loop condition ensures at least one list still has
    // a real edge.
    const int x = std::min(i < na ? a[i] : INT_MAX, j < nb ? b[j] : INT_MAX);
    while (i < na && a[i] == x) inA = !inA, ++i;
    while (j < nb && b[j] == x) inB = !inB, ++j;
    if (Inside(op, inA, inB) != inside) {
      out.push_back(x);
      inside = !inside;
    }
  }
}

}  // namespace

TPixelRegion::TPixelRegion(const QRect& rect) {
  // An empty rectangle leaves no bands, so the region is Empty().
  if (rect.isEmpty()) return;
  // The right edge is exclusive, left plus width, one past QRect::right().
  const int xs[2] = {rect.left(), rect.left() + rect.width()};
  AddBand(rect.top(), rect.top() + rect.height(), xs, 2);
}

void TPixelRegion::AddBand(int top, int bottom, const int* xs, std::size_t count) {
  // Rows with no runs are never stored; a gap between bands means empty rows.
  if (count == 0 || bottom <= top) return;
  if (!FBands.empty()) {
    TBand& last = FBands.back();
    // Rows 3 and 4 with identical edges become one band [3,5) with a single copy of the edges.
    if (last.Bottom == top && last.Count == count && std::equal(xs, xs + count, FXs.begin() + last.First)) {
      last.Bottom = bottom;
      return;
    }
  }
  FBands.push_back({top, bottom, std::uint32_t(FXs.size()), std::uint32_t(count)});
  FXs.insert(FXs.end(), xs, xs + count);
}

void TPixelRegion::AppendRow(int y, const std::vector<int>& runs) { AddBand(y, y + 1, runs.data(), runs.size()); }

namespace {

// Both band lists are walked together, one row interval at a time; visit gets
// each interval and the bands of a and b over it (null where there is none).
template <class Band, class Visit>
void WalkBands(const std::vector<Band>& a, const std::vector<Band>& b, Visit visit) {
  std::size_t ia = 0, ib = 0;
  // y is the bottom of the last interval visited; the long long sentinels lie outside any int band
  // edge.
  long long y = LLONG_MIN;
  while (ia < a.size() || ib < b.size()) {
    const long long aTop = ia < a.size() ? a[ia].Top : LLONG_MAX, bTop = ib < b.size() ? b[ib].Top : LLONG_MAX;
    // Across a gap where neither region has rows, y0 jumps to the nearer top, so at least one band
    // is always on.
    const long long y0 = std::max(y, std::min(aTop, bTop));
    const bool aOn = aTop <= y0, bOn = bTop <= y0;
    // Example, a = [0,10), b = [5,8): the intervals are [0,5) with a only, [5,8) with both, and
    // [8,10) with a only.
    const long long y1 = std::min(aOn ? a[ia].Bottom : aTop, bOn ? b[ib].Bottom : bTop);
    visit(int(y0), int(y1), aOn ? &a[ia] : nullptr, bOn ? &b[ib] : nullptr);
    y = y1;
    // A band is left once the walk has reached its bottom.
    if (aOn && a[ia].Bottom <= y) ++ia;
    if (bOn && b[ib].Bottom <= y) ++ib;
  }
}

}  // namespace

std::uint64_t TPixelRegion::CombineWork(const TPixelRegion& a, const TPixelRegion& b) {
  std::uint64_t work = 0;
  WalkBands(a.FBands, b.FBands, [&](int, int, const TBand* ba, const TBand* bb) {
    // One unit for each interval plus the edge counts of the bands present over it.
    work += 1 + (ba ? ba->Count : 0) + (bb ? bb->Count : 0);
  });
  return work;
}

TPixelRegion TPixelRegion::Combine(const TPixelRegion& a, const TPixelRegion& b, TOp op) {
  TPixelRegion out;
  std::vector<int> xs;
  WalkBands(a.FBands, b.FBands, [&](int y0, int y1, const TBand* ba, const TBand* bb) {
    xs.clear();
    // A side with no band passes a null list of length 0, so every column counts as outside it.
    CombineRuns(ba ? a.FXs.data() + ba->First : nullptr, ba ? ba->Count : 0, bb ? b.FXs.data() + bb->First : nullptr,
                bb ? bb->Count : 0, op, xs);
    // AddBand drops intervals whose result is empty and joins neighbouring intervals whose results
    // are equal.
    out.AddBand(y0, y1, xs.data(), xs.size());
  });
  return out;
}

TPixelRegion TPixelRegion::Union(const std::vector<QRect>& rects,
                                 const std::function<void(std::uint64_t)>& charge) {
  std::vector<QRect> sorted(rects);
  // Sorted by top, then by left, so the pairs merged in the first round are neighbours in this
  // order.
  std::sort(sorted.begin(), sorted.end(), [](const QRect& p, const QRect& q) {
    return p.top() != q.top() ? p.top() < q.top() : p.left() < q.left();
  });
  std::vector<TPixelRegion> parts;
  parts.reserve(sorted.size());
  for (const QRect& r : sorted)
    if (!r.isEmpty()) parts.emplace_back(r);
  // Each round halves the count, rounding up; 5 parts go to 3, then 2, then 1.
  while (parts.size() > 1) {
    std::vector<TPixelRegion> merged;
    merged.reserve(parts.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
      // The charge comes first, so a charge that throws stops the merge before any of its work is
      // done.
      charge(CombineWork(parts[i], parts[i + 1]));
      merged.push_back(Combine(parts[i], parts[i + 1], opOr));
    }
    // With an odd count the last part passes to the next round unmerged.
    if (parts.size() % 2) merged.push_back(std::move(parts.back()));
    parts.swap(merged);
  }
  return parts.empty() ? TPixelRegion() : std::move(parts.front());
}

std::uint64_t TPixelRegion::Spans() const {
  std::uint64_t spans = 0;
  // A band over rows [2,5) with 4 edges adds 3 rows times 2 runs, that is 6.
  for (const TBand& band : FBands) spans += std::uint64_t(band.Bottom - band.Top) * (band.Count / 2);
  return spans;
}

TPixelRegion TPixelRegion::Moved(long long dx, long long dy, const QRect& within) const {
  TPixelRegion out;
  if (within.isEmpty()) return out;
  const long long left = within.left(), right = left + within.width();
  const long long top = within.top(), bottom = top + within.height();
  // Bounds() is inclusive on the right and bottom, hence the + 1 in the test below.
  const QRect bounds = Bounds();
  // The fast path applies only when the whole shifted box fits inside within, so no run needs
  // cutting.
  if (bounds.left() + dx >= left && bounds.right() + 1 + dx <= right && bounds.top() + dy >= top &&
      bounds.bottom() + 1 + dy <= bottom) {
    // Wholly within: the same bands and edges, shifted.
    out.FBands = FBands;
    for (TBand& band : out.FBands) band.Top += int(dy), band.Bottom += int(dy);
    out.FXs.resize(FXs.size());
    std::transform(FXs.begin(), FXs.end(), out.FXs.begin(), [dx](int x) { return x + int(dx); });
    return out;
  }
  out.FBands.reserve(FBands.size());
  out.FXs.reserve(FXs.size());
  std::vector<int> xs;
  for (const TBand& band : FBands) {
    // Each band is cut to within's rows; bands left with no rows are skipped.
    const long long y0 = std::max(band.Top + dy, top), y1 = std::min(band.Bottom + dy, bottom);
    if (y0 >= y1) continue;
    xs.clear();
    for (std::uint32_t i = 0; i < band.Count; i += 2) {
      // A run [2,8) moved by dx = 5 within columns [0,10) becomes [7,13), then [7,10).
      const long long x0 = std::max(FXs[band.First + i] + dx, left), x1 = std::min(FXs[band.First + i + 1] + dx, right);
      if (x0 < x1) xs.insert(xs.end(), {int(x0), int(x1)});
    }
    // Cutting can make neighbouring bands equal or empty; AddBand joins the former and drops the
    // latter.
    out.AddBand(int(y0), int(y1), xs.data(), xs.size());
  }
  return out;
}

QRect TPixelRegion::Bounds() const {
  if (FBands.empty()) return QRect();
  int left = INT_MAX, right = INT_MIN;
  for (const TBand& band : FBands) {
    // Edges are sorted, so a band's first edge is its leftmost and its last edge its rightmost.
    left = std::min(left, FXs[band.First]);
    right = std::max(right, FXs[band.First + band.Count - 1]);
  }
  // The corner constructor takes inclusive corners, so the exclusive right and bottom each lose
  // one.
  return QRect(QPoint(left, Top()), QPoint(right - 1, Bottom() - 1));
}

QRegion TPixelRegion::ToRegion() const {
  std::vector<QRect> rects;
  rects.reserve(Runs());
  for (const TBand& band : FBands)
    for (std::uint32_t i = 0; i < band.Count; i += 2) {
      const int left = FXs[band.First + i], right = FXs[band.First + i + 1];
      // Band by band, and left to right within a band, one rectangle for each run.
      rects.emplace_back(left, band.Top, right - left, band.Bottom - band.Top);
    }
  QRegion region;
  region.setRects(rects.data(), int(rects.size()));
  return region;
}
