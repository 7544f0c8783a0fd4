// The combine in four-lane double precision.
//
// Why the result is exact: every value the reference stores as a single is
// computed here in double from the same single inputs. Double is less precise
// than the reference's extended arithmetic, but both lie within a tiny distance
// of the true value; when the whole interval of that size around our value
// rounds to one single, the reference's value rounds to that single too
// (rounding is monotone). Otherwise the lane is marked uncertain and the pixel
// comes from the reference. Products of two singles and 1 - cos are exact in
// double and need no check. The last step, from the rotated component to the
// channel byte, is monotone as a whole, so it is checked once at the byte.
//
// This unit is compiled for AVX2 and holds no templates and no inline library
// code, so none of its instructions can end up in code that runs elsewhere.
#include "normalmath/FastCombineKernel.h"

#include <immintrin.h>
#include <sleef.h>

// Declared here rather than through the reference header, which would pull
// library templates into this AVX2 unit.
std::uint32_t CombineNormalColorsReference(std::uint32_t color1, std::uint32_t color2);

namespace {

using d4 = __m256d;

// The reference's extended results and our double ones each lie within a few
// units of 2^-52 of the true value (sleef's functions within one unit), far
// inside these margins; the margins only decide how often the reference is asked.
constexpr double kRelativeMargin = 0x1p-44;
constexpr double kSumMargin = 0x1p-46;

inline d4 Splat(double v) {
  return _mm256_set1_pd(v);
}

inline d4 Abs(d4 v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

// The single that an exact-enough value rounds to, as a double.
inline d4 ToSingle(d4 v) {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// The single the reference stores for a value we know to within margin.
inline d4 StoreWithin(d4 v, d4 margin, __m128& certain) {
  const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(v, margin));
  const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(v, margin));
  certain = _mm_and_ps(certain, _mm_cmpeq_ps(lo, hi));
  return ToSingle(v);
}

inline d4 Store(d4 v, __m128& certain) {
  return StoreWithin(v, _mm256_mul_pd(Abs(v), Splat(kRelativeMargin)), certain);
}

// Vec3ToPixel's channel for a rotated component: round to single, scale by 255
// (exact in double), round to single, round half even, offset, clamp.
inline __m128i Channel(d4 v, __m128i offset) {
  const d4 scaled = _mm256_mul_pd(ToSingle(v), Splat(255.0));
  __m128i c = _mm_cvtps_epi32(_mm256_cvtpd_ps(scaled));
  c = _mm_add_epi32(c, offset);
  c = _mm_min_epi32(c, _mm_set1_epi32(255));
  return _mm_max_epi32(c, _mm_setzero_si128());
}

// The channel of ((p0 + p1) + p2), checked at both ends of its error interval.
inline __m128i ChannelOfSum(d4 p0, d4 p1, d4 p2, __m128i offset, __m128& certain) {
  const d4 sum = _mm256_add_pd(_mm256_add_pd(p0, p1), p2);
  const d4 size = _mm256_add_pd(_mm256_add_pd(Abs(p0), Abs(p1)), Abs(p2));
  const d4 margin = _mm256_mul_pd(size, Splat(kSumMargin));
  const __m128i lo = Channel(_mm256_sub_pd(sum, margin), offset);
  const __m128i hi = Channel(_mm256_add_pd(sum, margin), offset);
  certain = _mm_and_ps(certain, _mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi)));
  return lo;
}

struct Normal {
  d4 x, y, z;
};

inline d4 ToDouble(__m128i v) {
  return _mm256_cvtepi32_pd(v);
}

// PixelToVec3 then NormalizeVec3: each component is (1/sqrt(s)) * component,
// stored as a single.
inline Normal Normalized(__m128i px, __m128i py, __m128i pz, __m128& certain) {
  const d4 x = ToDouble(px), y = ToDouble(py), z = ToDouble(pz);
  const d4 s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z));
  const d4 r = _mm256_div_pd(Splat(1.0), _mm256_sqrt_pd(s));
  return Normal{Store(_mm256_mul_pd(r, x), certain), Store(_mm256_mul_pd(r, y), certain),
                Store(_mm256_mul_pd(r, z), certain)};
}

