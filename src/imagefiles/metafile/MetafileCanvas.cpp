// The drawing context's state: the mapping from logical units to pixels, the
// saved states, and the painter made ready for each drawing. The canvas's
// other concerns live beside it: MetafileWork (what drawing may cost),
// MetafilePens, MetafileClipping, MetafileShapes, MetafileTransfers and
// MetafileText.
#include "imagefiles/metafile/MetafileCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imagefiles/metafile/MetafileCanvasPrivate.h"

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
  return true;
}

// The painter turns a clip into spans, row by row, each time it is given one:
// once per change, not once per record.
bool TMetafileCanvas::ApplyClip() {
  const TPixelRegion* clip = S.HasClip ? S.Clip.get() : nullptr;
  if (clip && clip->Empty()) return false;
  if (FPainterClipKnown && FPainterClip.get() == clip) return true;
  if (!clip) {
    FPainter.setClipping(false);
  } else {
    const double spans = double(clip->Spans());
    Charge(double(clip->Runs()), spans);
    // The painter's region clip reserves rows x rectangles spans at once; past
    // that it gets the region as a path, which it fills into spans as it goes.
    if (double(clip->Runs()) * (clip->Bottom() - clip->Top()) <= double(1 << 26)) {
      FPainter.setClipRegion(clip->ToRegion());
    } else {
      Charge(0, 0, spans);
      FPainter.setClipPath(clip->ToPath());
    }
  }
  FPainterClip = S.HasClip ? S.Clip : nullptr;
  FPainterClipKnown = true;
  return true;
}

// Block transfers and colour ramps take no notice of the pen's raster operation.
bool TMetafileCanvas::PrepareCopy() {
  const int savedRop2 = S.Rop2;
  S.Rop2 = 13;
  const bool ready = Prepare();
  S.Rop2 = savedRop2;
  return ready;
}
