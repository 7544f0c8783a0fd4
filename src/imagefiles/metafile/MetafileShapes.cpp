/*
 * Turns metafile drawing records (lines, polygons, rectangles, ellipses, arcs, curves, pixels,
 * colour ramps) into painter paths and draws them on the canvas. Shapes made in logical units go
 * through Emit, which maps them to device units with DeviceTransform. Between BeginPath and one of
 * FillPath, StrokePath or StrokeAndFillPath, Emit adds each shape to FPath; otherwise it hands the
 * shape to Paint, which checks range, prices the work with Spend and draws through Draw.
 * FFigureOpen tells the current-point calls (PolylineTo, PolyBezierTo) whether to continue the
 * open figure, and S.Position holds the current point that they and MoveTo move.
 */
#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>

#include "imagefiles/metafile/MetafileCanvasPrivate.h"

// ---- Shapes ------------------------------------------------------------------

void TMetafileCanvas::Paint(const QPainterPath& device, bool fill, bool stroke) {
  // Nothing is drawn when the path's control box is out of device range or Prepare fails.
  if (!InDeviceRange(device.controlPointRect()) || !Prepare()) return;
  // Only the low four bits of the pen style are compared with PS_NULL.
  const bool filled = fill && S.Brush.Style != BS_NULL, stroked = stroke && (S.Pen.Style & 0xF) != PS_NULL;
  // The fill and the stroke are priced together, once, before anything is drawn.
  if (filled || stroked) Spend(device, filled, stroked ? StrokeWidth() : 0);
  if (fill && S.Brush.Style != BS_NULL) {
    QPainterPath area = device;
    // The copy takes the current fill rule; device stays as it is for the stroke.
    area.setFillRule(S.FillRule);
    const QBrush brush = DeviceBrush();
    // A hatched brush over an opaque background is drawn on top of a fill in the background
    // colour.
    const bool background = S.Brush.Style == BS_HATCHED && S.BkMode == OPAQUE;
    Draw(area.controlPointRect(), [&](QPainter& p) {
      if (background) p.fillPath(area, S.BkColor);
      p.fillPath(area, brush);
    });
  }
  if (stroke && (S.Pen.Style & 0xF) != PS_NULL) {
    QPen pen = DevicePen(device);
    // A wide pen's joins and caps reach past its half width.
    const double pad = 2 * std::max(StrokeWidth(), pen.widthF()) + 2;
    const QRectF reach = device.controlPointRect().adjusted(-pad, -pad, pad, pad);
    // The gaps of a one-pixel styled line take the background colour when it is opaque.
    const bool gapsOnly = pen.style() == Qt::NoPen;
    // A zero-width pen draws cosmetic one-pixel lines; a solid line in the background colour goes
    // beneath the styled one, so it shows through the gaps.
    if ((pen.style() == Qt::CustomDashLine || gapsOnly) && pen.widthF() == 0 && S.BkMode == OPAQUE) {
      QPen gaps = pen;
      gaps.setStyle(Qt::SolidLine);
      gaps.setColor(S.BkColor);
      Draw(reach, [&](QPainter& p) { p.strokePath(device, gaps); });
    }
    // When the pen has no style of its own, only the gaps are drawn.
    if (gapsOnly) return;
    const double width = StrokeWidth();
    // When StrokeWidth is wider than the pen, the stroker's outline at that width is filled in the
    // pen's colour.
    if (pen.widthF() > 0 && width > pen.widthF()) {
      // Beyond what a pen holds: fill the outline such a pen would draw.
      QPainterPathStroker stroker(pen);
      stroker.setWidth(width);
      const QPainterPath outline = stroker.createStroke(device);
      Draw(reach, [&](QPainter& p) { p.fillPath(outline, pen.color()); });
    } else {
      Draw(reach, [&](QPainter& p) { p.strokePath(device, pen); });
    }
  }
}

void TMetafileCanvas::Emit(const QPainterPath& logical, bool fill, bool stroke) {
  QTransform t = DeviceTransform();
  // Under a transform that is not usable, the shape is dropped.
  if (!Usable(t)) return;
  QPainterPath device = t.map(logical);
  if (FInPath) {
    FPath.addPath(device);
    // A following LineTo starts a new figure instead of joining this shape.
    FFigureOpen = false;
    return;
  }
  Paint(device, fill, stroke);
}

void TMetafileCanvas::MoveTo(QPointF p) {
  S.Position = p;
  // Ends the open figure, so the next line or curve from the current point starts a new one.
  FFigureOpen = false;
}

void TMetafileCanvas::LineTo(QPointF p) { PolylineTo(QPolygonF{p}); }

