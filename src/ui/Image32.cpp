#include "ui/Image32.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

TImage32::TImage32(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted each time, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves without a button feed the pixel readout.
  setMouseTracking(true);
}

void TImage32::SetDeep(TBitmap64&& deep) {
  FDeep = std::move(deep);
  DeepRewritten();
}

void TImage32::DeepRewritten() {
  NarrowBitmap(FDeep, FBitmap);
  Changed();
}

void TImage32::Changed() {
  DropResampled();
  DropReduced();
  Invalidate();
}

void TImage32::SetScaleMode(TScaleMode mode) {
  if (mode == FScaleMode) return;
  FScaleMode = mode;
  DropResampled();
  DropReduced();
  Invalidate();
}

void TImage32::SetBitmapAlign(TBitmapAlign align) {
  FBitmapAlign = align;
  // Unlike the offsets, setting the alignment always redraws; it also picks
  // up pixels that were rewritten without an announcement.
  DropResampled();
  DropReduced();
  Invalidate();
}

void TImage32::SetOffsetHorz(float value) {
  if (value == FOffsetHorz) return;
  FOffsetHorz = value;
  Invalidate();
}

void TImage32::SetOffsetVert(float value) {
  if (value == FOffsetVert) return;
  FOffsetVert = value;
  Invalidate();
}

void TImage32::SetScale(float value) {
  if (!(value > 0) || value == FScale) return;
  FScale = value;
  if (FScaleMode != smScale) return;
  // The box-averaged copy depends only on the reduction's power of two: kept.
  DropResampled();
  Invalidate();
}

QRect TImage32::DrawnRect() const {
  // A raster resized without an announcement (emptied in the middle of a
  // merge, say) must not be drawn with the old size's rectangle.
  const QSize rasterSize(FBitmap.Width(), FBitmap.Height());
  if (!FRectValid || FRectRaster != rasterSize) {
    FRectRaster = rasterSize;
    FRect = PlaceBitmap(FBitmap.Width(), FBitmap.Height(), width(), height(), FScaleMode, FBitmapAlign, FOffsetHorz,
                        FOffsetVert, FScale);
    FRectValid = true;
  }
  return FRect;
}

namespace {
// The raster column (or row) shown at view position v of a raster of size n
// drawn from first over span view pixels: the same rule for painting texel
// blocks, the readout and the repaired outlines.
int SourceIndex(int v, int first, int span, int n) { return int((std::int64_t(v) - first) * n / span); }
}  // namespace

bool TImage32::RasterPointAt(QPoint at, QPoint& pixel) const {
  const QRect drawn = DrawnRect();
  if (drawn.isEmpty() || !drawn.contains(at)) return false;
  pixel = QPoint(SourceIndex(at.x(), drawn.left(), drawn.width(), FBitmap.Width()),
                 SourceIndex(at.y(), drawn.top(), drawn.height(), FBitmap.Height()));
  return true;
}

void TImage32::Invalidate() {
  FRectValid = false;
  update();
}

void TImage32::DropResampled() {
  FResampled = QImage();
  FShadedValid = false;
}

void TImage32::DropReduced() {
  FReduced = TBitmap32();
  FReducedFactor = 0;
}

QImage TImage32::Resample(QSize size, QRect part) {
  // A reduction of 4 or more resamples a box-averaged copy of the raster
  // instead of the raster itself. The copy is kept across view resizes, so
  // dragging the splitter over a large map stays quick; every source pixel
  // still counts, through its box.
  const std::int64_t w = FBitmap.Width(), h = FBitmap.Height();
  int factor = 1;
  while (factor < (1 << 14) && w >= 4 * std::int64_t(size.width()) * factor &&
         h >= 4 * std::int64_t(size.height()) * factor)
    factor *= 2;
  if (factor == 1) return ResampleLinearPart(FBitmap, size.width(), size.height(), part);
  if (FReducedFactor != factor || FReducedRaster != QSize(int(w), int(h))) {
    DropReduced();
    FReduced = BoxReduce(FBitmap, factor);
    FReducedFactor = factor;
    FReducedRaster = QSize(int(w), int(h));
  }
  return ResampleLinearPart(FReduced, size.width(), size.height(), part);
}

