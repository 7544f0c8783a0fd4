/*
 * Replays GDI-style drawing calls onto a 32-bit raster through a QPainter that stays open for the
 * canvas's lifetime, so the target bitmap must outlive the canvas. The drawing state S holds the
 * mapping mode, window and viewport, world transform, pen, brush, clip, ROP2 and current position,
 * and SaveDC and RestoreDC keep a bounded stack of copies of it. Each shape is built in logical
 * coordinates and mapped to device pixels by DeviceTransform (world, then page, then the outer
 * transform). Between BeginPath and a fill or stroke call the mapped shape joins FPath; otherwise
 * Paint draws it at once, with the clip and raster operation. A non-finite transform or coordinate
 * makes the call draw nothing.
 */
#include "imagefiles/MetafileCanvas.h"

#include <algorithm>
#include <cmath>

namespace {

// GDI pen style, brush style and background mode values compared against S.
constexpr int PS_NULL = 5;
constexpr int BS_NULL = 1, BS_HATCHED = 2;
constexpr int OPAQUE = 2;
constexpr std::size_t MaxSavedStates = 10000;  // a bound on hostile SaveDC runs
constexpr double MaxPenWidth = 1e5;            // pixels; far beyond any picture
constexpr double MaxQPenWidth = 32767;         // QPen refuses (with a warning) anything wider

// Ternary raster operation codes that BitBlt handles by name.
constexpr unsigned SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
                   NOTSRCCOPY = 0x00330008, PATCOPY = 0x00F00021, PATINVERT = 0x005A0049, DSTINVERT = 0x00550009,
                   BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;

bool Finite(double v) { return std::isfinite(v); }

// Binary raster op codes 1-16 map to Qt raster ops. 11 is handled in Prepare, and 13 and any
// unknown code draw as SourceOver.
QPainter::CompositionMode Rop2Mode(int rop2) {
  switch (rop2) {
    case 1: return QPainter::RasterOp_ClearDestination;
    case 2: return QPainter::RasterOp_NotSourceAndNotDestination;
    case 3: return QPainter::RasterOp_NotSourceAndDestination;
    case 4: return QPainter::RasterOp_NotSource;
    case 5: return QPainter::RasterOp_SourceAndNotDestination;
    case 6: return QPainter::RasterOp_NotDestination;
    case 7: return QPainter::RasterOp_SourceXorDestination;
    case 8: return QPainter::RasterOp_NotSourceOrNotDestination;
    case 9: return QPainter::RasterOp_SourceAndDestination;
    case 10: return QPainter::RasterOp_NotSourceXorDestination;
    case 12: return QPainter::RasterOp_NotSourceOrDestination;
    case 14: return QPainter::RasterOp_SourceOrNotDestination;
    case 15: return QPainter::RasterOp_SourceOrDestination;
    case 16: return QPainter::RasterOp_SetDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

// Hatch indices 0-4 map one to one; any other index becomes a diagonal cross.
Qt::BrushStyle HatchStyle(int hatch) {
  switch (hatch) {
    case 0: return Qt::HorPattern;
    case 1: return Qt::VerPattern;
    case 2: return Qt::FDiagPattern;
    case 3: return Qt::BDiagPattern;
    case 4: return Qt::CrossPattern;
    default: return Qt::DiagCrossPattern;
  }
}

// The brush as Qt draws it; its patterns are fixed in device pixels like the platform's.
QBrush QtBrush(const TGdiBrush& b) {
  // A hatch uses the brush colour, a pattern brush uses its image, and anything else is a solid
  // colour.
  if (b.Style == BS_HATCHED) return QBrush(b.Color, HatchStyle(b.Hatch));
  if (!b.Pattern.isNull()) return QBrush(b.Pattern);
  return QBrush(b.Color);
}

// An image over the raster's pixels, opaque or with premultiplied alpha.
QImage Wrap(const TBitmap32& bitmap, QImage::Format format) {
  // The image shares the bitmap's memory, with a row stride of width * 4, so it must not outlive
  // the bitmap.
  return QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                qsizetype(bitmap.Width()) * 4, format);
}

}  // namespace

// FImage wraps the target's own pixels, so painting writes straight into the target.
TMetafileCanvas::TMetafileCanvas(TBitmap32& target, const QTransform& outer, QPointF pixelsPerMm)
    : FImage(reinterpret_cast<uchar*>(target.Bits()), target.Width(), target.Height(),
             qsizetype(target.Width()) * 4, QImage::Format_RGB32),
      FOuter(outer),
      FPixelsPerMm(pixelsPerMm) {
  FPainter.begin(&FImage);
  // Antialiasing and smooth scaling are off, so edges and stretched bitmaps land on whole pixels.
  FPainter.setRenderHint(QPainter::Antialiasing, false);
  FPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

TMetafileCanvas::~TMetafileCanvas() { FPainter.end(); }

// ---- Mapping ---------------------------------------------------------------

QTransform TMetafileCanvas::PageTransform() const {
  // Fixed modes give pixels per unit as pixels per millimetre times millimetres per unit, with y
  // negated because logical y grows upward. MM_LOMETRIC at 4 px/mm gives 0.4 and -0.4. MM_TEXT and
  // other modes keep scale 1.
  double sx = 1, sy = 1;
  auto fixed = [&](double mm) {
    sx = FPixelsPerMm.x() * mm;
    sy = -FPixelsPerMm.y() * mm;
  };
  switch (S.MapMode) {
    case MM_LOMETRIC: fixed(0.1); break;
    case MM_HIMETRIC: fixed(0.01); break;
    case MM_LOENGLISH: fixed(0.254); break;
    case MM_HIENGLISH: fixed(0.0254); break;
    case MM_TWIPS: fixed(25.4 / 1440); break;
    case MM_ISOTROPIC: {
      sx = S.ViewportExt.x() / S.WindowExt.x();
      sy = S.ViewportExt.y() / S.WindowExt.y();
      // Isotropic keeps the smaller magnitude and each axis's sign: viewport 200x100 over window
      // 100x100 gives 2 and 1, then both become 1.
      double m = std::min(std::abs(sx), std::abs(sy));
      sx = std::copysign(m, sx);
      sy = std::copysign(m, sy);
      break;
    }
    case MM_ANISOTROPIC:
      sx = S.ViewportExt.x() / S.WindowExt.x();
      sy = S.ViewportExt.y() / S.WindowExt.y();
      break;
    default: break;
  }
  // Device = ViewportOrg + (logical - WindowOrg) * scale.
  return QTransform(sx, 0, 0, sy, S.ViewportOrg.x() - S.WindowOrg.x() * sx, S.ViewportOrg.y() - S.WindowOrg.y() * sy);
}

// With QTransform's row-vector order, the world transform applies first, then the page mapping,
// then the outer transform.
QTransform TMetafileCanvas::DeviceTransform() const { return S.World * PageTransform() * FOuter; }

// Checks only the six affine entries; projective terms are not checked.
bool TMetafileCanvas::Usable(const QTransform& t) const {
  return Finite(t.m11()) && Finite(t.m12()) && Finite(t.m21()) && Finite(t.m22()) && Finite(t.dx()) &&
         Finite(t.dy());
}

void TMetafileCanvas::SetMapMode(int mode) {
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return;
  S.MapMode = mode;
}

void TMetafileCanvas::SetWindowOrg(double x, double y) { S.WindowOrg = {x, y}; }
void TMetafileCanvas::SetViewportOrg(double x, double y) { S.ViewportOrg = {x, y}; }
void TMetafileCanvas::OffsetWindowOrg(double dx, double dy) { S.WindowOrg += QPointF(dx, dy); }
void TMetafileCanvas::OffsetViewportOrg(double dx, double dy) { S.ViewportOrg += QPointF(dx, dy); }

// Zero extents would divide by zero; the platform refuses them too.
void TMetafileCanvas::SetWindowExt(double x, double y) {
  if (x != 0 && y != 0) S.WindowExt = {x, y};
}
void TMetafileCanvas::SetViewportExt(double x, double y) {
  if (x != 0 && y != 0) S.ViewportExt = {x, y};
}
void TMetafileCanvas::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
  // Zero factors are ignored, so a zero denominator never reaches the extents.
  if (xNum == 0 || xDenom == 0 || yNum == 0 || yDenom == 0) return;
  SetWindowExt(S.WindowExt.x() * xNum / xDenom, S.WindowExt.y() * yNum / yDenom);
}
void TMetafileCanvas::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xNum == 0 || xDenom == 0 || yNum == 0 || yDenom == 0) return;
  SetViewportExt(S.ViewportExt.x() * xNum / xDenom, S.ViewportExt.y() * yNum / yDenom);
}

