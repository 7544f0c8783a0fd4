#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "imagefiles/metafile/MetafileCanvasPrivate.h"
#include "imagefiles/metafile/MetafileDib.h"

// ---- Block transfers -----------------------------------------------------------

namespace {

constexpr unsigned SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
                   NOTSRCCOPY = 0x00330008, PATCOPY = 0x00F00021, PATINVERT = 0x005A0049, DSTINVERT = 0x00550009,
                   BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
// An image over the raster's pixels, opaque or with premultiplied alpha.
QImage Wrap(const TBitmap32& bitmap, QImage::Format format) {
  return QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                qsizetype(bitmap.Width()) * 4, format);
}

double Area(const QRect& r) { return double(r.width()) * r.height(); }

// The integer box around a device rectangle, false beyond the device range.
bool Enclosing(const QRectF& r, QRect& out) {
  if (!InDeviceRange(r)) return false;
  out = QRect(QPoint(int(std::floor(r.left())), int(std::floor(r.top()))),
              QPoint(int(std::ceil(r.right())), int(std::ceil(r.bottom()))));
  return true;
}

}  // namespace

// A source is decoded whole while that costs little more than the pixels it
// covers (and draws as it always has), else only the part of it that lands
// in the picture; when even that is far more than the pixels it covers (a
// picture shrunk many times), each covered pixel samples the source under
// its centre instead.
TMetafileCanvas::TSourcePlan TMetafileCanvas::PlanSource(const QTransform& imageToDevice, const QRect& part,
                                                         QSize source) const {
  TSourcePlan plan;
  QRect visible;
  if (!Enclosing(imageToDevice.mapRect(QRectF(part)), visible)) return plan;
  plan.Visible = visible.intersected(FImage.rect());
  if (plan.Visible.isEmpty()) return plan;
  const double budget = 16 * Area(plan.Visible) + double(1 << 20);
  if (Area(QRect(QPoint(0, 0), source)) <= budget) {
    plan.How = TSourcePlan::Whole;
    plan.Rect = QRect(QPoint(0, 0), source);
    return plan;
  }
  bool invertible = false;
  const QTransform back = imageToDevice.inverted(&invertible);
  plan.Rect = part;
  if (invertible) {
    const QRectF reach = back.mapRect(QRectF(plan.Visible)).adjusted(-2, -2, 2, 2).intersected(QRectF(part));
    QRect window;
    if (!Enclosing(reach, window)) return plan;
    plan.Rect = window.intersected(part);
  }
  if (plan.Rect.isEmpty()) return plan;
  plan.How = Area(plan.Rect) <= budget || !invertible ? TSourcePlan::Window : TSourcePlan::Sampled;
  return plan;
}

// Each covered pixel of the plan's visible box takes the source pixel under
// its centre, coloured by colour (premultiplied; the source pixel and where
// it lies in the source); the covered runs of each row are drawn as they are.
void TMetafileCanvas::DrawSampled(const TBlitSource& source, const QTransform& imageToDevice, const QRect& part,
                                  const QRect& visible, const std::function<QRgb(TColor32, QPoint)>& colour) {
  const QTransform back = imageToDevice.inverted();
  Charge(0, 2 * Area(visible));
  // A band of rows at a time, so that what is held stays small beside the picture.
  const int width = visible.width(), rows = std::max(1, (1 << 20) / width);
  std::vector<QPoint> points;
  std::vector<std::size_t> where;
  std::vector<TColor32> colours;
  for (int top = 0; top < visible.height(); top += rows) {
    const int height = std::min(rows, visible.height() - top);
    points.clear();
    where.clear();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const QPointF s = back.map(QPointF(visible.x() + x + 0.5, visible.y() + top + y + 0.5));
        if (!(s.x() >= part.left() && s.x() < part.left() + part.width() && s.y() >= part.top() &&
              s.y() < part.top() + part.height()))
          continue;
        points.emplace_back(int(std::floor(s.x())), int(std::floor(s.y())));
        where.push_back(std::size_t(y) * std::size_t(width) + std::size_t(x));
      }
    if (points.empty()) continue;
    source.Sample(points, colours);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    std::vector<bool> covered(std::size_t(width) * std::size_t(height), false);
    for (std::size_t i = 0; i < points.size(); ++i) {
      reinterpret_cast<QRgb*>(image.scanLine(int(where[i] / std::size_t(width))))[where[i] % std::size_t(width)] =
          colour(colours[i], points[i]);
      covered[where[i]] = true;
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width;) {
        const std::size_t at = std::size_t(y) * std::size_t(width);
        if (!covered[at + std::size_t(x)]) {
          ++x;
          continue;
        }
        int end = x;
        while (end < width && covered[at + std::size_t(end)]) ++end;
        const QPoint to(visible.x() + x, visible.y() + top + y);
        Draw(QRectF(to, QSizeF(end - x, 1)), [&](QPainter& p) { p.drawImage(to, image, QRect(x, y, end - x, 1)); });
        x = end;
      }
  }
}