void TMetafileCanvas::PolylineTo(const QPolygonF& points) {
  if (points.isEmpty()) return;
  QPolygonF all;
  all.reserve(points.size() + 1);
  all << S.Position << points;
  // The current point moves to the last point even when nothing is drawn below.
  S.Position = points.back();
  QTransform t = DeviceTransform();
  if (FInPath) {
    if (!Usable(t)) return;
    QPainterPath segment;
    segment.addPolygon(t.map(all));
    // connectPath joins the segment onto the open figure, so successive LineTo calls build one
    // figure; addPath starts a new figure.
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
  // Points go in threes after the first: with 6 points, one curve uses points 0 to 3, and points 4
  // and 5 are left out.
  for (qsizetype i = 1; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
  Emit(path, false, true);
}

void TMetafileCanvas::PolyBezierTo(const QPolygonF& points) {
  if (points.size() < 3) return;
  QPainterPath path(S.Position);
  qsizetype i = 0;
  for (; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
  // With 5 points, one curve is made, i ends at 3, and the current point becomes points[2]; points
  // 3 and 4 are left out.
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
  // Closing joins the last point back to the first.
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
  // w and h are the diameters of the corner ellipse; halved, they become radii, and their signs
  // are ignored.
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
  // A box with no width or no height gives an empty path.
  if (box.width() <= 0 || box.height() <= 0) return path;
  const QPointF c = box.center();
  auto angle = [&](QPointF p) {
    // The angle is taken in the box scaled to a unit square with y pointing up, so it is the angle
    // arcTo needs to reach that radial. In a 200 by 100 box centred at the origin, the point
    // (100,-50) gives atan2(0.5, 0.5), which is 45 degrees.
    return std::atan2(-(p.y() - c.y()) / box.height(), (p.x() - c.x()) / box.width()) * 180 / M_PI;
  };
  double a0 = angle(start), sweep = angle(end) - a0;
  if (!Finite(a0) || !Finite(sweep)) return path;
  // The sweep lies in (0, 360]; a start of 90 and an end of 0 give 270, and equal radials give
  // 360.
  if (sweep <= 0) sweep += 360;
  if (kind == akPie) {
    // The pie starts at the centre, so arcTo draws the first radius and closing draws the second;
    // a chord starts on the ellipse, and closing draws the chord.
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
  // The pixel taken is the one that contains the mapped point.
  if (!DeviceInt(std::floor(d.x()), x) || !DeviceInt(std::floor(d.y()), y)) return;
  Charge(1, 1);
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  Draw(QRectF(x, y, 1, 1), [&](QPainter& p) { p.fillRect(QRect(x, y, 1, 1), c); });
}
// ---- Colour ramps -------------------------------------------------------------

void TMetafileCanvas::GradientRect(const TVertex& topLeft, const TVertex& bottomRight, bool vertical) {
  const QTransform t = DeviceTransform();
  if (!Usable(t)) return;
  const QRectF box = QRectF(topLeft.Point, bottomRight.Point).normalized();
  if (box.isEmpty()) return;
  // The ramp's end differs from its start on one axis only, so the colour changes only across or
  // only down.
  const QPointF end = vertical ? QPointF(topLeft.Point.x(), bottomRight.Point.y())
                               : QPointF(bottomRight.Point.x(), topLeft.Point.y());
  QLinearGradient ramp(topLeft.Point, end);
  ramp.setColorAt(0, topLeft.Color);
  ramp.setColorAt(1, bottomRight.Color);
  QBrush brush(ramp);
  // The ramp is set in logical units, and the brush's transform carries it into device units with
  // the shape.
  brush.setTransform(t);
  QPainterPath area;
  area.addRect(box);
  area = t.map(area);
  if (!InDeviceRange(area.controlPointRect()) || !PrepareCopy()) return;
  Spend(area, true, 0);
  Draw(area.controlPointRect(), [&](QPainter& p) { p.fillPath(area, brush); });
}

// Each pixel whose centre lies in the triangle takes the colours of the
// corners weighted by its barycentric coordinates.
void TMetafileCanvas::GradientTriangle(const TVertex& a, const TVertex& b, const TVertex& c) {
  const QTransform t = DeviceTransform();
  if (!Usable(t)) return;
  const QPointF p[3] = {t.map(a.Point), t.map(b.Point), t.map(c.Point)};
  const QColor colours[3] = {a.Color, b.Color, c.Color};
  if (!InDeviceRange(QPolygonF({p[0], p[1], p[2]}).boundingRect())) return;
  // Twice the signed area; dividing by it makes the weights positive inside the triangle whichever
  // way its corners wind.
  const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
  if (area == 0 || !Finite(area)) return;
  // The pixel box is clamped to the image.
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
        // Each weight is the signed area of the centre and the other two corners, over the whole;
        // the three sum to 1, and a centre at p[0] gives 1, 0 and 0.
        weight[i] = ((u.x() - cx) * (v.y() - cy) - (v.x() - cx) * (u.y() - cy)) / area;
      }
      // A negative weight puts the centre outside, and its pixel stays transparent.
      if (weight[0] < 0 || weight[1] < 0 || weight[2] < 0) continue;
      double rgb[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        rgb[0] += weight[i] * colours[i].red();
        rgb[1] += weight[i] * colours[i].green();
        rgb[2] += weight[i] * colours[i].blue();
      }
      // Each channel is rounded to the nearest integer and clamped to 0..255.
      auto channel = [](double v) { return std::clamp(int(v + 0.5), 0, 255); };
      line[x] = qRgb(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
    }
  }
  if (!PrepareCopy()) return;
  // With source-over, the transparent pixels outside the triangle leave the picture as it was.
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  Draw(QRectF(x0, y0, w, h), [&](QPainter& p) { p.drawImage(QPoint(x0, y0), patch); });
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
  // Outside a path bracket it does nothing.
  if (!FInPath) return;
  FPath.closeSubpath();
  FFigureOpen = false;
}

void TMetafileCanvas::FillPath() {
  // The bracket is ended before painting, and AbortPath then discards the path, whether or not
  // Paint drew anything.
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