// Four pixel pairs; returns the pixels and, in certainMask, the lanes proven exact.
inline __m128i CombineFour(__m128i p1, __m128i p2, int& certainMask) {
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  const __m128i offset = _mm_set1_epi32(127);
  const __m128i r1 = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(p1, 16), byteMask), offset);
  const __m128i g1 = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(p1, 8), byteMask), offset);
  const __m128i b1 = _mm_and_si128(p1, byteMask);
  const __m128i r2 = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(p2, 16), byteMask), offset);
  const __m128i g2 = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(p2, 8), byteMask), offset);
  const __m128i b2 = _mm_and_si128(p2, byteMask);

  // Map one straight up (red and green 127): the rotation is skipped and the
  // result is the detail itself, which the identity matrix gives exactly.
  const __m128i upright32 =
      _mm_and_si128(_mm_cmpeq_epi32(r1, _mm_setzero_si128()), _mm_cmpeq_epi32(g1, _mm_setzero_si128()));
  const d4 upright = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(upright32));

  __m128 certainBase = _mm_castsi128_ps(_mm_set1_epi32(-1));
  __m128 certain = certainBase;

  const Normal detail = Normalized(r2, g2, b2, certain);
  // A null base fails here, straight up or not.
  const Normal base = Normalized(r1, g1, b1, certain);

  // CosBetween(UnitZ, base): base.z / sqrt(1 * |base|^2).
  const d4 lengthSq = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(base.x, base.x), _mm256_mul_pd(base.y, base.y)),
                                    _mm256_mul_pd(base.z, base.z));
  const d4 c = Store(_mm256_div_pd(base.z, _mm256_sqrt_pd(lengthSq)), certainBase);
  // ArcCosine: atan2(sqrt(1 - c*c), c).
  const d4 sine = _mm256_sqrt_pd(_mm256_sub_pd(Splat(1.0), _mm256_mul_pd(c, c)));
  const d4 alpha = Store(Sleef_atan2d4_u10avx2(sine, c), certainBase);
  // The matrix is built for -alpha.
  const Sleef___m256d_2 sincos = Sleef_sincosd4_u10avx2(_mm256_sub_pd(_mm256_setzero_pd(), alpha));
  const d4 s = Store(sincos.x, certainBase);
  const d4 cs = Store(sincos.y, certainBase);
  const d4 t = ToSingle(_mm256_sub_pd(Splat(1.0), cs));

  // The axis UnitZ x base is (-base.y, base.x, 0); its z is a zero, so every
  // matrix term holding it vanishes and the rest are as below.
  const d4 axisLengthSq = _mm256_add_pd(_mm256_mul_pd(base.y, base.y), _mm256_mul_pd(base.x, base.x));
  const d4 ra = _mm256_div_pd(Splat(1.0), _mm256_sqrt_pd(axisLengthSq));
  const d4 ux = Store(_mm256_mul_pd(ra, _mm256_sub_pd(_mm256_setzero_pd(), base.y)), certainBase);
  const d4 uy = Store(_mm256_mul_pd(ra, base.x), certainBase);

  const d4 tux = _mm256_mul_pd(t, ux);
  const d4 tuy = _mm256_mul_pd(t, uy);
  d4 m00 = Store(_mm256_add_pd(_mm256_mul_pd(tux, ux), cs), certainBase);
  d4 m01 = Store(_mm256_mul_pd(tux, uy), certainBase);
  d4 m11 = Store(_mm256_add_pd(_mm256_mul_pd(tuy, uy), cs), certainBase);
  d4 m02 = ToSingle(_mm256_mul_pd(uy, s));
  d4 m21 = ToSingle(_mm256_mul_pd(ux, s));
  d4 m22 = cs;

  const d4 one = Splat(1.0), zero = _mm256_setzero_pd();
  m00 = _mm256_blendv_pd(m00, one, upright);
  m11 = _mm256_blendv_pd(m11, one, upright);
  m22 = _mm256_blendv_pd(m22, one, upright);
  m01 = _mm256_blendv_pd(m01, zero, upright);
  m02 = _mm256_blendv_pd(m02, zero, upright);
  m21 = _mm256_blendv_pd(m21, zero, upright);
  const d4 m10 = m01;
  const d4 m20 = _mm256_sub_pd(zero, m02);
  const d4 m12 = _mm256_sub_pd(zero, m21);
  certain = _mm_and_ps(certain, _mm_or_ps(certainBase, _mm_castsi128_ps(upright32)));

  // Row vector (detail, 0) times the matrix.
  const __m128i red = ChannelOfSum(_mm256_mul_pd(detail.x, m00), _mm256_mul_pd(detail.y, m10),
                                   _mm256_mul_pd(detail.z, m20), offset, certain);
  const __m128i green = ChannelOfSum(_mm256_mul_pd(detail.x, m01), _mm256_mul_pd(detail.y, m11),
                                     _mm256_mul_pd(detail.z, m21), offset, certain);
  const __m128i blue = ChannelOfSum(_mm256_mul_pd(detail.x, m02), _mm256_mul_pd(detail.y, m12),
                                    _mm256_mul_pd(detail.z, m22), _mm_setzero_si128(), certain);

  certainMask = _mm_movemask_ps(certain);
  __m128i pixel = _mm_or_si128(_mm_slli_epi32(red, 16), _mm_slli_epi32(green, 8));
  pixel = _mm_or_si128(pixel, blue);
  return _mm_or_si128(pixel, _mm_set1_epi32(int(0xFF000000u)));
}

inline void Finish(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, __m128i pixels,
                   int certainMask, int lanes) {
  alignas(16) std::uint32_t fast[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(fast), pixels);
  // In lane order, so that a null pixel fails with every pixel before it written.
  for (int i = 0; i < lanes; ++i)
    out[i] = (certainMask >> i) & 1 ? fast[i] : CombineNormalColorsReference(a[i], b[i]);
}

}  // namespace

void CombineSpanAvx2(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                     std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map1 + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map2 + i));
    int certainMask;
    const __m128i pixels = CombineFour(a, b, certainMask);
    if (certainMask == 0xF)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pixels);
    else
      Finish(map1 + i, map2 + i, out + i, pixels, certainMask, 4);
  }
  const int rest = int(count - i);
  if (rest > 0) {
    // The spare lanes repeat the last pair, so they cannot fail on their own.
    alignas(16) std::uint32_t a[4], b[4];
    for (int k = 0; k < 4; ++k) {
      a[k] = map1[i + (k < rest ? k : rest - 1)];
      b[k] = map2[i + (k < rest ? k : rest - 1)];
    }
    int certainMask;
    const __m128i pixels = CombineFour(_mm_load_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(b)), certainMask);
    Finish(map1 + i, map2 + i, out + i, pixels, certainMask, rest);
  }
}