void TMetafileCanvas::SetWorldTransform(const QTransform& t) {
  if (Usable(t)) S.World = t;
}

// Mode 2 puts t before the current world transform and mode 3 after it. Unknown modes and unusable
// transforms leave the transform unchanged.
void TMetafileCanvas::ModifyWorldTransform(const QTransform& t, int mode) {
  switch (mode) {
    case 1: S.World = QTransform(); break;            // identity
    case 2: if (Usable(t)) S.World = t * S.World; break;  // left multiply
    case 3: if (Usable(t)) S.World = S.World * t; break;  // right multiply
    case 4: SetWorldTransform(t); break;
    default: break;
  }
}

// ---- State -------------------------------------------------------------------

void TMetafileCanvas::SaveDC() {
  // Saves past the limit are dropped without notice.
  if (FSaved.size() < MaxSavedStates) FSaved.push_back(S);
}

// Negative: that many states back; positive: the state saved at that depth.
void TMetafileCanvas::RestoreDC(int which) {
  // With three states saved, -1 restores FSaved[2] and leaves two, while 1 restores FSaved[0] and
  // empties the stack. Zero and out-of-range values do nothing. The 64-bit negation keeps INT_MIN
  // from overflowing.
  std::size_t keep;
  if (which < 0) {
    std::size_t back = std::size_t(-std::int64_t(which));
    if (back > FSaved.size()) return;
    keep = FSaved.size() - back;
  } else {
    if (which == 0 || std::size_t(which) > FSaved.size()) return;
    keep = std::size_t(which) - 1;
  }
  S = FSaved[keep];
  FSaved.resize(keep);
}

