// The combine in four-lane double precision on x86-64's baseline (SSE2, no
// AVX): the four-lane kernel (FastCombineFourLanes.h), each vector of four
// doubles in two registers. Every x86-64 processor runs it.
//
// This unit holds no library templates and no inline code of external
// linkage, like the other kernel units.
#include <emmintrin.h>
#include <sleef.h>

#include "normalmath/FastCombineCache.h"
#include "normalmath/FastCombineKernel.h"

namespace {

// Four doubles as two halves of two.
struct d4 {
  __m128d lo, hi;
};

inline d4 operator+(d4 a, d4 b) {
  return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)};
}

inline d4 operator-(d4 a, d4 b) {
  return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)};
}

inline d4 operator*(d4 a, d4 b) {
  return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
}

inline d4 operator/(d4 a, d4 b) {
  return {_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)};
}

inline d4 Splat(double v) {
  const __m128d s = _mm_set1_pd(v);
  return {s, s};
}

inline d4 Abs(d4 v) {
  const __m128d sign = _mm_set1_pd(-0.0);
  return {_mm_andnot_pd(sign, v.lo), _mm_andnot_pd(sign, v.hi)};
}

inline d4 Sqrt(d4 v) {
  return {_mm_sqrt_pd(v.lo), _mm_sqrt_pd(v.hi)};
}

inline __m128 Narrow(d4 v) {
  return _mm_movelh_ps(_mm_cvtpd_ps(v.lo), _mm_cvtpd_ps(v.hi));
}

inline d4 Widen(__m128 v) {
  return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))};
}

inline d4 ToDouble(__m128i v) {
  return {_mm_cvtepi32_pd(v), _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE))};
}

inline d4 Select(__m128i mask, d4 b, d4 a) {
  const __m128d lo = _mm_castsi128_pd(_mm_unpacklo_epi32(mask, mask));
  const __m128d hi = _mm_castsi128_pd(_mm_unpackhi_epi32(mask, mask));
  return {_mm_or_pd(_mm_and_pd(lo, b.lo), _mm_andnot_pd(lo, a.lo)),
          _mm_or_pd(_mm_and_pd(hi, b.hi), _mm_andnot_pd(hi, a.hi))};
}

inline void StoreTo(double* p, d4 v) {
  _mm_storeu_pd(p, v.lo);
  _mm_storeu_pd(p + 2, v.hi);
}

inline d4 Atan2(d4 y, d4 x) {
  return {Sleef_atan2d2_u10sse2(y.lo, x.lo), Sleef_atan2d2_u10sse2(y.hi, x.hi)};
}

inline void SinCos(d4 v, d4& s, d4& c) {
  const Sleef___m128d_2 lo = Sleef_sincosd2_u10sse2(v.lo);
  const Sleef___m128d_2 hi = Sleef_sincosd2_u10sse2(v.hi);
  s = {lo.x, hi.x};
  c = {lo.y, hi.y};
}

// SSE2 has no 32-bit minimum or maximum: comparisons and masks instead.
inline __m128i ClampByte(__m128i v) {
  const __m128i top = _mm_set1_epi32(255);
  const __m128i above = _mm_cmpgt_epi32(v, top);
  v = _mm_or_si128(_mm_and_si128(above, top), _mm_andnot_si128(above, v));
  return _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_setzero_si128()));
}

// SSE2 has no 32-bit low multiply: the even and odd lanes' 64-bit products.
inline __m128i SlotsOf(__m128i keys) {
  const __m128i hash = _mm_set1_epi32(int(kCombineCacheHash));
  const __m128i even = _mm_mul_epu32(keys, hash);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(keys, 32), hash);
  const __m128i low = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
  return _mm_srli_epi32(low, kCombineCacheShift);
}

// No gather either: four loads. Entry k's key is int k * 8 of the table.
inline __m128i KeysAt(const int* table, __m128i slots) {
  alignas(16) std::uint32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), slots);
  return _mm_set_epi32(table[at[3] * 8], table[at[2] * 8], table[at[1] * 8], table[at[0] * 8]);
}

}  // namespace

#include "normalmath/FastCombineFourLanes.h"

void CombineSpanSse2(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                     std::int64_t count, void* cache) {
  CombineSpanFourLanes(map1, map2, out, count, cache);
}

void CombineSpanSse2With(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                         std::int64_t count, void* cache, const TKernelOptions& options) {
  const LaneOptions o = LaneOptionsOf(options);
  CombineSpanFourLanes<true>(map1, map2, out, count, cache, &o);
}
