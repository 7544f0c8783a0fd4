#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>

#include "imagefiles/metafile/MetafileFonts.h"
#include "platform/Exceptions.h"

namespace {

constexpr int PS_NULL = 5;
constexpr int BS_NULL = 1, BS_HATCHED = 2;
constexpr int OPAQUE = 2;
constexpr std::size_t MaxSavedStates = 10000;  // a bound on hostile SaveDC runs
constexpr double MaxPenWidth = 1e5;            // pixels; far beyond any picture
constexpr double MaxQPenWidth = 32767;         // QPen refuses (with a warning) anything wider

constexpr unsigned SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
                   NOTSRCCOPY = 0x00330008, PATCOPY = 0x00F00021, PATINVERT = 0x005A0049, DSTINVERT = 0x00550009,
                   BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;

bool Finite(double v) { return std::isfinite(v); }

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

// An image over the raster's pixels, opaque or with premultiplied alpha.
QImage Wrap(const TBitmap32& bitmap, QImage::Format format) {
  return QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                qsizetype(bitmap.Width()) * 4, format);
}

}  // namespace

bool DeviceInt(double v, int& out) {
  if (!(std::abs(v) <= DeviceLimit)) return false;  // NaN fails as well
  out = int(std::lround(v));
  return true;
}

bool InDeviceRange(const QRectF& r) {
  const double edges[4] = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  for (double v : edges)
    if (!(std::abs(v) <= DeviceLimit)) return false;
  return true;
}

bool DeviceRect(const QRectF& r, QRect& out) {
  if (!InDeviceRange(r)) return false;
  out = r.toRect();
  return true;
}

TMetafileCanvas::TMetafileCanvas(TBitmap32& target, const QTransform& outer, QPointF pixelsPerMm)
    : FImage(reinterpret_cast<uchar*>(target.Bits()), target.Width(), target.Height(),
             qsizetype(target.Width()) * 4, QImage::Format_RGB32),
      FOuter(outer),
      FPixelsPerMm(pixelsPerMm) {
  AllowWorkFor(0);
  FPainter.begin(&FImage);
  FPainter.setRenderHint(QPainter::Antialiasing, false);
  FPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

TMetafileCanvas::~TMetafileCanvas() { FPainter.end(); }

// ---- Work ------------------------------------------------------------------

// Three prices, measured on the painter's aliased rasteriser: pixels of edge
// and outline (about 25 million a second), pixels painted (far cheaper), and
// for fills the edges each row crosses, squared: the rasteriser keeps a
// row's edges in order one by one, so a fill whose rows cross n edges costs
// rows x n^2 (a 500-point zigzag over 4096 rows takes 3 seconds). The
// allowances leave any honest picture room to spare and keep a hostile one
// near a second per drawing: 2^24 pixels of edge plus one for each byte of
// the file, 32 times the picture's area plus 2^26 pixels of painting, and
// 2^27 for the crossings.
void TMetafileCanvas::AllowWorkFor(std::size_t fileBytes) {
  const double area = double(FImage.width()) * FImage.height();
  FEdgeAllowance = double(1 << 24) + double(fileBytes);
  FAreaAllowance = 32 * area + double(1 << 26);
  FCrossingAllowance = double(1 << 27);
}

void TMetafileCanvas::Charge(double edges, double area, double crossings) {
  FEdgeWork += edges;
  FAreaWork += area;
  FCrossingWork += crossings;
  if (!(FEdgeWork <= FEdgeAllowance) || !(FAreaWork <= FAreaAllowance) || !(FCrossingWork <= FCrossingAllowance))
    throw EInvalidGraphic(TooComplexMessage);
}

void TMetafileCanvas::SpendBox(const QRectF& device) {
  const QRectF seen = device.normalized().intersected(QRectF(FImage.rect()));
  Charge(2 * (seen.width() + seen.height()) + 1, seen.width() * seen.height());
}

void TMetafileCanvas::Spend(const QPainterPath& device, bool filled, double penWidth) {
  const double pad = std::max(penWidth, 1.0);
  const double maxX = FImage.width() + 2 * pad, maxY = FImage.height() + 2 * pad;
  double edges = 0, rows = 0;
  for (int i = 1; i < device.elementCount(); ++i) {
    const QPainterPath::Element e = device.elementAt(i), prev = device.elementAt(i - 1);
    if (e.isMoveTo()) continue;
    edges += std::min(std::abs(e.x - prev.x), maxX) + std::min(std::abs(e.y - prev.y), maxY) + pad;
    // The rows of the picture (and of the pen's reach around it) this edge crosses.
    const double from = std::max(std::min(e.y, prev.y), -pad), to = std::min(std::max(e.y, prev.y), maxY - pad);
    if (to >= from) rows += to - from + 1;
  }
  double area = 0, crossings = 0;
  if (filled || penWidth > 1) {
    const QRectF seen =
        device.controlPointRect().adjusted(-pad, -pad, pad, pad).intersected(QRectF(FImage.rect()));
    area = seen.width() * seen.height();
    // Rows crossed by edges, over the rows the shape covers: the edges a row crosses on average.
    crossings = rows * rows / maxY;
  }
  Charge(edges + device.elementCount(), area, crossings);
}

// ---- Mapping ---------------------------------------------------------------

QTransform TMetafileCanvas::PageTransform() const {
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
  return QTransform(sx, 0, 0, sy, S.ViewportOrg.x() - S.WindowOrg.x() * sx, S.ViewportOrg.y() - S.WindowOrg.y() * sy);
}

QTransform TMetafileCanvas::DeviceTransform() const { return S.World * PageTransform() * FOuter; }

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
  if (FSaved.size() < MaxSavedStates) FSaved.push_back(S);
}

