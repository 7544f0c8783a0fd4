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
#include <functional>
#include <thread>
#include <vector>

namespace {

// Nearest integer, exact halves to the even neighbour, whatever the FPU's
// current rounding mode.
long double RoundHalfEvenExt(long double x) {
  long double lower = std::floor(x);
  long double diff = x - lower;
  if (diff > 0.5L) return lower + 1;
  if (diff < 0.5L) return lower;
  return std::fmod(lower, 2.0L) == 0 ? lower : lower + 1;
}

// Offsets far outside any screen are kept well inside int, so that the
// rectangle's edges cannot overflow.
int RoundOffset(float value) {
  constexpr long double Limit = 1 << 30;
  long double v = RoundHalfEvenExt(value);
  if (!(v >= -Limit)) return -(1 << 30);  // also catches NaN
  if (v > Limit) return 1 << 30;
  return int(v);
}

// Resampling weights for one axis, in units of 1/4096 summing to 4096 per
// target pixel.
constexpr std::uint32_t WeightOne = 4096;

struct Taps {
  std::vector<int> start;  // first tap of each target pixel in index/weight
  std::vector<int> index;
  std::vector<std::uint32_t> weight;

  void Add(int i, std::uint32_t w) {
    index.push_back(i);
    weight.push_back(w);
  }
};

// Interpolation between the two nearest source pixel centres, positions
// clamped to the edges, weights in steps of 1/256. Target pixels [begin, end)
// of dst.
Taps LinearTaps(int src, int dst, int begin, int end) {
  Taps t;
  for (int d = begin; d < end; ++d) {
    t.start.push_back(int(t.index.size()));
    double pos = (d + 0.5) * src / dst - 0.5;
    pos = std::clamp(pos, 0.0, double(src - 1));
    int i0 = int(std::floor(pos));
    int f = int(std::lround((pos - i0) * 256));
    if (f == 256) {
      ++i0;
      f = 0;
    }
    t.Add(i0, std::uint32_t(256 - f) * 16);
    if (f > 0) t.Add(std::min(i0 + 1, src - 1), std::uint32_t(f) * 16);
  }
  t.start.push_back(int(t.index.size()));
  return t;
}

// A triangle whose half-width is the reduction factor, so that neighbouring
// footprints overlap and no source pixel falls between them. At the edges the
// weights inside the raster are scaled up to make a whole.
Taps WideTentTaps(int src, int dst, int begin, int end) {
  Taps t;
  const double radius = double(src) / dst;
  std::vector<double> raw;
  for (int d = begin; d < end; ++d) {
    t.start.push_back(int(t.index.size()));
    double centre = (d + 0.5) * radius - 0.5;
    int first = std::max(0, int(std::ceil(centre - radius)));
    int last = std::min(src - 1, int(std::floor(centre + radius)));
    raw.clear();
    double sum = 0;
    for (int s = first; s <= last; ++s) {
      double w = std::max(0.0, 1 - std::abs(s - centre) / radius);
      raw.push_back(w);
      sum += w;
    }
    // Quantize, then give the rounding remainder to the heaviest tap so a
    // flat area stays exactly flat.
    std::uint32_t total = 0;
    std::size_t heaviest = 0;
    int tapsBegin = int(t.index.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
      std::uint32_t w = std::uint32_t(std::lround(raw[k] / sum * WeightOne));
      t.Add(first + int(k), w);
      total += w;
      if (raw[k] > raw[heaviest]) heaviest = k;
    }
    t.weight[tapsBegin + heaviest] += WeightOne - total;
  }
  t.start.push_back(int(t.index.size()));
  return t;
}

Taps TentTaps(int src, int dst, int begin, int end) {
  return dst >= src ? LinearTaps(src, dst, begin, end) : WideTentTaps(src, dst, begin, end);
}

// The hot loop of a reduction: restrict lets the compiler vectorize it.
void AccumulateRow(std::uint32_t* __restrict acc, const std::uint8_t* __restrict row, std::uint32_t weight, int n) {
  for (int i = 0; i < n; ++i) acc[i] += weight * row[i];
}

// Target rows [rowBegin, rowEnd) of the taps: vertical pass into one
// accumulator row over the source columns the horizontal taps read, then the
// horizontal pass from it.
// The target is passed as raw rows: QImage's non-const accessors are not
// safe to call from several threads at once.
struct TargetRows {
  std::uint8_t* bits;
  qsizetype bytesPerLine;
  int width;
};

void ResampleRows(const TBitmap32& source, const Taps& tx, const Taps& ty, TargetRows out, int rowBegin, int rowEnd) {
  const auto [lowest, highest] = std::minmax_element(tx.index.begin(), tx.index.end());
  const int firstColumn = *lowest;
  const int rowBytes = (*highest - firstColumn + 1) * 4;
  std::vector<std::uint32_t> acc(static_cast<std::size_t>(rowBytes));
  for (int dy = rowBegin; dy < rowEnd; ++dy) {
    std::fill(acc.begin(), acc.end(), 0u);
    for (int k = ty.start[dy]; k < ty.start[dy + 1]; ++k)
      AccumulateRow(acc.data(), reinterpret_cast<const std::uint8_t*>(source.ScanLine(ty.index[k]) + firstColumn),
                    ty.weight[k], rowBytes);
    auto* line = reinterpret_cast<std::uint32_t*>(out.bits + dy * out.bytesPerLine);
    for (int dx = 0; dx < out.width; ++dx) {
      // 4096 x 255 x 4096 plus the rounding half still fits in 32 bits.
      std::uint32_t b = 1u << 23, g = 1u << 23, r = 1u << 23;
      for (int k = tx.start[dx]; k < tx.start[dx + 1]; ++k) {
        const std::uint32_t* p = acc.data() + std::size_t(tx.index[k] - firstColumn) * 4;
        const std::uint32_t w = tx.weight[k];
        b += p[0] * w;
        g += p[1] * w;
        r += p[2] * w;
      }
      line[dx] = 0xFF000000u | (r >> 24) << 16 | (g >> 24) << 8 | (b >> 24);
    }
  }
}

// Runs fn over [0, rows) in contiguous chunks, one per core when the work is
// large enough to pay for the threads. If no thread can be started, the
// calling thread does the rest; a failure in any chunk is rethrown here.
void ForRowChunks(int rows, double work, const std::function<void(int, int)>& fn) {
  unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
  if (work < 4e6) threads = 1;
  threads = std::min<unsigned>(threads, unsigned(std::max(rows, 1)));
  if (threads == 1) {
    fn(0, rows);
    return;
  }
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> failures(threads);
  auto begin = [&](unsigned i) { return int(std::int64_t(rows) * i / threads); };
  auto run = [&](unsigned chunk) {
    try {
      fn(begin(chunk), begin(chunk + 1));
    } catch (...) {
      failures[chunk] = std::current_exception();
    }
  };
  unsigned started = 1;
  for (; started < threads; ++started) {
    try {
      pool.emplace_back(run, started);
    } catch (...) {
      break;
    }
  }
  run(0);
  for (unsigned i = started; i < threads; ++i) run(i);
  for (auto& t : pool) t.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

QRect PlaceBitmap(int w, int h, int viewWidth, int viewHeight, TScaleMode mode, TBitmapAlign align,
                  float offsetHorz, float offsetVert, float scale) {
  if (w <= 0 || h <= 0 || viewWidth <= 0 || viewHeight <= 0) return QRect(0, 0, 0, 0);
  if (mode == smOptimal) mode = (w > viewWidth || h > viewHeight) ? smResize : smNormal;
  int cx = w, cy = h;
  if (mode == smScale) {
    // At least one view pixel each way, so that a zoomed-out raster stays findable.
    const long double k = std::clamp(scale, SmallestZoomScale / 4, MaxZoomScale);
    cx = std::max(1, int(RoundHalfEvenExt(static_cast<long double>(w) * k)));
    cy = std::max(1, int(RoundHalfEvenExt(static_cast<long double>(h) * k)));
  }
  if (mode == smResize) {
    // The ratios are kept as singles; the products are taken in extended.
    float rx = float(static_cast<long double>(viewWidth) / w);
    float ry = float(static_cast<long double>(viewHeight) / h);
    if (rx >= ry) {
      cx = int(RoundHalfEvenExt(static_cast<long double>(w) * ry));
      cy = viewHeight;
    } else {
      cx = viewWidth;
      cy = int(RoundHalfEvenExt(static_cast<long double>(h) * rx));
    }
  }
  cx = std::max(cx, 0);
  cy = std::max(cy, 0);
  if (align == baCenter) return QRect((viewWidth - cx) / 2, (viewHeight - cy) / 2, cx, cy);
  return QRect(RoundOffset(offsetHorz), RoundOffset(offsetVert), cx, cy);
}

QImage ResampleLinear(const TBitmap32& source, int width, int height) {
  return ResampleLinearPart(source, width, height, QRect(0, 0, width, height));
}

QImage ResampleLinearPart(const TBitmap32& source, int width, int height, QRect part) {
  const int w = source.Width(), h = source.Height();
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return QImage();
  part = part.intersected(QRect(0, 0, width, height));
  if (part.isEmpty()) return QImage();
  QImage out(part.size(), QImage::Format_RGB32);
  if (out.isNull()) return out;
  if (width == w && height == h) {
    for (int y = 0; y < part.height(); ++y) {
      const TColor32* src = source.ScanLine(part.top() + y) + part.left();
      auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
      for (int x = 0; x < part.width(); ++x) dst[x] = src[x] | 0xFF000000u;
    }
    return out;
  }
  const bool bilinear = width > w && height > h && w > 1 && h > 1;
  const int x0 = part.left(), x1 = part.right() + 1, y0 = part.top(), y1 = part.bottom() + 1;
  const Taps tx = bilinear ? LinearTaps(w, width, x0, x1) : TentTaps(w, width, x0, x1);
  const Taps ty = bilinear ? LinearTaps(h, height, y0, y1) : TentTaps(h, height, y0, y1);

  // Large reductions read the whole raster; share the rows out over the cores.
  const auto [lowest, highest] = std::minmax_element(tx.index.begin(), tx.index.end());
  const double work = double(ty.index.size()) * (*highest - *lowest + 1) + double(tx.index.size()) * part.height();
  const TargetRows rows{out.bits(), out.bytesPerLine(), part.width()};
  ForRowChunks(part.height(), work, [&](int begin, int end) { ResampleRows(source, tx, ty, rows, begin, end); });
  return out;
}

TBitmap32 BoxReduce(const TBitmap32& source, int factor) {
  const int w = source.Width(), h = source.Height();
  if (w <= 0 || h <= 0 || factor < 1) return TBitmap32();
  const int rw = (w + factor - 1) / factor, rh = (h + factor - 1) / factor;
  TBitmap32 out(rw, rh);
  // Raw row pointers for the workers, for the same reason as the resampler's.
  TColor32* const bits = out.Bits();
  ForRowChunks(rh, double(w) * h, [&](int begin, int end) {
    std::vector<std::uint32_t> acc(static_cast<std::size_t>(w) * 4);
    for (int ry = begin; ry < end; ++ry) {
      std::fill(acc.begin(), acc.end(), 0u);
      const int y0 = ry * factor, y1 = std::min(h, y0 + factor);
      for (int y = y0; y < y1; ++y)
        AccumulateRow(acc.data(), reinterpret_cast<const std::uint8_t*>(source.ScanLine(y)), 1, w * 4);
      TColor32* line = bits + std::int64_t(ry) * rw;
      for (int rx = 0; rx < rw; ++rx) {
        const int x0 = rx * factor, x1 = std::min(w, x0 + factor);
        const std::uint32_t n = std::uint32_t(x1 - x0) * std::uint32_t(y1 - y0);
        std::uint64_t b = n / 2, g = n / 2, r = n / 2;
        for (int x = x0; x < x1; ++x) {
          b += acc[std::size_t(x) * 4];
          g += acc[std::size_t(x) * 4 + 1];
          r += acc[std::size_t(x) * 4 + 2];
        }
        line[rx] = Color32(unsigned(r / n), unsigned(g / n), unsigned(b / n));
      }
    }
  });
  return out;
}

TImage32::TImage32(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted each time, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves without a button feed the pixel readout.
  setMouseTracking(true);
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
  ShadeLit(colours, FShadedFrame, FLight);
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
      ShadeLit(FResampled, FShadedResample, FLight);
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
