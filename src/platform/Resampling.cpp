#include "platform/Resampling.h"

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