void TImage32::SetReadout(const QStringList& lines, QPoint pointer) {
  if (lines == FReadout && (lines.isEmpty() || pointer == FReadoutPointer)) return;
  const QRect before = ReadoutRect();
  FReadout = lines;
  FReadoutPointer = pointer;
  update(before.united(ReadoutRect()));
}

void TImage32::SetLit(bool on) {
  if (on == FLit) return;
  FLit = on;
  update();
}

void TImage32::SetLight(const TLight& light) {
  if (light.x == FLight.x && light.y == FLight.y && light.z == FLight.z) return;
  FLight = light;
  FShadedValid = false;
  if (FLit) update();
}

void TImage32::SetGreenDown(bool on) {
  if (on == FGreenDown) return;
  FGreenDown = on;
  FShadedValid = false;
  if (FLit) update();
}

void TImage32::SetRepaired(std::vector<std::uint8_t> mask) noexcept {
  FRepairedMask = std::move(mask);
  FRepairedIndices.clear();
  FRepairedCount = 0;
  for (std::size_t i = 0; i < FRepairedMask.size(); ++i)
    if (FRepairedMask[i]) ++FRepairedCount;
  // A short list makes the outlines cheap to find; a huge set is scanned
  // over the visible part instead, and so is one the list found no memory for.
  try {
    if (FRepairedCount <= (1 << 20)) {
      FRepairedIndices.reserve(std::size_t(FRepairedCount));
      for (std::size_t i = 0; i < FRepairedMask.size(); ++i)
        if (FRepairedMask[i]) FRepairedIndices.push_back(std::int32_t(i));
    }
  } catch (const std::bad_alloc&) {
    FRepairedIndices = {};
  }
  if (FShowRepaired) update();
}

void TImage32::ClearRepaired() { SetRepaired({}); }

void TImage32::SetShowRepaired(bool on) {
  if (on == FShowRepaired) return;
  FShowRepaired = on;
  update();
}

const QImage& TImage32::Shaded(const QImage& colours) {
  if (!FLit) return colours;
  ShadeLit(colours, FShadedFrame, FGreenDown ? LightForGreenDown(FLight) : FLight);
  return FShadedFrame;
}

void TImage32::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  const QRect view = rect();
  const QRect drawn = DrawnRect();
  const QRect visible = drawn.intersected(view);
  if (visible.isEmpty()) {
    p.fillRect(event->rect(), FColor);
  } else {
    // Only the strips around the raster are filled.
    p.fillRect(QRect(0, 0, view.width(), visible.top()), FColor);
    p.fillRect(QRect(0, visible.bottom() + 1, view.width(), view.height() - visible.bottom() - 1), FColor);
    p.fillRect(QRect(0, visible.top(), visible.left(), visible.height()), FColor);
    p.fillRect(QRect(visible.right() + 1, visible.top(), view.width() - visible.right() - 1, visible.height()), FColor);
    const QRect area = visible.intersected(event->rect());
    if (!area.isEmpty()) {
      try {
        DrawRaster(p, drawn, area);
      } catch (const std::exception&) {
        // Out of memory for the picture: show the view's colour rather than fail
        // inside the event loop.
        DropResampled();
        FFrame = QImage();
        FShadedFrame = QImage();
        FShadedResample = QImage();
        DropReduced();
        p.fillRect(area, FColor);
      }
    }
  }
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (FShowRepaired && !visible.isEmpty()) DrawRepaired(p, drawn, event->rect());
  if (!FReadout.isEmpty()) DrawReadout(p);
}

