#include "imagefiles/metafile/MetafileCanvas.h"


#include "imagefiles/metafile/MetafileCanvasPrivate.h"

// ---- Clipping ----------------------------------------------------------------

namespace {

// Clip shapes past this many path elements stop being combined further: the
// painter's boolean operations grow with both shapes.
constexpr int MaxClipElements = 20000;

}  // namespace

// The clip is a shape in target pixels, combined as the record's mode says;
// "no clip" is the whole picture.
void TMetafileCanvas::CombineClip(QPainterPath shape, int mode) {
  if (!InDeviceRange(shape.controlPointRect())) return;
  if (S.HasClip && S.Clip.elementCount() + shape.elementCount() > MaxClipElements && mode != RGN_COPY) return;
  QPainterPath whole;
  whole.addRect(FImage.rect());
  // Clipping beyond the picture changes nothing, and inside it every edge
  // stays a small number for the painter.
  if (!QRectF(FImage.rect()).contains(shape.controlPointRect())) shape = shape.intersected(whole);
  const QPainterPath base = S.HasClip ? S.Clip : whole;
  switch (mode) {
    case RGN_AND: S.Clip = S.HasClip ? base.intersected(shape) : shape; break;
    case RGN_OR:
      if (!S.HasClip) return;  // everything already
      S.Clip = base.united(shape);
      break;
    case RGN_XOR: S.Clip = base.united(shape).subtracted(base.intersected(shape)); break;
    case RGN_DIFF: S.Clip = base.subtracted(shape); break;
    case RGN_COPY: S.Clip = shape; break;
    default: return;
  }
  S.HasClip = true;
}

QPainterPath TMetafileCanvas::LogicalRect(double l, double t, double r, double b) const {
  QPainterPath path;
  path.addRect(QRectF(QPointF(l, t), QPointF(r, b)).normalized());
  return DeviceTransform().map(path);
}

void TMetafileCanvas::IntersectClipRect(double l, double t, double r, double b) {
  if (Usable(DeviceTransform())) CombineClip(LogicalRect(l, t, r, b), RGN_AND);
}

void TMetafileCanvas::ExcludeClipRect(double l, double t, double r, double b) {
  if (Usable(DeviceTransform())) CombineClip(LogicalRect(l, t, r, b), RGN_DIFF);
}

void TMetafileCanvas::OffsetClip(double dx, double dy) {
  const QTransform t = DeviceTransform();
  if (!S.HasClip || !Usable(t)) return;
  const QPointF d = t.map(QPointF(dx, dy)) - t.map(QPointF(0, 0));
  if (Finite(d.x()) && Finite(d.y())) S.Clip.translate(d);
}

void TMetafileCanvas::ClipRegion(const std::vector<QRectF>& rects, bool logical, int mode) {
  const QTransform t = logical ? DeviceTransform() : FOuter;
  if (!Usable(t)) return;
  QPainterPath shape;
  shape.setFillRule(Qt::WindingFill);
  for (const QRectF& r : rects) shape.addRect(r.normalized());
  CombineClip(t.map(shape), mode);
}

// The path closed by the last path bracket becomes the clip, filled by the
// fill mode; the path is used up.
void TMetafileCanvas::SelectClipPath(int mode) {
  if (FInPath) return;
  QPainterPath shape = FPath;
  shape.setFillRule(S.FillRule);
  CombineClip(shape, mode);
  AbortPath();
}