// Modes other than 1 and 2 keep the current rule.
void TMetafileCanvas::SetFillMode(int mode) {
  if (mode == 1) S.FillRule = Qt::OddEvenFill;
  if (mode == 2) S.FillRule = Qt::WindingFill;
}

void TMetafileCanvas::IntersectClipRect(double l, double t, double r, double b) {
  QTransform m = DeviceTransform();
  if (!Usable(m)) return;
  // The clip is stored in device pixels and uses the transform in force now. A rotated mapping
  // clips to the rectangle's bounding box.
  QRectF rect = m.mapRect(QRectF(QPointF(l, t), QPointF(r, b)).normalized());
  S.Clip = S.HasClip ? S.Clip.intersected(rect) : rect;
  S.HasClip = true;
}

// ---- Drawing -----------------------------------------------------------------

bool TMetafileCanvas::Prepare() {
  if (S.Rop2 == 11) return false;  // R2_NOP
  // The clip is set again on every draw because RestoreDC can change S.Clip between calls. An
  // empty clip draws nothing.
  if (S.HasClip) {
    if (S.Clip.isEmpty()) return false;
    FPainter.setClipRect(S.Clip);
  } else {
    FPainter.setClipping(false);
  }
  FPainter.setCompositionMode(Rop2Mode(S.Rop2));
  return true;
}

double TMetafileCanvas::StrokeWidth() const {
  // The square root of |determinant| is the mean scale of the two axes: width 2 under a 3x scale
  // on both axes strokes 6 pixels.
  return std::min(S.Pen.Width * std::sqrt(std::abs(DeviceTransform().determinant())), MaxPenWidth);
}

QPen TMetafileCanvas::DevicePen() const {
  // The low nibble selects solid, dash, dot, dash-dot or dash-dot-dot; any higher value draws
  // solid.
  const int style = S.Pen.Style & 0xF;
  QPen pen(S.Pen.Color);
  double width = StrokeWidth();
  // Written as !(width > 1) so that a NaN width also takes the one-pixel branch.
  if (!(width > 1)) {
    // One device pixel; only such pens draw the dash styles.
    pen.setWidth(0);
    pen.setCapStyle(Qt::FlatCap);
    static const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                          Qt::DashDotDotLine};
    pen.setStyle(style < 5 ? styles[style] : Qt::SolidLine);
    return pen;
  }
  // Wider strokes keep their true width through StrokeWidth().
  pen.setWidthF(std::min(width, MaxQPenWidth));
  // Bits 8-11 choose the end cap and bits 12-15 the join; any other value gives round.
  switch (S.Pen.Style & 0xF00) {
    case 0x100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap); break;
  }
  switch (S.Pen.Style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
  }
  return pen;
}