void TImage32::DrawRaster(QPainter& p, const QRect& drawn, const QRect& area) {
  const int w = FBitmap.Width(), h = FBitmap.Height();
  const bool ownSize = drawn.width() == w && drawn.height() == h;
  // Zoomed in to 2 and more, texels are shown as sharp blocks.
  const bool blocks = !ownSize && FScaleMode == smScale && drawn.width() >= 2 * w && drawn.height() >= 2 * h;
  if (ownSize || blocks) {
    // Only the part on screen is made, opaque; at its own size the raster
    // is copied as it is.
    if (FFrame.size() != area.size()) FFrame = QImage(area.size(), QImage::Format_RGB32);
    if (FFrame.isNull()) throw std::bad_alloc();
    std::vector<int> columns(std::size_t(area.width()));
    for (int x = 0; x < area.width(); ++x)
      columns[std::size_t(x)] = ownSize ? area.left() - drawn.left() + x
                                        : SourceIndex(area.left() + x, drawn.left(), drawn.width(), w);
    for (int y = 0; y < area.height(); ++y) {
      const int row = ownSize ? area.top() - drawn.top() + y : SourceIndex(area.top() + y, drawn.top(), drawn.height(), h);
      const TColor32* src = FBitmap.ScanLine(row);
      auto* dst = reinterpret_cast<std::uint32_t*>(FFrame.scanLine(y));
      for (int x = 0; x < area.width(); ++x) dst[x] = src[columns[std::size_t(x)]] | 0xFF000000u;
    }
    p.drawImage(area.topLeft(), Shaded(FFrame));
    return;
  }
  // Zoomed, only what is seen and a margin for panning is resampled: the
  // whole picture at 30 times a large map would not fit in memory.
  const QRect whole(QPoint(0, 0), drawn.size());
  const QRect needed = area.translated(-drawn.topLeft());
  const QSize rasterSize(w, h);
  if (FResampled.isNull() || FResampledSize != drawn.size() || FResampledRaster != rasterSize ||
      !FResampledPart.contains(needed)) {
    constexpr int Margin = 256;
    const QRect part = FScaleMode == smScale
                           ? QRect(-drawn.topLeft(), size()).adjusted(-Margin, -Margin, Margin, Margin) & whole
                           : whole;
    FResampled = Resample(drawn.size(), part.united(needed) & whole);
    FResampledSize = drawn.size();
    FResampledRaster = rasterSize;
    FResampledPart = part.united(needed) & whole;
    FShadedValid = false;
  }
  if (FResampled.isNull()) throw std::bad_alloc();
  const QImage* shown = &FResampled;
  if (FLit) {
    // Moving the light shades the kept resample again; nothing is resampled.
    if (!FShadedValid) {
      ShadeLit(FResampled, FShadedResample, FGreenDown ? LightForGreenDown(FLight) : FLight);
      FShadedValid = true;
    }
    if (FShadedResample.isNull()) throw std::bad_alloc();
    shown = &FShadedResample;
  }
  p.drawImage(area.topLeft(), *shown, needed.translated(-FResampledPart.topLeft()));
}

void TImage32::DrawRepaired(QPainter& p, const QRect& drawn, const QRect& clip) {
  const int w = FBitmap.Width(), h = FBitmap.Height();
  if (FRepairedCount == 0 || FRepairedMask.size() != std::size_t(w) * std::size_t(h)) return;
  // Each rewritten pixel's own square, but never smaller than a marker that
  // can be seen, whatever the zoom.
  constexpr int Smallest = 7;
  const QRect bounds = clip.adjusted(-Smallest, -Smallest, Smallest, Smallest);
  // Where many pixels share a view pixel, one marker is enough.
  std::vector<std::uint8_t> marked;
  const bool shared = drawn.width() < w || drawn.height() < h;
  if (shared) marked.assign(std::size_t(width()) * std::size_t(std::max(height(), 0)), 0);
  p.setBrush(Qt::NoBrush);
  const QPen outer(QColor(0, 0, 0), 1), inner(QColor(255, 230, 0), 1);
  auto outline = [&](int x, int y) {
    int left = drawn.left() + int(std::int64_t(x) * drawn.width() / w);
    int right = drawn.left() + int(std::int64_t(x + 1) * drawn.width() / w);
    int top = drawn.top() + int(std::int64_t(y) * drawn.height() / h);
    int bottom = drawn.top() + int(std::int64_t(y + 1) * drawn.height() / h);
    if (shared) {
      const int cx = left, cy = top;
      if (cx >= 0 && cy >= 0 && cx < width() && cy < height()) {
        std::uint8_t& seen = marked[std::size_t(cy) * std::size_t(width()) + std::size_t(cx)];
        if (seen) return;
        seen = 1;
      }
    }
    if (right - left < Smallest) {
      const int centre = (left + right) / 2;
      left = centre - Smallest / 2;
      right = left + Smallest;
    }
    if (bottom - top < Smallest) {
      const int centre = (top + bottom) / 2;
      top = centre - Smallest / 2;
      bottom = top + Smallest;
    }
    const QRect square(left, top, right - left, bottom - top);
    if (!square.intersects(bounds)) return;
    p.setPen(outer);
    p.drawRect(square.adjusted(-1, -1, 0, 0));
    p.setPen(inner);
    p.drawRect(square.adjusted(0, 0, -1, -1));
  };
  if (std::int64_t(FRepairedIndices.size()) == FRepairedCount) {
    for (std::int32_t i : FRepairedIndices) outline(i % w, i / w);
    return;
  }
  // A huge set: scan the raster rows and columns that are seen.
  QPoint first, last;
  const QRect seen = drawn & rect();
  if (seen.isEmpty() || !RasterPointAt(seen.topLeft(), first) || !RasterPointAt(seen.bottomRight(), last)) return;
  for (int y = first.y(); y <= last.y(); ++y)
    for (int x = first.x(); x <= last.x(); ++x)
      if (FRepairedMask[std::size_t(y) * std::size_t(w) + std::size_t(x)]) outline(x, y);
}