// Negative: that many states back; positive: the state saved at that depth.
void TMetafileCanvas::RestoreDC(int which) {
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

void TMetafileCanvas::SetFillMode(int mode) {
  if (mode == 1) S.FillRule = Qt::OddEvenFill;
  if (mode == 2) S.FillRule = Qt::WindingFill;
}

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

// ---- Drawing -----------------------------------------------------------------

bool TMetafileCanvas::Prepare() {
  if (S.Rop2 == 11) return false;  // R2_NOP
  if (S.HasClip) {
    if (S.Clip.isEmpty()) return false;
    FPainter.setClipPath(S.Clip);
  } else {
    FPainter.setClipping(false);
  }
  FPainter.setCompositionMode(Rop2Mode(S.Rop2));
  return true;
}

double TMetafileCanvas::StrokeWidth() const {
  return std::min(S.Pen.Width * std::sqrt(std::abs(DeviceTransform().determinant())), MaxPenWidth);
}

namespace {

constexpr int PS_USERSTYLE = 7, PS_ALTERNATE = 8;
// More dashes than this along one stroke draw it solid: past it the
// pattern is far finer than anything a picture shows, and only costs time.
constexpr double MaxDashesPerStroke = 1e5;

// Dash and gap lengths of the built-in styles: in pixels for one-pixel pens,
// in pen widths for geometric ones.
const std::vector<double>& StyleDashes(int style, bool geometric) {
  static const std::vector<double> thin[] = {{18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
  static const std::vector<double> wide[] = {{3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  static const std::vector<double> alternate = {1, 1};
  if (style == PS_ALTERNATE) return alternate;
  return geometric ? wide[style - 1] : thin[style - 1];
}

}  // namespace

// device: the path the pen will stroke, for the dash budget.
QPen TMetafileCanvas::DevicePen(const QPainterPath& device) const {
  const int style = S.Pen.Style & 0xF;
  const double scale = std::sqrt(std::abs(DeviceTransform().determinant()));
  const double width = StrokeWidth();
  const bool thin = !(width > 1);
  QPen pen(S.Pen.Color);
  if (thin) {
    pen.setWidth(0);
    pen.setCapStyle(Qt::FlatCap);
  } else {
    // Wider strokes keep their true width through StrokeWidth().
    pen.setWidthF(std::min(width, MaxQPenWidth));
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
  }
  // Wide pens of the plain pen record draw solid whatever their style.
  const bool styled = (style >= 1 && style <= 4) || style == PS_USERSTYLE || style == PS_ALTERNATE;
  if (!styled || (!thin && !S.Pen.Geometric)) return pen;

  // Qt measures dashes in pen widths (the true width, for the outline of the
  // widest pens), a one-pixel pen's in pixels.
  const double unit = thin ? 1 : width;
  std::vector<double> dashes;
  if (style == PS_USERSTYLE) {
    const double toDevice = S.Pen.Geometric ? scale : 1;
    for (double d : S.Pen.Dashes) dashes.push_back(d * toDevice / unit);
  } else {
    const double styleUnit = S.Pen.Geometric && thin ? std::max(width, 1.0) : 1;
    for (double d : StyleDashes(style, S.Pen.Geometric)) dashes.push_back(d * styleUnit);
  }
  // An odd count runs through twice, gaps and dashes trading places.
  if (dashes.size() % 2) {
    const std::size_t n = dashes.size();
    for (std::size_t i = 0; i < n; ++i) dashes.push_back(dashes[i]);
  }
  double period = 0;
  for (double& d : dashes) {
    if (!Finite(d) || d < 0) return pen;
    d = std::max(d, 1e-3);  // a zero-length dash is a dot made by the caps
    period += d;
  }
  if (dashes.empty() || !(period * unit >= 0.5)) return pen;
  const double length = device.length();
  if (!Finite(length) || length / (period * unit) * double(dashes.size()) > MaxDashesPerStroke) return pen;
  QList<qreal> pattern(dashes.begin(), dashes.end());
  pen.setDashPattern(pattern);
  return pen;
}

QBrush TMetafileCanvas::DeviceBrush() const {
  const TGdiBrush& b = S.Brush;
  if (b.Style == BS_HATCHED) return QBrush(b.Color, HatchStyle(b.Hatch));
  if (b.Pattern.isNull()) return QBrush(b.Color);
  if (!b.Mono) return QBrush(b.Pattern);
  const QRgb zero = S.TextColor.rgb(), one = S.BkColor.rgb();
  if (b.Coloured.isNull() || b.ColouredFor[0] != zero || b.ColouredFor[1] != one) {
    b.Coloured = b.Pattern.copy();
    for (int y = 0; y < b.Coloured.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(b.Coloured.scanLine(y));
      for (int x = 0; x < b.Coloured.width(); ++x) line[x] = (line[x] & 0xFFFFFF) ? one : zero;
    }
    b.ColouredFor[0] = zero;
    b.ColouredFor[1] = one;
  }
  return QBrush(b.Coloured);
}

void TMetafileCanvas::Paint(const QPainterPath& device, bool fill, bool stroke) {
  if (!InDeviceRange(device.controlPointRect()) || !Prepare()) return;
  const bool filled = fill && S.Brush.Style != BS_NULL, stroked = stroke && (S.Pen.Style & 0xF) != PS_NULL;
  if (filled || stroked) Spend(device, filled, stroked ? StrokeWidth() : 0);
  if (fill && S.Brush.Style != BS_NULL) {
    QPainterPath area = device;
    area.setFillRule(S.FillRule);
    if (S.Brush.Style == BS_HATCHED && S.BkMode == OPAQUE) FPainter.fillPath(area, S.BkColor);
    FPainter.fillPath(area, DeviceBrush());
  }
  if (stroke && (S.Pen.Style & 0xF) != PS_NULL) {
    QPen pen = DevicePen(device);
    // The gaps of a one-pixel styled line take the background colour when it is opaque.
    if (pen.style() == Qt::CustomDashLine && pen.widthF() == 0 && S.BkMode == OPAQUE) {
      QPen gaps = pen;
      gaps.setStyle(Qt::SolidLine);
      gaps.setColor(S.BkColor);
      FPainter.strokePath(device, gaps);
    }
    const double width = StrokeWidth();
    if (pen.widthF() > 0 && width > pen.widthF()) {
      // Beyond what a pen holds: fill the outline such a pen would draw.
      QPainterPathStroker stroker(pen);
      stroker.setWidth(width);
      FPainter.fillPath(stroker.createStroke(device), pen.color());
    } else {
      FPainter.strokePath(device, pen);
    }
  }
}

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
  all << S.Position << points;
  S.Position = points.back();
  QTransform t = DeviceTransform();
  if (FInPath) {
    if (!Usable(t)) return;
    QPainterPath segment;
    segment.addPolygon(t.map(all));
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
  for (qsizetype i = 1; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
  Emit(path, false, true);
}

void TMetafileCanvas::PolyBezierTo(const QPolygonF& points) {
  if (points.size() < 3) return;
  QPainterPath path(S.Position);
  qsizetype i = 0;
  for (; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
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
    return std::atan2(-(p.y() - c.y()) / box.height(), (p.x() - c.x()) / box.width()) * 180 / M_PI;
  };
  double a0 = angle(start), sweep = angle(end) - a0;
  if (!Finite(a0) || !Finite(sweep)) return path;
  if (sweep <= 0) sweep += 360;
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
  int x, y;
  if (!DeviceInt(std::floor(d.x()), x) || !DeviceInt(std::floor(d.y()), y)) return;
  Charge(1, 1);
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  FPainter.fillRect(QRect(x, y, 1, 1), c);
}

void TMetafileCanvas::BitBlt(double x, double y, double w, double h, unsigned rop, const TBitmap32* source,
                             QRectF src) {
  QTransform t = DeviceTransform();
  if (!Usable(t) || !PrepareCopy()) return;

  QPainterPath dest;
  dest.addRect(QRectF(x, y, w, h).normalized());
  dest = t.map(dest);
  if (!InDeviceRange(dest.controlPointRect())) return;
  SpendBox(dest.controlPointRect());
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
      FPainter.fillPath(dest, DeviceBrush());
      return;
    default: break;
  }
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
  QRect wanted;
  if (!DeviceRect(src, wanted)) return;
  QRect part = wanted.intersected(image.rect());
  if (part.isEmpty() || src.width() == 0 || src.height() == 0) return;
  const QTransform place = QTransform(w / src.width(), 0, 0, h / src.height(), x, y) * t;
  if (!Usable(place)) return;
  FPainter.setTransform(place);
  FPainter.drawImage(QPointF(part.x() - src.x(), part.y() - src.y()), image, part);
  FPainter.resetTransform();
}

void TMetafileCanvas::AlphaBlend(double x, double y, double w, double h, const TBitmap32& source, QRectF src,
                                 int constantAlpha, bool perPixel) {
  QTransform t = DeviceTransform();
  if (!Usable(t) || source.Empty() || src.width() == 0 || src.height() == 0) return;
  QRect wanted;
  if (!DeviceRect(src, wanted) || !InDeviceRange(t.mapRect(QRectF(x, y, w, h).normalized()))) return;
  SpendBox(t.mapRect(QRectF(x, y, w, h).normalized()));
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
    image = Wrap(source, QImage::Format_RGB32);
  }
  QRect part = wanted.intersected(image.rect());
  if (part.isEmpty()) return;
  const QTransform place = QTransform(w / src.width(), 0, 0, h / src.height(), x, y) * t;
  if (!Usable(place)) return;
  if (!PrepareCopy()) return;
  FPainter.setOpacity(std::clamp(constantAlpha, 0, 255) / 255.0);
  FPainter.setTransform(place);
  FPainter.drawImage(QPointF(part.x() - src.x(), part.y() - src.y()), image, part);
  FPainter.resetTransform();
  FPainter.setOpacity(1);
}

// The part src of source drawn into the parallelogram whose corners for the
// top left, top right and bottom left of src are given (logical units), as a
// copy; where a mask is given only its set pixels (white, from maskOrigin on)
// are drawn and the rest of the destination stays.
void TMetafileCanvas::MaskedTransfer(const QPolygonF& corners, const TBitmap32& source, QRectF src, const QImage* mask,
                                     QPoint maskOrigin) {
  const QTransform t = DeviceTransform();
  if (corners.size() != 3 || !Usable(t) || source.Empty() || src.width() == 0 || src.height() == 0) return;
  QRect wanted;
  if (!DeviceRect(src, wanted) || !InDeviceRange(t.map(corners).boundingRect())) return;
  const QRect part = wanted.intersected(QRect(0, 0, source.Width(), source.Height()));
  if (part.isEmpty()) return;
  QImage image(part.size(), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return;
  for (int row = 0; row < part.height(); ++row) {
    const TColor32* in = source.ScanLine(part.y() + row) + part.x();
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int col = 0; col < part.width(); ++col) {
      bool keep = true;
      if (mask) {
        const int mx = maskOrigin.x() + part.x() - wanted.x() + col, my = maskOrigin.y() + part.y() - wanted.y() + row;
        keep = mx >= 0 && my >= 0 && mx < mask->width() && my < mask->height() && (mask->pixel(mx, my) & 0xFFFFFF);
      }
      out[col] = keep ? (in[col] | 0xFF000000u) : 0;
    }
  }
  // src's corners onto the three points.
  const QPointF a = corners[0], right = corners[1] - a, down = corners[2] - a;
  const QTransform unit = QTransform::fromTranslate(-src.x(), -src.y()) *
                          QTransform::fromScale(1 / src.width(), 1 / src.height()) *
                          QTransform(right.x(), right.y(), down.x(), down.y(), a.x(), a.y());
  const QTransform place = unit * t;
  if (!Usable(place) || !PrepareCopy()) return;
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  FPainter.setTransform(place);
  FPainter.drawImage(QPointF(part.topLeft()), image);
  FPainter.resetTransform();
}

// ---- Text --------------------------------------------------------------------

namespace {

constexpr unsigned ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10;
constexpr int TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
constexpr double DefaultEmPixels = 16;   // a font of height 0
constexpr double MaxEmPixels = 32767;     // larger letters than the rasteriser's range draw nothing

}  // namespace

// Glyphs are laid out in a frame of their own: x along the baseline, y down,
// in logical units, rotated by the escapement as seen on the picture. The
// frame turns with a world transform but is never mirrored by the mapping
// mode, so text reads upright whichever way the logical axes run.
void TMetafileCanvas::TextOut(const TTextRun& run) {
  const QTransform t = DeviceTransform();
  if (!Usable(t)) return;
  const QTransform page = PageTransform() * FOuter;
  const double sx = page.m11() < 0 ? -1 : 1, sy = page.m22() < 0 ? -1 : 1;
  const double angle = S.Font.Escapement / 10.0 * M_PI / 180;
  const QTransform turn(std::cos(angle) * sx, -std::sin(angle) * sy, std::sin(angle) * sx, std::cos(angle) * sy, 0, 0);

  const bool updateCp = S.TextAlign & TA_UPDATECP;
  const QPointF reference = updateCp ? S.Position : run.Reference;
  const QTransform frame = turn * QTransform::fromTranslate(reference.x(), reference.y());
  const QTransform toDevice = frame * t;
  if (!Usable(toDevice)) return;

  TFontRequest request;
  request.Family = S.Font.Family;
  request.Weight = S.Font.Weight == 0 ? 400 : S.Font.Weight;
  request.Italic = S.Font.Italic;
  request.PitchAndFamily = S.Font.PitchAndFamily;
  std::shared_ptr<TMetafileFace> face = FindMetafileFace(request);

  // Font units to logical units.
  const double yScale = std::hypot(t.m21(), t.m22());
  double em = 0;
  if (face) {
    if (S.Font.Height < 0) em = -S.Font.Height;
    else if (S.Font.Height > 0) em = S.Font.Height * face->UnitsPerEm / (face->Ascent + face->Descent);
    else if (yScale > 0) em = DefaultEmPixels / yScale;
  }
  const double k = face ? em / face->UnitsPerEm : 0;
  const double kx = face && S.Font.Width > 0 && face->AverageWidth > 0 ? S.Font.Width / face->AverageWidth : k;
  const bool drawGlyphs = face && Finite(k) && k > 0 && em * yScale <= MaxEmPixels && !(run.Options & ETO_GLYPH_INDEX);

  // Lay the characters out along the baseline.
  QPainterPath glyphs;
  glyphs.setFillRule(Qt::WindingFill);
  QPointF pen;
  for (std::size_t i = 0; i < run.Text.size(); ++i) {
    double advance = 0;
    QPainterPath outline;
    if (drawGlyphs) outline = face->Glyph(run.Text[i], advance);
    if (!outline.isEmpty()) glyphs.addPath(QTransform(kx, 0, 0, k, pen.x(), pen.y()).map(outline));
    if (i < run.Advances.size()) pen += run.Advances[i];
    else pen.rx() += advance * kx;
  }
  if (!Finite(pen.x()) || !Finite(pen.y())) return;
  const double width = pen.x();
  const double ascent = face ? face->Ascent * k : 0, descent = face ? face->Descent * k : 0;
  double x0 = 0, y0 = ascent;
  if ((S.TextAlign & TA_CENTER) == TA_CENTER) x0 = -width / 2;
  else if (S.TextAlign & TA_RIGHT) x0 = -width;
  if ((S.TextAlign & TA_BASELINE) == TA_BASELINE) y0 = 0;
  else if (S.TextAlign & TA_BOTTOM) y0 = -descent;
  const QTransform place = QTransform::fromTranslate(x0, y0) * toDevice;

  if (updateCp && (S.TextAlign & TA_CENTER) != TA_CENTER) {
    const QPointF end = frame.map(QPointF((S.TextAlign & TA_RIGHT) ? -width : width, 0));
    if (Finite(end.x()) && Finite(end.y())) S.Position = end;
  }
  if (!PrepareCopy()) return;

  QPainterPath rect;
  if (run.Options & (ETO_OPAQUE | ETO_CLIPPED)) {
    rect.addRect(run.Rect.normalized());
    rect = t.map(rect);
    if (!InDeviceRange(rect.controlPointRect())) return;
    Spend(rect, true, 0);
  }
  if (run.Options & ETO_OPAQUE) FPainter.fillPath(rect, S.BkColor);
  if (run.Options & ETO_CLIPPED) {
    if (FPainter.hasClipping()) FPainter.setClipPath(rect, Qt::IntersectClip);
    else FPainter.setClipPath(rect);
  }
  if (S.BkMode == OPAQUE && width != 0) {
    QPainterPath cell;
    cell.addRect(QRectF(0, -ascent, width, ascent + descent).normalized());
    cell = place.map(cell);
    if (InDeviceRange(cell.controlPointRect())) {
      Spend(cell, true, 0);
      FPainter.fillPath(cell, S.BkColor);
    }
  }
  if (!drawGlyphs) return;
  // Underline and strike-out: at least one pixel thick.
  QPainterPath lines;
  auto bar = [&](double top, double thickness) {
    if (yScale > 0) thickness = std::max(thickness, 1 / yScale);
    lines.addRect(QRectF(0, top, width, thickness).normalized());
  };
  if (S.Font.Underline) bar(face->UnderlinePosition * k, face->UnderlineThickness * k);
  if (S.Font.StrikeOut) bar(-face->StrikeoutPosition * k, face->StrikeoutThickness * k);
  glyphs.addPath(lines);
  glyphs = place.map(glyphs);
  if (!InDeviceRange(glyphs.controlPointRect())) return;
  Spend(glyphs, true, 0);
  FPainter.fillPath(glyphs, S.TextColor);
}

// ---- Colour ramps -------------------------------------------------------------

// Block transfers and colour ramps take no notice of the pen's raster operation.
bool TMetafileCanvas::PrepareCopy() {
  const int savedRop2 = S.Rop2;
  S.Rop2 = 13;
  const bool ready = Prepare();
  S.Rop2 = savedRop2;
  return ready;
}

void TMetafileCanvas::GradientRect(const TVertex& topLeft, const TVertex& bottomRight, bool vertical) {
  const QTransform t = DeviceTransform();
  if (!Usable(t)) return;
  const QRectF box = QRectF(topLeft.Point, bottomRight.Point).normalized();
  if (box.isEmpty()) return;
  const QPointF end = vertical ? QPointF(topLeft.Point.x(), bottomRight.Point.y())
                               : QPointF(bottomRight.Point.x(), topLeft.Point.y());
  QLinearGradient ramp(topLeft.Point, end);
  ramp.setColorAt(0, topLeft.Color);
  ramp.setColorAt(1, bottomRight.Color);
  QBrush brush(ramp);
  brush.setTransform(t);
  QPainterPath area;
  area.addRect(box);
  area = t.map(area);
  if (!InDeviceRange(area.controlPointRect()) || !PrepareCopy()) return;
  Spend(area, true, 0);
  FPainter.fillPath(area, brush);
}

// Each pixel whose centre lies in the triangle takes the colours of the
// corners weighted by its barycentric coordinates.
void TMetafileCanvas::GradientTriangle(const TVertex& a, const TVertex& b, const TVertex& c) {
  const QTransform t = DeviceTransform();
  if (!Usable(t)) return;
  const QPointF p[3] = {t.map(a.Point), t.map(b.Point), t.map(c.Point)};
  const QColor colours[3] = {a.Color, b.Color, c.Color};
  if (!InDeviceRange(QPolygonF({p[0], p[1], p[2]}).boundingRect())) return;
  const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
  if (area == 0 || !Finite(area)) return;
  const double left = std::max(0.0, std::floor(std::min({p[0].x(), p[1].x(), p[2].x()})));
  const double top = std::max(0.0, std::floor(std::min({p[0].y(), p[1].y(), p[2].y()})));
  const double right = std::min(double(FImage.width()), std::ceil(std::max({p[0].x(), p[1].x(), p[2].x()})));
  const double bottom = std::min(double(FImage.height()), std::ceil(std::max({p[0].y(), p[1].y(), p[2].y()})));
  if (!(right > left && bottom > top)) return;
  const int x0 = int(left), y0 = int(top), w = int(right - left), h = int(bottom - top);
  SpendBox(QRectF(x0, y0, w, h));
  // Each pixel here is worked out one by one, several times the painter's cost.
  Charge(0, 7 * double(w) * h);
  QImage patch(w, h, QImage::Format_ARGB32_Premultiplied);
  if (patch.isNull()) return;
  patch.fill(Qt::transparent);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(patch.scanLine(y));
    const double cy = y0 + y + 0.5;
    for (int x = 0; x < w; ++x) {
      const double cx = x0 + x + 0.5;
      double weight[3];
      for (int i = 0; i < 3; ++i) {
        const QPointF& u = p[(i + 1) % 3];
        const QPointF& v = p[(i + 2) % 3];
        weight[i] = ((u.x() - cx) * (v.y() - cy) - (v.x() - cx) * (u.y() - cy)) / area;
      }
      if (weight[0] < 0 || weight[1] < 0 || weight[2] < 0) continue;
      double rgb[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        rgb[0] += weight[i] * colours[i].red();
        rgb[1] += weight[i] * colours[i].green();
        rgb[2] += weight[i] * colours[i].blue();
      }
      auto channel = [](double v) { return std::clamp(int(v + 0.5), 0, 255); };
      line[x] = qRgb(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
    }
  }
  if (!PrepareCopy()) return;
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  FPainter.drawImage(QPoint(x0, y0), patch);
}

// ---- Paths -------------------------------------------------------------------

void TMetafileCanvas::BeginPath() {
  FPath = QPainterPath();
  FInPath = true;
  FFigureOpen = false;
}

void TMetafileCanvas::AbortPath() {
  FPath = QPainterPath();
  FInPath = false;
  FFigureOpen = false;
}

void TMetafileCanvas::CloseFigure() {
  if (!FInPath) return;
  FPath.closeSubpath();
  FFigureOpen = false;
}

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
