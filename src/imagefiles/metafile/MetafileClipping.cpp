#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>

#include "imagefiles/metafile/MetafileCanvasPrivate.h"
#include "platform/Exceptions.h"

// ---- Clipping ----------------------------------------------------------------

// A region's work shares the allowance of edge crossings, 2^27 of them for
// about a second (7.5 ns each). Measured on the batch job with checkerboard
// regions (one of 1024 x 1024 pixels under callgrind, 1.05 million units;
// one of 4096 x 4096 under perf stat's task-clock, 16.8 million units), on a
// shared 2-core AMD EPYC under load 10: a combine takes 98 instructions and
// 22 ns a unit (it walks, compares and writes every edge), a move 20
// instructions and 6.3 ns (a copy, and the page faults of the new region).
constexpr double CombineUnitPrice = 3, MoveUnitPrice = 1;

// The clip is a region of whole pixels of the picture, combined as the
// record's mode says; "no clip" is the whole picture. Each shape becomes the
// pixels the painter's aliased rasteriser gives it, so combining pixels
// draws what combining the shapes did.
void TMetafileCanvas::CombineClip(const TPixelRegion& shape, int mode) {
  const TPixelRegion whole(FImage.rect());
  const TPixelRegion& base = S.HasClip ? *S.Clip : whole;
  TPixelRegion::TOp op;
  switch (mode) {
    case RGN_AND: op = TPixelRegion::opAnd; break;
    case RGN_OR:
      if (!S.HasClip) return;  // everything already
      op = TPixelRegion::opOr;
      break;
    case RGN_XOR: op = TPixelRegion::opXor; break;
    case RGN_DIFF: op = TPixelRegion::opDiff; break;
    case RGN_COPY: op = TPixelRegion::opAnd; break;  // the shape, within the picture
    default: return;
  }
  const TPixelRegion& first = mode == RGN_COPY ? whole : base;
  ChargeRegion(TPixelRegion::CombineWork(first, shape), CombineUnitPrice);
  S.Clip = std::make_shared<const TPixelRegion>(TPixelRegion::Combine(first, shape, op));
  S.HasClip = true;
}

void TMetafileCanvas::ChargeRegion(std::uint64_t work, double price) { Charge(0, 0, double(work) * price); }

namespace {

// The rasteriser places a shape's edges on a grid of 1/64 pixel and fills the
// pixels whose centres lie past a left or top edge and up to a right or
// bottom one. Far beyond the picture every edge is as good as the next.
int PixelEdge(double v, int limit) {
  v = std::clamp(v, -2.0, double(limit) + 2);
  return int(std::floor(std::floor(v * 64 + 0.5) / 64 + 0.5));
}

}  // namespace

TPixelRegion TMetafileCanvas::ShapeRegion(const QPainterPath& device) {
  QRect box;
  if (!DeviceRect(device.controlPointRect(), box)) return TPixelRegion();
  box = box.adjusted(-1, -1, 1, 1).intersected(FImage.rect());
  if (box.isEmpty()) return TPixelRegion();
  Spend(device, true, 0);
  QImage mask(box.size(), QImage::Format_Alpha8);
  if (mask.isNull()) throw EOutOfMemory();
  mask.fill(0);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(device.translated(-box.x(), -box.y()), Qt::white);
  }
  TPixelRegion region;
  std::vector<int> runs;
  for (int y = 0; y < box.height(); ++y) {
    const uchar* line = mask.constScanLine(y);
    runs.clear();
    for (int x = 0; x < box.width(); ++x)
      if ((line[x] != 0) != (runs.size() % 2 == 1)) runs.push_back(box.x() + x);
    if (runs.size() % 2) runs.push_back(box.x() + box.width());
    region.AppendRow(box.y() + y, runs);
  }
  return region;
}

TPixelRegion TMetafileCanvas::RectsRegion(const std::vector<QRectF>& rects, const QTransform& t) {
  if (t.type() > QTransform::TxScale) {
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);
    for (const QRectF& r : rects) shape.addRect(r.normalized());
    return ShapeRegion(t.map(shape));
  }
  std::vector<QRect> pixels;
  pixels.reserve(rects.size());
  for (const QRectF& r : rects) {
    const QRectF d = t.mapRect(r.normalized());
    const int left = PixelEdge(d.left(), FImage.width()), right = PixelEdge(d.right(), FImage.width());
    const int top = PixelEdge(d.top(), FImage.height()), bottom = PixelEdge(d.bottom(), FImage.height());
    if (right > left && bottom > top) pixels.emplace_back(left, top, right - left, bottom - top);
  }
  return TPixelRegion::Union(pixels, [&](std::uint64_t work) { ChargeRegion(work, CombineUnitPrice); });
}

namespace {

bool InRange(const std::vector<QRectF>& rects, const QTransform& t) {
  for (const QRectF& r : rects)
    if (!InDeviceRange(t.mapRect(r.normalized()))) return false;
  return true;
}

}  // namespace

void TMetafileCanvas::IntersectClipRect(double l, double t, double r, double b) {
  ClipRegion({QRectF(QPointF(l, t), QPointF(r, b))}, true, RGN_AND);
}

void TMetafileCanvas::ExcludeClipRect(double l, double t, double r, double b) {
  ClipRegion({QRectF(QPointF(l, t), QPointF(r, b))}, true, RGN_DIFF);
}

// The platform moves regions by whole device pixels.
void TMetafileCanvas::OffsetClip(double dx, double dy) {
  const QTransform t = DeviceTransform();
  if (!S.HasClip || !Usable(t)) return;
  const QPointF d = t.map(QPointF(dx, dy)) - t.map(QPointF(0, 0));
  int x, y;
  if (!DeviceInt(d.x(), x) || !DeviceInt(d.y(), y)) return;
  // Kept within the picture, where every edge stays a small number.
  ChargeRegion(S.Clip->MoveWork(), MoveUnitPrice);
  S.Clip = std::make_shared<const TPixelRegion>(S.Clip->Moved(x, y, FImage.rect()));
}

void TMetafileCanvas::ClipRegion(const std::vector<QRectF>& rects, bool logical, int mode) {
  const QTransform t = logical ? DeviceTransform() : FOuter;
  if (!Usable(t) || !InRange(rects, t)) return;
  CombineClip(RectsRegion(rects, t), mode);
}

// The path closed by the last path bracket becomes the clip, filled by the
// fill mode; the path is used up.
void TMetafileCanvas::SelectClipPath(int mode) {
  if (FInPath) return;
  QPainterPath shape = FPath;
  shape.setFillRule(S.FillRule);
  if (InDeviceRange(shape.controlPointRect())) CombineClip(ShapeRegion(shape), mode);
  AbortPath();
}
