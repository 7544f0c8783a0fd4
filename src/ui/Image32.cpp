#include "ui/Image32.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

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
// clamped to the edges, weights in steps of 1/256.
Taps LinearTaps(int src, int dst) {
  Taps t;
  for (int d = 0; d < dst; ++d) {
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
Taps WideTentTaps(int src, int dst) {
  Taps t;
  const double radius = double(src) / dst;
  std::vector<double> raw;
  for (int d = 0; d < dst; ++d) {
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
    int begin = int(t.index.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
      std::uint32_t w = std::uint32_t(std::lround(raw[k] / sum * WeightOne));
      t.Add(first + int(k), w);
      total += w;
      if (raw[k] > raw[heaviest]) heaviest = k;
    }
    t.weight[begin + heaviest] += WeightOne - total;
  }
  t.start.push_back(int(t.index.size()));
  return t;
}

Taps TentTaps(int src, int dst) { return dst >= src ? LinearTaps(src, dst) : WideTentTaps(src, dst); }

// The hot loop of a reduction: restrict lets the compiler vectorize it.
void AccumulateRow(std::uint32_t* __restrict acc, const std::uint8_t* __restrict row, std::uint32_t weight, int n) {
  for (int i = 0; i < n; ++i) acc[i] += weight * row[i];
}

// Target rows [rowBegin, rowEnd): vertical pass into one accumulator row of
// the source's width, then the horizontal pass from it.
// The target is passed as raw rows: QImage's non-const accessors are not
// safe to call from several threads at once.
struct TargetRows {
  std::uint8_t* bits;
  qsizetype bytesPerLine;
  int width;
};

void ResampleRows(const TBitmap32& source, const Taps& tx, const Taps& ty, TargetRows out, int rowBegin, int rowEnd) {
  const int rowBytes = source.Width() * 4;
  std::vector<std::uint32_t> acc(static_cast<std::size_t>(rowBytes));
  for (int dy = rowBegin; dy < rowEnd; ++dy) {
    std::fill(acc.begin(), acc.end(), 0u);
    for (int k = ty.start[dy]; k < ty.start[dy + 1]; ++k)
      AccumulateRow(acc.data(), reinterpret_cast<const std::uint8_t*>(source.ScanLine(ty.index[k])), ty.weight[k],
                    rowBytes);
    auto* line = reinterpret_cast<std::uint32_t*>(out.bits + dy * out.bytesPerLine);
    for (int dx = 0; dx < out.width; ++dx) {
      // 4096 x 255 x 4096 plus the rounding half still fits in 32 bits.
      std::uint32_t b = 1u << 23, g = 1u << 23, r = 1u << 23;
      for (int k = tx.start[dx]; k < tx.start[dx + 1]; ++k) {
        const std::uint32_t* p = acc.data() + std::size_t(tx.index[k]) * 4;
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
                  float offsetHorz, float offsetVert) {
  if (w <= 0 || h <= 0 || viewWidth <= 0 || viewHeight <= 0) return QRect(0, 0, 0, 0);
  if (mode == smOptimal) mode = (w > viewWidth || h > viewHeight) ? smResize : smNormal;
  int cx = w, cy = h;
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
  const int w = source.Width(), h = source.Height();
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return QImage();
  QImage out(width, height, QImage::Format_RGB32);
  if (out.isNull()) return out;
  if (width == w && height == h) {
    for (int y = 0; y < h; ++y) {
      const TColor32* src = source.ScanLine(y);
      auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
      for (int x = 0; x < w; ++x) dst[x] = src[x] | 0xFF000000u;
    }
    return out;
  }
  const bool bilinear = width > w && height > h && w > 1 && h > 1;
  const Taps tx = bilinear ? LinearTaps(w, width) : TentTaps(w, width);
  const Taps ty = bilinear ? LinearTaps(h, height) : TentTaps(h, height);

  // Large reductions read the whole raster; share the rows out over the cores.
  const double work = double(ty.index.size()) * w + double(tx.index.size()) * height;
  const TargetRows rows{out.bits(), out.bytesPerLine(), width};
  ForRowChunks(height, work, [&](int begin, int end) { ResampleRows(source, tx, ty, rows, begin, end); });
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

QRect TImage32::DrawnRect() const {
  // A raster resized without an announcement (emptied in the middle of a
  // merge, say) must not be drawn with the old size's rectangle.
  const QSize rasterSize(FBitmap.Width(), FBitmap.Height());
  if (!FRectValid || FRectRaster != rasterSize) {
    FRectRaster = rasterSize;
    FRect = PlaceBitmap(FBitmap.Width(), FBitmap.Height(), width(), height(), FScaleMode, FBitmapAlign, FOffsetHorz,
                        FOffsetVert);
    FRectValid = true;
  }
  return FRect;
}

void TImage32::Invalidate() {
  FRectValid = false;
  update();
}

void TImage32::DropResampled() { FResampled = QImage(); }

void TImage32::DropReduced() {
  FReduced = TBitmap32();
  FReducedFactor = 0;
}

QImage TImage32::Resample(QSize size) {
  // A reduction of 4 or more resamples a box-averaged copy of the raster
  // instead of the raster itself. The copy is kept across view resizes, so
  // dragging the splitter over a large map stays quick; every source pixel
  // still counts, through its box.
  const std::int64_t w = FBitmap.Width(), h = FBitmap.Height();
  int factor = 1;
  while (factor < (1 << 14) && w >= 4 * std::int64_t(size.width()) * factor &&
         h >= 4 * std::int64_t(size.height()) * factor)
    factor *= 2;
  if (factor == 1) return ResampleLinear(FBitmap, size.width(), size.height());
  if (FReducedFactor != factor || FReducedRaster != QSize(int(w), int(h))) {
    DropReduced();
    FReduced = BoxReduce(FBitmap, factor);
    FReducedFactor = factor;
    FReducedRaster = QSize(int(w), int(h));
  }
  return ResampleLinear(FReduced, size.width(), size.height());
}

void TImage32::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  const QRect view = rect();
  const QRect drawn = DrawnRect();
  const QRect visible = drawn.intersected(view);
  if (visible.isEmpty()) {
    p.fillRect(event->rect(), FColor);
    return;
  }
  // Only the strips around the raster are filled.
  p.fillRect(QRect(0, 0, view.width(), visible.top()), FColor);
  p.fillRect(QRect(0, visible.bottom() + 1, view.width(), view.height() - visible.bottom() - 1), FColor);
  p.fillRect(QRect(0, visible.top(), visible.left(), visible.height()), FColor);
  p.fillRect(QRect(visible.right() + 1, visible.top(), view.width() - visible.right() - 1, visible.height()), FColor);

  const QRect area = visible.intersected(event->rect());
  if (area.isEmpty()) return;
  try {
    if (drawn.width() == FBitmap.Width() && drawn.height() == FBitmap.Height()) {
      // At its own size the raster is copied as it is, without its alpha, and
      // only the part on screen.
      if (FFrame.size() != area.size()) FFrame = QImage(area.size(), QImage::Format_RGB32);
      if (FFrame.isNull()) throw std::bad_alloc();
      const int sx = area.left() - drawn.left();
      for (int y = 0; y < area.height(); ++y) {
        const TColor32* src = FBitmap.ScanLine(area.top() - drawn.top() + y) + sx;
        auto* dst = reinterpret_cast<std::uint32_t*>(FFrame.scanLine(y));
        for (int x = 0; x < area.width(); ++x) dst[x] = src[x] | 0xFF000000u;
      }
      p.drawImage(area.topLeft(), FFrame);
      return;
    }
    const QSize rasterSize(FBitmap.Width(), FBitmap.Height());
    if (FResampled.size() != drawn.size() || FResampledRaster != rasterSize) {
      FResampled = Resample(drawn.size());
      FResampledRaster = rasterSize;
    }
    if (FResampled.isNull()) throw std::bad_alloc();
    p.drawImage(area.topLeft(), FResampled, area.translated(-drawn.topLeft()));
  } catch (const std::exception&) {
    // Out of memory for the picture: show the view's colour rather than fail
    // inside the event loop.
    FResampled = QImage();
    FFrame = QImage();
    DropReduced();
    p.fillRect(area, FColor);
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
}  // namespace

void TImage32::mousePressEvent(QMouseEvent* e) {
  emit MouseDown(this, e->button(), e->buttons(), e->modifiers(), PixelCoordinate(e->position().x()),
                 PixelCoordinate(e->position().y()));
}

void TImage32::mouseMoveEvent(QMouseEvent* e) {
  emit MouseMove(this, e->buttons(), e->modifiers(), PixelCoordinate(e->position().x()),
                 PixelCoordinate(e->position().y()));
}