void TMetafileCanvas::Paint(const QPainterPath& device, bool fill, bool stroke) {
  QRectF box = device.controlPointRect();
  // Drops paths whose control points are not finite before touching the painter.
  if (!Finite(box.left()) || !Finite(box.top()) || !Finite(box.right()) || !Finite(box.bottom())) return;
  if (!Prepare()) return;
  if (fill && S.Brush.Style != BS_NULL) {
    QPainterPath area = device;
    area.setFillRule(S.FillRule);
    // An opaque background fills under a hatch before the hatch lines are drawn.
    if (S.Brush.Style == BS_HATCHED && S.BkMode == OPAQUE) FPainter.fillPath(area, S.BkColor);
    FPainter.fillPath(area, QtBrush(S.Brush));
  }
  if (stroke && (S.Pen.Style & 0xF) != PS_NULL) {
    const QPen pen = DevicePen();
    const double width = StrokeWidth();
    if (width > pen.widthF()) {
      // Beyond what a pen holds: fill the outline such a pen would draw.
      QPainterPathStroker stroker(pen);
      stroker.setWidth(width);
      FPainter.fillPath(stroker.createStroke(device), pen.color());
    } else {
      FPainter.strokePath(device, pen);
    }
  }
}

// In path mode the shape is stored already mapped, so later transform changes do not move it. It
// starts its own figure, and a following LineTo does not join onto it.
void TMetafileCanvas::Emit(const QPainterPath& logical, bool fill, bool stroke) {
  QTransform t = DeviceTransform();
  if (!Usable(t)) return;
  QPainterPath device = t.map(logical);
  if (FInPath) {
    FPath.addPath(device);
    FFigureOpen = false;
    return;
  }
  Paint(device, fill, stroke);
}

void TMetafileCanvas::MoveTo(QPointF p) {
  S.Position = p;
  FFigureOpen = false;
}

void TMetafileCanvas::LineTo(QPointF p) { PolylineTo(QPolygonF{p}); }

void TMetafileCanvas::PolylineTo(const QPolygonF& points) {
  if (points.isEmpty()) return;
  QPolygonF all;
  all.reserve(points.size() + 1);
  // Draws from the current position through every point. After LineTo(p) from (0,0), the segment
  // is (0,0)-p and p becomes the new position.
  all << S.Position << points;
  S.Position = points.back();
  QTransform t = DeviceTransform();
  if (FInPath) {
    if (!Usable(t)) return;
    QPainterPath segment;
    segment.addPolygon(t.map(all));
    // An open figure is continued, so consecutive LineTo calls form one polyline inside the path.
    if (FFigureOpen) FPath.connectPath(segment);
    else FPath.addPath(segment);
    FFigureOpen = true;
    return;
  }
  QPainterPath path;
  path.addPolygon(all);
  Emit(path, false, true);
}

void TMetafileCanvas::Polyline(const QPolygonF& points) {
  if (points.size() < 2) return;
  QPainterPath path;
  path.addPolygon(points);
  Emit(path, false, true);
}

void TMetafileCanvas::PolyPolyline(const std::vector<QPolygonF>& polylines) {
  QPainterPath path;
  for (const QPolygonF& p : polylines)
    if (p.size() >= 2) path.addPolygon(p);
  Emit(path, false, true);
}