void TMetafileCanvas::BitBlt(double x, double y, double w, double h, unsigned rop, const TBlitSource* source,
                             QRectF src) {
  QTransform t = DeviceTransform();
  if (!Usable(t) || !PrepareCopy()) return;

  QPainterPath dest;
  dest.addRect(QRectF(x, y, w, h).normalized());
  dest = t.map(dest);
  if (!InDeviceRange(dest.controlPointRect())) return;
  SpendBox(dest.controlPointRect());
  const QRectF reach = dest.controlPointRect();
  const auto fill = [&](const QBrush& brush) { Draw(reach, [&](QPainter& p) { p.fillPath(dest, brush); }); };
  switch (rop) {
    case BLACKNESS: fill(Qt::black); return;
    case WHITENESS: fill(Qt::white); return;
    case DSTINVERT:
      FPainter.setCompositionMode(QPainter::RasterOp_NotDestination);
      fill(Qt::black);
      return;
    case PATCOPY:
    case PATINVERT:
      if (S.Brush.Style == BS_NULL) return;
      if (rop == PATINVERT) FPainter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      fill(DeviceBrush());
      return;
    default: break;
  }
  if (!source || source->Width() == 0 || source->Height() == 0) return;
  switch (rop) {
    case SRCPAINT: FPainter.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
    case SRCAND: FPainter.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
    case SRCINVERT: FPainter.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
    case NOTSRCCOPY: FPainter.setCompositionMode(QPainter::RasterOp_NotSource); break;
    case SRCCOPY:
    default: break;  // every other operation with a source is drawn as a copy
  }
  QRect wanted;
  if (!DeviceRect(src, wanted)) return;
  QRect part = wanted.intersected(QRect(0, 0, source->Width(), source->Height()));
  if (part.isEmpty() || src.width() == 0 || src.height() == 0) return;
  const QTransform place = QTransform(w / src.width(), 0, 0, h / src.height(), x, y) * t;
  if (!Usable(place)) return;
  const QTransform imageToDevice = QTransform::fromTranslate(-src.x(), -src.y()) * place;
  const TSourcePlan plan = PlanSource(imageToDevice, part, QSize(source->Width(), source->Height()));
  if (plan.How == TSourcePlan::Nothing) return;
  if (plan.How == TSourcePlan::Sampled) {
    DrawSampled(*source, imageToDevice, part, plan.Visible, [](TColor32 c, QPoint) { return QRgb(c | 0xFF000000u); });
    return;
  }
  Charge(0, Area(plan.Rect));
  TBitmap32 pixels;
  source->Decode(plan.Rect, pixels);
  const QImage image = Wrap(pixels, QImage::Format_RGB32);
  const QRect drawn = plan.How == TSourcePlan::Whole ? part : plan.Rect;
  Draw(QRectF(plan.Visible), [&](QPainter& p) {
    p.setTransform(place, true);
    p.drawImage(QPointF(drawn.x() - src.x(), drawn.y() - src.y()), image, drawn.translated(-plan.Rect.topLeft()));
  });
}

