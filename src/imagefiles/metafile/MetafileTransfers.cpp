#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>

#include "imagefiles/metafile/MetafileCanvasPrivate.h"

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

}  // namespace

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
        // A mask origin anywhere in int's range: 64 bits hold the sum.
        const std::int64_t mx = std::int64_t(maskOrigin.x()) + part.x() - wanted.x() + col,
                           my = std::int64_t(maskOrigin.y()) + part.y() - wanted.y() + row;
        keep = mx >= 0 && my >= 0 && mx < mask->width() && my < mask->height() &&
               (mask->pixel(int(mx), int(my)) & 0xFFFFFF);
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