void TMetafileCanvas::PolyBezier(const QPolygonF& points) {
  if (points.size() < 4) return;
  QPainterPath path(points[0]);
  // Points beyond the last full triple are ignored: 6 points give one curve from points 1-3, and
  // points 4 and 5 are dropped.
  for (qsizetype i = 1; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
  Emit(path, false, true);
}

void TMetafileCanvas::PolyBezierTo(const QPolygonF& points) {
  if (points.size() < 3) return;
  QPainterPath path(S.Position);
  qsizetype i = 0;
  for (; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
  // The last point of the last curve drawn: with 5 points, i ends at 3 and the position becomes
  // points[2].
  S.Position = points[i - 1];
  QTransform t = DeviceTransform();
  if (FInPath) {
    if (!Usable(t)) return;
    if (FFigureOpen) FPath.connectPath(t.map(path));
    else FPath.addPath(t.map(path));
    FFigureOpen = true;
    return;
  }
  Emit(path, false, true);
}

void TMetafileCanvas::Polygon(const QPolygonF& points) {
  if (points.size() < 2) return;
  QPainterPath path;
  path.addPolygon(points);
  // Closing makes even a two-point polygon a closed figure.
  path.closeSubpath();
  Emit(path, true, true);
}

void TMetafileCanvas::PolyPolygon(const std::vector<QPolygonF>& polygons) {
  QPainterPath path;
  for (const QPolygonF& p : polygons) {
    if (p.size() < 2) continue;
    path.addPolygon(p);
    path.closeSubpath();
  }
  Emit(path, true, true);
}

void TMetafileCanvas::Rectangle(double l, double t, double r, double b) {
  QPainterPath path;
  path.addRect(QRectF(QPointF(l, t), QPointF(r, b)).normalized());
  Emit(path, true, true);
}

void TMetafileCanvas::RoundRect(double l, double t, double r, double b, double w, double h) {
  QPainterPath path;
  // The corner ellipse's width and height are halved to give the radii.
  path.addRoundedRect(QRectF(QPointF(l, t), QPointF(r, b)).normalized(), std::abs(w) / 2, std::abs(h) / 2);
  Emit(path, true, true);
}

void TMetafileCanvas::Ellipse(double l, double t, double r, double b) {
  QPainterPath path;
  path.addEllipse(QRectF(QPointF(l, t), QPointF(r, b)).normalized());
  Emit(path, true, true);
}

// Arcs run counter-clockwise from the start radial to the end radial; equal
// radials make the whole ellipse.
QPainterPath TMetafileCanvas::ArcPath(TArcKind kind, double l, double t, double r, double b, QPointF start,
                                      QPointF end) const {
  QRectF box = QRectF(QPointF(l, t), QPointF(r, b)).normalized();
  QPainterPath path;
  if (box.width() <= 0 || box.height() <= 0) return path;
  const QPointF c = box.center();
  auto angle = [&](QPointF p) {
    // Angles are measured on the box scaled to a unit circle, with y flipped, in degrees
    // counter-clockwise. In a box from (0,0) to (100,50), start (100,25) gives 0 and end (50,0)
    // gives 90.
    return std::atan2(-(p.y() - c.y()) / box.height(), (p.x() - c.x()) / box.width()) * 180 / M_PI;
  };
  double a0 = angle(start), sweep = angle(end) - a0;
  if (!Finite(a0) || !Finite(sweep)) return path;
  // A zero or negative sweep gains a full turn, so equal radials give 360.
  if (sweep <= 0) sweep += 360;
  // A pie starts at the centre; a chord starts on the arc and, like a pie, is closed below.
  if (kind == akPie) {
    path.moveTo(c);
    path.arcTo(box, a0, sweep);
  } else {
    path.arcMoveTo(box, a0);
    path.arcTo(box, a0, sweep);
  }
  if (kind != akArc) path.closeSubpath();
  return path;
}

void TMetafileCanvas::ArcShape(TArcKind kind, double l, double t, double r, double b, QPointF start, QPointF end) {
  Emit(ArcPath(kind, l, t, r, b, start, end), kind != akArc, true);
}

void TMetafileCanvas::SetPixel(QPointF p, QColor c) {
  QTransform t = DeviceTransform();
  if (!Usable(t) || !Prepare()) return;
  QPointF d = t.map(p);
  if (!Finite(d.x()) || !Finite(d.y())) return;
  // A pixel always overwrites in SourceOver, whatever the ROP2, but the clip still applies.
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  FPainter.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), c);
}

