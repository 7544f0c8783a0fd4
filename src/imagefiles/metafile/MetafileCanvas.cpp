// The drawing context's state: the mapping from logical units to pixels, the
// saved states, and the painter made ready for each drawing. The canvas's
// other concerns live beside it: MetafileWork (what drawing may cost),
// MetafilePens, MetafileClipping, MetafileShapes, MetafileTransfers and
// MetafileText.
#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imagefiles/metafile/MetafileCanvasPrivate.h"
#include "platform/Exceptions.h"

namespace {

constexpr std::size_t MaxSavedStates = 10000;  // a bound on hostile SaveDC runs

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
// ---- Ready to draw -------------------------------------------------------------

bool TMetafileCanvas::Prepare() {
  if (S.Rop2 == 11) return false;  // R2_NOP
  if (!ApplyClip()) return false;
  FPainter.setCompositionMode(Rop2Mode(S.Rop2));
  FDrawingEdges = 0;
  return true;
}

// The painter turns a clip into spans, row by row, each time it is given one:
// once per change, not once per record. Its region clip reserves rows x
// rectangles spans at once; past 2^26 of them the drawings go through the
// clip in bands of rows instead (Draw), the painter holding only its box.
bool TMetafileCanvas::ApplyClip() {
  const TPixelRegion* clip = S.HasClip ? S.Clip.get() : nullptr;
  if (clip && clip->Empty()) return false;
  if (FPainterClipKnown && FPainterClip.get() == clip) return true;
  FBandedClip = nullptr;
  if (!clip) {
    FPainter.setClipping(false);
  } else if (double(clip->Runs()) * (clip->Bottom() - clip->Top()) <= double(1 << 26)) {
    Charge(double(clip->Runs()), double(clip->Spans()));
    FPainter.setClipRegion(clip->ToRegion());
  } else {
    Charge(double(clip->Runs()), 0);
    FBandedClip = S.Clip;
    FBandedBounds = clip->Bounds();
    FPainter.setClipRect(FBandedBounds);
  }
  FPainterClip = S.HasClip ? S.Clip : nullptr;
  FPainterClipKnown = true;
  return true;
}

void TMetafileCanvas::Draw(const QRectF& reach, const std::function<void(QPainter&)>& draw) {
  if (FBandedClip) return DrawInBands(reach, draw);
  const QTransform before = FPainter.transform();
  draw(FPainter);
  FPainter.setTransform(before);
}

// Each band of rows is copied from the picture into a scratch image of at
// most a few megabytes, drawn on unclipped (but for the painter's own clip
// within the box, such as a text's rectangle), and copied back run by run of
// the clip. The drawing is thus made once a band: its edges are charged
// again for every band after the first, and the pixels copied and the spans
// copied back as painting.
void TMetafileCanvas::DrawInBands(const QRectF& reach, const std::function<void(QPainter&)>& draw) {
  const TPixelRegion& clip = *FBandedClip;
  QRect area = FBandedBounds.intersected(FImage.rect());
  if (!reach.isEmpty()) {
    QRect box;
    if (!DeviceRect(reach.adjusted(-2, -2, 2, 2), box)) return;
    area = area.intersected(box);
  }
  if (area.isEmpty()) return;
  constexpr double ScratchPixels = 1 << 20;
  const int rowsPerBand = std::clamp(int(ScratchPixels / area.width()), 1, area.height());
  const int bands = (area.height() + rowsPerBand - 1) / rowsPerBand;
  std::uint64_t spans = 0;
  clip.VisitBands(area.top(), area.top() + area.height(), [&](int top, int bottom, const int*, std::uint32_t count) {
    spans += std::uint64_t(bottom - top) * (count / 2 + 1);
  });
  Charge(FDrawingEdges * (bands - 1), 2 * double(area.width()) * area.height() + double(spans));
  FDrawingEdges = 0;

  QImage scratch(area.width(), rowsPerBand, FImage.format());
  if (scratch.isNull()) throw EOutOfMemory();
  const QPainterPath painterClip = FPainter.hasClipping() ? FPainter.transform().map(FPainter.clipPath()) : QPainterPath();
  const bool ownClip = FPainter.hasClipping() && !FPainter.clipBoundingRect().contains(QRectF(FBandedBounds));
  const std::size_t pixelBytes = std::size_t(FImage.depth() / 8);
  for (int y0 = area.top(); y0 < area.top() + area.height(); y0 += rowsPerBand) {
    const int rows = std::min(rowsPerBand, area.top() + area.height() - y0);
    for (int y = 0; y < rows; ++y)
      std::memcpy(scratch.scanLine(y), FImage.constScanLine(y0 + y) + std::size_t(area.left()) * pixelBytes,
                  std::size_t(area.width()) * pixelBytes);
    {
      QPainter painter(&scratch);
      painter.setRenderHints(FPainter.renderHints());
      painter.setCompositionMode(FPainter.compositionMode());
      painter.setOpacity(FPainter.opacity());
      const QTransform shift = QTransform::fromTranslate(-area.left(), -y0);
      painter.setTransform(shift);
      if (ownClip) painter.setClipPath(painterClip);
      painter.setTransform(FPainter.transform() * shift);
      draw(painter);
    }
    const int right = area.left() + area.width();
    clip.VisitBands(y0, y0 + rows, [&](int top, int bottom, const int* xs, std::uint32_t count) {
      for (int y = top; y < bottom; ++y) {
        const uchar* from = scratch.constScanLine(y - y0);
        uchar* to = FImage.scanLine(y);
        for (std::uint32_t i = 0; i < count; i += 2) {
          const int l = std::max(xs[i], area.left()), r = std::min(xs[i + 1], right);
          if (l < r)
            std::memcpy(to + std::size_t(l) * pixelBytes, from + std::size_t(l - area.left()) * pixelBytes,
                        std::size_t(r - l) * pixelBytes);
        }
      }
    });
  }
}

// Block transfers and colour ramps take no notice of the pen's raster operation.
bool TMetafileCanvas::PrepareCopy() {
  const int savedRop2 = S.Rop2;
  S.Rop2 = 13;
  const bool ready = Prepare();
  S.Rop2 = savedRop2;
  return ready;
}