void TMetafileCanvas::AlphaBlend(double x, double y, double w, double h, const TBlitSource& source, QRectF src,
                                 int constantAlpha, bool perPixel) {
  QTransform t = DeviceTransform();
  if (!Usable(t) || source.Width() == 0 || source.Height() == 0 || src.width() == 0 || src.height() == 0) return;
  QRect wanted;
  if (!DeviceRect(src, wanted) || !InDeviceRange(t.mapRect(QRectF(x, y, w, h).normalized()))) return;
  SpendBox(t.mapRect(QRectF(x, y, w, h).normalized()));
  // Colour above alpha is not premultiplied data; hold it to the alpha.
  auto premultiplied = [](TColor32 c) {
    const unsigned a = AlphaComponent(c);
    return Color32(std::min(RedComponent(c), a), std::min(GreenComponent(c), a), std::min(BlueComponent(c), a), a);
  };
  const QRect part = wanted.intersected(QRect(0, 0, source.Width(), source.Height()));
  if (part.isEmpty()) return;
  const QTransform place = QTransform(w / src.width(), 0, 0, h / src.height(), x, y) * t;
  if (!Usable(place)) return;
  const QTransform imageToDevice = QTransform::fromTranslate(-src.x(), -src.y()) * place;
  const TSourcePlan plan = PlanSource(imageToDevice, part, QSize(source.Width(), source.Height()));
  if (plan.How == TSourcePlan::Nothing || !PrepareCopy()) return;
  FPainter.setOpacity(std::clamp(constantAlpha, 0, 255) / 255.0);
  if (plan.How == TSourcePlan::Sampled) {
    DrawSampled(source, imageToDevice, part, plan.Visible,
                [&](TColor32 c, QPoint) { return QRgb(perPixel ? premultiplied(c) : c | 0xFF000000u); });
  } else {
    Charge(0, Area(plan.Rect));
    TBitmap32 pixels;
    source.Decode(plan.Rect, pixels);
    if (perPixel)
      for (TColor32* p = pixels.Bits(); p != pixels.Bits() + pixels.PixelCount(); ++p) *p = premultiplied(*p);
    const QImage image = Wrap(pixels, perPixel ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const QRect drawn = plan.How == TSourcePlan::Whole ? part : plan.Rect;
    Draw(QRectF(plan.Visible), [&](QPainter& p) {
      p.setTransform(place, true);
      p.drawImage(QPointF(drawn.x() - src.x(), drawn.y() - src.y()), image, drawn.translated(-plan.Rect.topLeft()));
    });
  }
  FPainter.setOpacity(1);
}

// The part src of source drawn into the parallelogram whose corners for the
// top left, top right and bottom left of src are given (logical units), as a
// copy; where a mask is given only its set pixels (white, from maskOrigin on)
// are drawn and the rest of the destination stays.
void TMetafileCanvas::MaskedTransfer(const QPolygonF& corners, const TBlitSource& source, QRectF src,
                                     const QImage* mask, QPoint maskOrigin) {
  const QTransform t = DeviceTransform();
  if (corners.size() != 3 || !Usable(t) || source.Width() == 0 || source.Height() == 0 || src.width() == 0 ||
      src.height() == 0)
    return;
  QRect wanted;
  if (!DeviceRect(src, wanted) || !InDeviceRange(t.map(corners).boundingRect())) return;
  const QRect part = wanted.intersected(QRect(0, 0, source.Width(), source.Height()));
  if (part.isEmpty()) return;
  // src's corners onto the three points.
  const QPointF a = corners[0], right = corners[1] - a, down = corners[2] - a;
  const QTransform unit = QTransform::fromTranslate(-src.x(), -src.y()) *
                          QTransform::fromScale(1 / src.width(), 1 / src.height()) *
                          QTransform(right.x(), right.y(), down.x(), down.y(), a.x(), a.y());
  const QTransform place = unit * t;
  if (!Usable(place)) return;
  // The mask's pixel for a source pixel: a mask origin anywhere in int's
  // range, so 64 bits hold the sum.
  auto kept = [&](std::int64_t sx, std::int64_t sy) {
    if (!mask) return true;
    const std::int64_t mx = std::int64_t(maskOrigin.x()) + sx - wanted.x(),
                       my = std::int64_t(maskOrigin.y()) + sy - wanted.y();
    return mx >= 0 && my >= 0 && mx < mask->width() && my < mask->height() &&
           (mask->pixel(int(mx), int(my)) & 0xFFFFFF) != 0;
  };
  const TSourcePlan plan = PlanSource(place, part, QSize(source.Width(), source.Height()));
  if (plan.How == TSourcePlan::Nothing || !PrepareCopy()) return;
  // What the painter covers, as for every other transfer.
  SpendBox(QRectF(plan.Visible));
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (plan.How == TSourcePlan::Sampled) {
    DrawSampled(source, place, part, plan.Visible,
                [&](TColor32 c, QPoint at) { return kept(at.x(), at.y()) ? QRgb(c | 0xFF000000u) : QRgb(0); });
    return;
  }
  const QRect drawn = plan.How == TSourcePlan::Whole ? part : plan.Rect;
  Charge(0, Area(drawn));
  TBitmap32 pixels;
  source.Decode(drawn, pixels);
  QImage image(drawn.size(), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return;
  for (int row = 0; row < drawn.height(); ++row) {
    const TColor32* in = pixels.ScanLine(row);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int col = 0; col < drawn.width(); ++col)
      out[col] = kept(drawn.x() + col, drawn.y() + row) ? (in[col] | 0xFF000000u) : 0;
  }
  Draw(QRectF(plan.Visible), [&](QPainter& p) {
    p.setTransform(place, true);
    p.drawImage(QPointF(drawn.topLeft()), image);
  });
}