void TMetafileCanvas::BitBlt(double x, double y, double w, double h, unsigned rop, const TBitmap32* source,
                             QRectF src) {
  QTransform t = DeviceTransform();
  if (!Usable(t) || S.Rop2 == 11) return;
  const int savedRop2 = S.Rop2;
  // Prepare runs with ROP2 13 so that only the clip is taken from the current state; the real ROP2
  // is put back afterwards.
  S.Rop2 = 13;
  bool ready = Prepare();
  S.Rop2 = savedRop2;
  if (!ready) return;

  QPainterPath dest;
  dest.addRect(QRectF(x, y, w, h).normalized());
  dest = t.map(dest);
  switch (rop) {
    case BLACKNESS: FPainter.fillPath(dest, Qt::black); return;
    case WHITENESS: FPainter.fillPath(dest, Qt::white); return;
    case DSTINVERT:
      FPainter.setCompositionMode(QPainter::RasterOp_NotDestination);
      FPainter.fillPath(dest, Qt::black);
      return;
    case PATCOPY:
    case PATINVERT:
      if (S.Brush.Style == BS_NULL) return;
      if (rop == PATINVERT) FPainter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      FPainter.fillPath(dest, QtBrush(S.Brush));
      return;
    default: break;
  }
  // Only operations that use a source need a bitmap.
  if (!source || source->Empty()) return;
  switch (rop) {
    case SRCPAINT: FPainter.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
    case SRCAND: FPainter.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
    case SRCINVERT: FPainter.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
    case NOTSRCCOPY: FPainter.setCompositionMode(QPainter::RasterOp_NotSource); break;
    case SRCCOPY:
    default: break;  // every other operation with a source is drawn as a copy
  }
  QImage image = Wrap(*source, QImage::Format_RGB32);
  QRect part = src.toRect().intersected(image.rect());
  if (part.isEmpty() || src.width() == 0 || src.height() == 0) return;
  // Maps source pixels to the logical destination and then to the device. A source 10 pixels wide
  // drawn 20 wide scales x by 2. Offsetting by part - src keeps the pixels aligned when src starts
  // outside the image.
  const QTransform place = QTransform(w / src.width(), 0, 0, h / src.height(), x, y) * t;
  if (!Usable(place)) return;
  FPainter.setTransform(place);
  FPainter.drawImage(QPointF(part.x() - src.x(), part.y() - src.y()), image, part);
  // Later drawing maps its paths itself, so the painter transform must go back to identity.
  FPainter.resetTransform();
}

void TMetafileCanvas::AlphaBlend(double x, double y, double w, double h, const TBitmap32& source, QRectF src,
                                 int constantAlpha, bool perPixel) {
  QTransform t = DeviceTransform();
  if (!Usable(t) || source.Empty() || src.width() == 0 || src.height() == 0) return;
  QImage image;
  if (perPixel) {
    // Colour above alpha is not premultiplied data; hold it to the alpha.
    image = QImage(source.Width(), source.Height(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    for (int row = 0; row < source.Height(); ++row) {
      const TColor32* in = source.ScanLine(row);
      auto* out = reinterpret_cast<TColor32*>(image.scanLine(row));
      for (int col = 0; col < source.Width(); ++col) {
        unsigned a = AlphaComponent(in[col]);
        out[col] = Color32(std::min(RedComponent(in[col]), a), std::min(GreenComponent(in[col]), a),
                           std::min(BlueComponent(in[col]), a), a);
      }
    }
  } else {
    // Without per-pixel alpha the bitmap is drawn opaque, blended only by the constant alpha.
    image = Wrap(source, QImage::Format_RGB32);
  }
  QRect part = src.toRect().intersected(image.rect());
  if (part.isEmpty()) return;
  const QTransform place = QTransform(w / src.width(), 0, 0, h / src.height(), x, y) * t;
  if (!Usable(place)) return;
  const int savedRop2 = S.Rop2;
  S.Rop2 = 13;
  bool ready = Prepare();
  S.Rop2 = savedRop2;
  if (!ready) return;
  // Constant alpha 0-255 becomes painter opacity; it is reset to 1 after the draw.
  FPainter.setOpacity(std::clamp(constantAlpha, 0, 255) / 255.0);
  FPainter.setTransform(place);
  FPainter.drawImage(QPointF(part.x() - src.x(), part.y() - src.y()), image, part);
  FPainter.resetTransform();
  FPainter.setOpacity(1);
}

// ---- Paths -------------------------------------------------------------------

void TMetafileCanvas::BeginPath() {
  // Starting a path discards any unfinished one.
  FPath = QPainterPath();
  FInPath = true;
  FFigureOpen = false;
}

void TMetafileCanvas::AbortPath() {
  FPath = QPainterPath();
  FInPath = false;
  FFigureOpen = false;
}

// Outside a path this does nothing; inside, the next line starts a new figure.
void TMetafileCanvas::CloseFigure() {
  if (!FInPath) return;
  FPath.closeSubpath();
  FFigureOpen = false;
}

// FPath already holds device coordinates, so it goes to Paint directly rather than through Emit.
// AbortPath then clears it.
void TMetafileCanvas::FillPath() {
  FInPath = false;
  Paint(FPath, true, false);
  AbortPath();
}

void TMetafileCanvas::StrokePath() {
  FInPath = false;
  Paint(FPath, false, true);
  AbortPath();
}

void TMetafileCanvas::StrokeAndFillPath() {
  FInPath = false;
  Paint(FPath, true, true);
  AbortPath();
}
