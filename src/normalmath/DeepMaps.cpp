// The deep map operations. The scalar functions here are the definition; the
// vector kernels (DeepCombineLanes.h) repeat their operations lane by lane.
#include "normalmath/DeepMaps.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "normalmath/ArithmeticPath.h"
#include "normalmath/DeepCombineKernel.h"
#include "normalmath/NormalMaps.h"
#include "normalmath/RunChunks.h"
#include "platform/Exceptions.h"
#include "platform/ProcessorFeatures.h"

namespace {

// The channel value that decodes to zero for red and green. Blue is taken as it is, so z is never
// negative.
constexpr double kMiddle = 32639.0;

struct Vec {
  double x, y, z;
};

// The vector of a pixel, not normalized: (red - 32639, green - 32639, blue).
Vec Decode(TColor64 p) {
  return {double(RedComponent64(p)) - kMiddle, double(GreenComponent64(p)) - kMiddle, double(BlueComponent64(p))};
}

double Length2(const Vec& v) {
  // Grouped as (x² + y²) + z², the order the vector kernels also use. Regrouping could change the
  // last bit.
  return (v.x * v.x + v.y * v.y) + v.z * v.z;
}

// RoundHalfEven(65535 * v) + offset, clamped to 0..65535.
std::uint64_t EncodeChannel(double v, double offset) {
  // nearbyint rounds ties to even in the default rounding mode. Example: v = 0.5 gives 32767.5,
  // which rounds to 32768, plus 32639 gives 65407. v = 1 gives 98174, which is clamped to 65535.
  const double rounded = std::nearbyint(v * 65535.0) + offset;
  return std::uint64_t(std::max(0.0, std::min(65535.0, rounded)));
}

TColor64 EncodeUnit(const Vec& r) {
  return 0xFFFF000000000000ull | (EncodeChannel(r.x, kMiddle) << 32) | (EncodeChannel(r.y, kMiddle) << 16) |
         EncodeChannel(r.z, 0.0);
}

// A unit vector: each component divided by the square root of the squared
// length. EZeroDivide for the null vector.
Vec Normalized(const Vec& v) {
  const double length2 = Length2(v);
  if (length2 == 0.0) throw EZeroDivide();
  // Divides by the root rather than multiplying by its reciprocal, so each component is rounded
  // once, as the kernels' lane divisions are.
  const double n = std::sqrt(length2);
  return {v.x / n, v.y / n, v.z / n};
}

TDeepKernelOptions KernelOptions(const TDeepCombineOptions& o) {
  TDeepKernelOptions k;
  // Each bool becomes a factor of -1 or +1, so green is flipped by an exact multiplication.
  k.GreenSign1 = o.GreenDown1 ? -1.0 : 1.0;
  k.GreenSign2 = o.GreenDown2 ? -1.0 : 1.0;
  k.GreenSignResult = o.GreenDownResult ? -1.0 : 1.0;
  k.Strength1 = o.Strength1;
  k.Strength2 = o.Strength2;
  return k;
}

// Below this many pixels a second thread costs more than it saves.
constexpr std::int64_t kPixelsPerChunk = 1 << 14;

// Double-double arithmetic (a value as an unevaluated sum hi + lo), from
// IEEE double operations alone, for the cutoff's cosine.
struct DD {
  double hi, lo;
};

DD TwoSum(double a, double b) {
  // s plus the returned lo equals a + b exactly, whichever operand is larger.
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

DD QuickTwoSum(double a, double b) {
  const double s = a + b;
  // Exact only when |a| >= |b|. Here it only renormalizes sums whose first part already dominates.
  return {s, b - (s - a)};
}

void Split(double a, double& hi, double& lo) {
  // Splits a into two halves of at most 26 significant bits each, so that every product of halves
  // is exact.
  const double t = 134217729.0 * a;  // 2^27 + 1
  hi = t - (t - a);
  lo = a - hi;
}

DD TwoProduct(double a, double b) {
  const double p = a * b;
  double ah, al, bh, bl;
  Split(a, ah, al);
  Split(b, bh, bl);
  // p plus the returned lo equals a * b exactly. The error is rebuilt from the exact partial
  // products of the halves.
  return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}

DD Add(DD x, DD y) {
  DD s = TwoSum(x.hi, y.hi);
  const DD t = TwoSum(x.lo, y.lo);
  s = QuickTwoSum(s.hi, s.lo + t.hi);
  return QuickTwoSum(s.hi, s.lo + t.lo);
}

DD Negate(DD x) {
  return {-x.hi, -x.lo};
}

DD Multiply(DD x, DD y) {
  const DD p = TwoProduct(x.hi, y.hi);
  return QuickTwoSum(p.hi, p.lo + (x.hi * y.lo + x.lo * y.hi));
}

// x / d for a small whole number d.
DD Divide(DD x, double d) {
  const double q1 = x.hi / d;
  // Each step subtracts q * d exactly, so the remainder carries the previous quotient's error.
  // Three quotient parts cover the double-double width.
  DD r = Add(x, Negate(TwoProduct(q1, d)));
  const double q2 = r.hi / d;
  r = Add(r, Negate(TwoProduct(q2, d)));
  const double q3 = r.hi / d;
  return Add(QuickTwoSum(q1, q2), DD{q3, 0.0});
}

// pi / 180 to double-double precision.
constexpr DD kRadiansPerDegree = {0x1.1df46a2529d39p-6, 0x1.5c1d8becdd291p-62};

// cos (odd = false) or sin (odd = true) of `degrees` in 0..45, by its Taylor
// series to the 40th power: every further term is below 2^-120.
double CosOrSinOfDegrees(double degrees, bool odd) {
  // Degrees are converted to radians in double-double, so the argument is never rounded to a plain
  // double first.
  const DD x = Multiply(kRadiansPerDegree, DD{degrees, 0.0});
  const DD x2 = Multiply(x, x);
  DD term = odd ? x : DD{1.0, 0.0};
  DD sum = term;
  for (int k = 1; k <= 20; ++k) {
    const double n = odd ? 2 * k + 1 : 2 * k;
    // Each pass turns x^(n-2)/(n-2)! into x^n/n!. For the cosine, k = 1 divides by 1·2 and k = 2
    // by 3·4. For the sine, k = 1 divides by 2·3. Odd k gets a minus sign.
    term = Divide(Multiply(term, x2), (n - 1) * n);
    sum = Add(sum, (k & 1) ? Negate(term) : term);
  }
  return sum.hi + sum.lo;
}

}  // namespace

TColor64 CombineDeepScalar(TColor64 color1, TColor64 color2, const TDeepKernelOptions& o) {
  Vec v1 = Decode(color1), v2 = Decode(color2);
  // The green sign is applied first, then the strength, in the same order as the lanes, so both
  // give the same bits.
  v1.y = v1.y * o.GreenSign1;
  v2.y = v2.y * o.GreenSign2;
  v1.x = v1.x * o.Strength1;
  v1.y = v1.y * o.Strength1;
  v2.x = v2.x * o.Strength2;
  v2.y = v2.y * o.Strength2;
  const Vec base = Normalized(v1);
  const Vec d = Normalized(v2);
  // R = I + [k]x + [k]x^2 / (1 + c), k = (-b, a, 0), written out by element;
  // c >= 0, so 1 + c >= 1.
  const double a = base.x, b = base.y, c = base.z;
  // Example: base (0, 0, 1) gives h = 2 and xx = yy = xy = 0, so r equals d and the second map's
  // normal passes through unchanged.
  const double h = 1.0 + c;
  const double xx = (a * a) / h, yy = (b * b) / h, xy = (a * b) / h;
  const double nxy = -xy;
  Vec r;
  r.x = ((1.0 - xx) * d.x + nxy * d.y) + a * d.z;
  r.y = (nxy * d.x + (1.0 - yy) * d.y) + b * d.z;
  r.z = ((-a) * d.x + (-b) * d.y) + (1.0 - (xx + yy)) * d.z;
  r.y = r.y * o.GreenSignResult;
  return EncodeUnit(r);
}

bool DeepKernelAvailable(TDeepKernel kernel) {
  const TIsaLevel level = ProcessorFeatures().Level;
  switch (kernel) {
    case TDeepKernel::Scalar:
    case TDeepKernel::Sse2:
      return true;
    case TDeepKernel::Avx2:
      return level >= TIsaLevel::Avx2;
    case TDeepKernel::Avx512:
      return level >= TIsaLevel::Avx512;
  }
  return false;
}

TDeepKernel FastestDeepKernel() {
  const TIsaLevel level = ProcessorFeatures().Level;
  return level >= TIsaLevel::Avx512 ? TDeepKernel::Avx512
         : level >= TIsaLevel::Avx2 ? TDeepKernel::Avx2
                                    : TDeepKernel::Sse2;
}

TDeepKernel DeepCombineKernel() {
  // Returns Scalar whenever the fast path is off, including before InitializeArithmeticPath has
  // run.
  return UseFastVectorPath() ? FastestDeepKernel() : TDeepKernel::Scalar;
}

TDeepCombineOptions DeepCombineOptions(const TCombineSettings& settings) {
  TDeepCombineOptions o;
  o.GreenDown1 = settings.GreenDown1;
  o.GreenDown2 = settings.GreenDown2;
  o.GreenDownResult = settings.GreenDownResult;
  o.Strength1 = double(settings.Strength1);
  o.Strength2 = double(settings.Strength2);
  return o;
}

TColor64 CombineDeepColors(TColor64 color1, TColor64 color2, const TDeepCombineOptions& options) {
  return CombineDeepScalar(color1, color2, KernelOptions(options));
}

void CombineDeepSpanWith(TDeepKernel kernel, const TColor64* map1, const TColor64* map2, TColor64* out,
                         std::int64_t count, const TDeepCombineOptions& options) {
  const TDeepKernelOptions o = KernelOptions(options);
  // Stays false for the scalar kernel, and when a vector kernel met a null vector. Either way the
  // whole span goes through the scalar loop below.
  bool done = false;
  switch (kernel) {
    case TDeepKernel::Avx512:
      done = CombineDeepAvx512(map1, map2, out, count, o);
      break;
    case TDeepKernel::Avx2:
      done = CombineDeepAvx2(map1, map2, out, count, o);
      break;
    case TDeepKernel::Sse2:
      done = CombineDeepSse2(map1, map2, out, count, o);
      break;
    case TDeepKernel::Scalar:
      break;
  }
  if (done) return;
  // CombineDeepScalar throws EZeroDivide at the first null pixel, so every pixel before it already
  // holds its final value.
  for (std::int64_t i = 0; i < count; ++i) out[i] = CombineDeepScalar(map1[i], map2[i], o);
}

void CombineDeepSpan(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                     const TDeepCombineOptions& options) {
  CombineDeepSpanWith(DeepCombineKernel(), map1, map2, out, count, options);
}

void CheckDeepCombinable(const TBitmap64& map1, const TBitmap64& map2) {
  if (map1.PixelCount() <= 0) throw Exception("maps can not be combined because Map one is not present.");
  if (map2.PixelCount() <= 0) throw Exception("maps can not be combined because Map two is not present.");
  if (map1.Width() != map2.Width() || map1.Height() != map2.Height())
    throw Exception("Maps can not be merged because both maps must have the same size and color depth.");
}

void CombineDeepMaps(const TBitmap64& map1, const TBitmap64& map2, TBitmap64& result,
                     const TDeepCombineOptions& options, int threads) {
  CheckDeepCombinable(map1, map2);
  // When the size already matches, the result keeps its buffer. Every pixel is then overwritten,
  // or zeroed from the failing pixel onwards.
  if (result.Width() != map1.Width() || result.Height() != map1.Height()) {
    result.SetSize(0, 0);
    result.SetSize(map1.Width(), map1.Height());
  }
  const std::int64_t total = map1.PixelCount();
  // Rounds up. Example: 100 000 pixels give 7 chunks, the last one starting at 98 304 and holding
  // 1 696 pixels.
  const int chunks = int((total + kPixelsPerChunk - 1) / kPixelsPerChunk);
  // Chosen once, so that every chunk runs the same kernel.
  const TDeepKernel kernel = DeepCombineKernel();
  // The failure first in visiting order decides; chunks after it are skipped.
  std::atomic<std::int64_t> failedAt{INT64_MAX};
  std::exception_ptr failure;
  std::mutex failureLock;
  RunChunks(chunks, threads > 0 ? threads : FastPathWorkers(), [&](int chunk) {
    const std::int64_t start = std::int64_t(chunk) * kPixelsPerChunk;
    // The relaxed load is only a hint for skipping work. The lock below settles which failure is
    // kept.
    if (start > failedAt.load(std::memory_order_relaxed)) return;
    const std::int64_t count = std::min(kPixelsPerChunk, total - start);
    try {
      CombineDeepSpanWith(kernel, map1.Bits() + start, map2.Bits() + start, result.Bits() + start, count,
                          options);
    } catch (...) {
      // Only a null vector fails, and the scalar pass stopped at the first one.
      std::int64_t at = 0;
      const TDeepKernelOptions o = KernelOptions(options);
      // Rescans the chunk with the scalar definition to find the offset of its first null pixel.
      for (; at < count; ++at) {
        try {
          CombineDeepScalar(map1.Bits()[start + at], map2.Bits()[start + at], o);
        } catch (...) {
          break;
        }
      }
      std::lock_guard<std::mutex> guard(failureLock);
      // Compared under the lock, so when several chunks fail, the one with the smallest pixel
      // index keeps its exception.
      if (start + at < failedAt.load()) {
        failedAt.store(start + at);
        failure = std::current_exception();
      }
    }
  });
  if (failure) {
    const std::int64_t position = failedAt.load();
    // Zeroes everything from the failing pixel to the end, overwriting whatever later chunks or
    // the failed kernel wrote, whatever order the threads ran in.
    std::memset(static_cast<void*>(result.Bits() + position), 0, std::size_t(total - position) * sizeof(TColor64));
    std::rethrow_exception(failure);
  }
}

double DeepCutoffCosine(float cutoffDegrees) {
  // These sentinels lie outside -1..1. -2 is below every clamped cosine, so no pixel is rewritten.
  // 2 is above every one, so every pixel is.
  if (std::isnan(cutoffDegrees) || cutoffDegrees >= 180.0f) return -2.0;
  if (cutoffDegrees < 0.0f) return 2.0;
  // Whole quarter turns are taken off exactly in degrees (these differences
  // of a single and a small whole number are exact in double).
  double g = cutoffDegrees, sign = 1.0;
  // Example: 120 degrees becomes g = 60 with sign -1, then sin(30 degrees) = 0.5, giving -0.5.
  if (g > 90.0) {
    g = 180.0 - g;
    sign = -1.0;
  }
  // Uses cos g = sin(90 - g) to keep the series argument within 0..45 degrees.
  const double value = g > 45.0 ? CosOrSinOfDegrees(90.0 - g, true) : CosOrSinOfDegrees(g, false);
  return sign * value;
}

double DeepPixelCosine(TColor64 p, TColor64 q) {
  const Vec v = Decode(p), n = Decode(q);
  const double lv = Length2(v), ln = Length2(n);
  if (lv == 0.0 || ln == 0.0) throw EInvalidOp();
  const double dot = (v.x * n.x + v.y * n.y) + v.z * n.z;
  // Takes one square root of the product instead of two. The clamp absorbs rounding that can push
  // the quotient just outside -1..1.
  const double cosine = dot / std::sqrt(lv * ln);
  return std::max(-1.0, std::min(1.0, cosine));
}

std::int32_t FixBadPixelsDeep(TBitmap64& map, float cutoff, std::vector<std::uint8_t>* rewritten) {
  const double limit = DeepCutoffCosine(cutoff);
  const int w = map.Width(), h = map.Height();
  if (rewritten) rewritten->assign(std::size_t(std::max<std::int64_t>(map.PixelCount(), 0)), 0);
  if (w <= 0 || h <= 0) return 0;
  std::int32_t count = 0;
  enum { Up, Right, Down, Left };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TColor64 p = map.Pixel(x, y);
      // Slots in choosing order: up, right, down, left. Absent ones take the
      // opposite neighbour, as the 8-bit repair's slots do.
      bool present[4] = {y > 0, x < w - 1, y < h - 1, x > 0};
      TColor64 neighbour[4] = {};
      double cosine[4] = {};
      const int order[4] = {Up, Down, Right, Left};  // the order the angles are computed in
      const int dx[4] = {0, 1, 0, -1}, dy[4] = {-1, 0, 1, 0};
      // The map is changed in place during the scan, so neighbours above and to the left are read
      // after any rewrite of their own.
      for (int slot : order) {
        if (!present[slot]) continue;
        neighbour[slot] = map.Pixel(x + dx[slot], y + dy[slot]);
        cosine[slot] = DeepPixelCosine(p, neighbour[slot]);
      }
      bool usable[4] = {present[0], present[1], present[2], present[3]};
      for (int slot : {Up, Down, Right, Left}) {
        // Up is 0 and Down is 2, Right is 1 and Left is 3, so xor with 2 gives the opposite slot.
        // On the top row, Up borrows Down's neighbour and cosine.
        const int opposite = slot ^ 2;
        if (!present[slot] && present[opposite]) {
          neighbour[slot] = neighbour[opposite];
          cosine[slot] = cosine[opposite];
          usable[slot] = true;
        }
      }
      int chosen = -1;
      // Strict greater-than keeps the earliest slot, in Up, Right, Down, Left order, on ties.
      for (int slot : {Up, Right, Down, Left})
        if (usable[slot] && (chosen < 0 || cosine[slot] > cosine[chosen])) chosen = slot;
      // chosen stays -1 only for a 1 x 1 map. The negated test rewrites a pixel only when the best
      // cosine is below the limit.
      if (chosen < 0 || !(cosine[chosen] < limit)) continue;
      // The neighbour's vector is renormalized, so the rewritten pixel has unit length whatever
      // the neighbour's length. A null neighbour would already have thrown in DeepPixelCosine.
      map.SetPixel(x, y, EncodeUnit(Normalized(Decode(neighbour[chosen]))));
      if (rewritten) (*rewritten)[std::size_t(std::int64_t(y) * w + x)] = 1;
      ++count;
    }
  }
  return count;
}