QRect TImage32::ReadoutRect() const {
  if (FReadout.isEmpty()) return QRect();
  const QFontMetrics metrics(font());
  int textWidth = 0;
  for (const QString& line : FReadout) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  QRect box(3, 3, textWidth + 8, int(FReadout.size()) * metrics.lineSpacing() + 6);
  // Out of the pointer's way: to the opposite corner when it would cover it.
  if (box.adjusted(-4, -4, 4, 4).contains(FReadoutPointer))
    box.moveBottomRight(QPoint(width() - 4, height() - 4));
  return box;
}

void TImage32::DrawReadout(QPainter& p) {
  const QRect box = ReadoutRect();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 170));
  p.drawRect(box);
  p.setPen(QColor(255, 255, 255));
  const QFontMetrics metrics(font());
  int baseline = box.top() + 3 + metrics.ascent();
  for (const QString& line : FReadout) {
    p.drawText(box.left() + 4, baseline, line);
    baseline += metrics.lineSpacing();
  }
}

void TImage32::resizeEvent(QResizeEvent*) {
  DropResampled();
  Invalidate();
}

namespace {
// The pixel under the pointer; outside the view (while the button holds the
// pointer) this is negative or beyond the size, never rounded toward 0.
int PixelCoordinate(qreal v) { return int(std::floor(v)); }

// Local files named by a drag, in its order; none when anything else is carried.
QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    files << url.toLocalFile();
  }
  return files;
}
}  // namespace

void TImage32::mousePressEvent(QMouseEvent* e) {
  emit MouseDown(this, e->button(), e->buttons(), e->modifiers(), PixelCoordinate(e->position().x()),
                 PixelCoordinate(e->position().y()));
}

void TImage32::mouseMoveEvent(QMouseEvent* e) {
  emit MouseMove(this, e->buttons(), e->modifiers(), PixelCoordinate(e->position().x()),
                 PixelCoordinate(e->position().y()));
}

void TImage32::wheelEvent(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  if (delta == 0) {
    e->ignore();
    return;
  }
  e->accept();
  emit MouseWheel(this, delta, PixelCoordinate(e->position().x()), PixelCoordinate(e->position().y()));
}

void TImage32::leaveEvent(QEvent*) { emit MouseLeave(this); }

void TImage32::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void TImage32::dragMoveEvent(QDragMoveEvent* e) {
  if (OnFilesDropped && !DroppedFiles(e->mimeData()).isEmpty())
    e->acceptProposedAction();
  else
    e->ignore();
}

void TImage32::dropEvent(QDropEvent* e) {
  const QStringList files = DroppedFiles(e->mimeData());
  if (OnFilesDropped && !files.isEmpty() && OnFilesDropped(files))
    e->acceptProposedAction();
  else
    e->ignore();
}
