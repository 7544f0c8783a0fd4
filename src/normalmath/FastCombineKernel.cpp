// The combine in four-lane double precision with AVX2: the four-lane kernel
// (FastCombineFourLanes.h) on AVX2's instructions.
//
// This unit is compiled for AVX2 and holds no library templates and no inline
// code of external linkage, so none of its instructions can end up in code
// that runs elsewhere.
#include <immintrin.h>
#include <sleef.h>

#include "normalmath/FastCombineCache.h"
#include "normalmath/FastCombineKernel.h"

namespace {

// Four doubles in one register; GCC's vector operators are the AVX
// instructions themselves.
using d4 = __m256d;

inline d4 Splat(double v) {
  return _mm256_set1_pd(v);
}

inline d4 Abs(d4 v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

inline d4 Sqrt(d4 v) {
  return _mm256_sqrt_pd(v);
}

inline __m128 Narrow(d4 v) {
  return _mm256_cvtpd_ps(v);
}

inline d4 Widen(__m128 v) {
  return _mm256_cvtps_pd(v);
}

inline d4 ToDouble(__m128i v) {
  return _mm256_cvtepi32_pd(v);
}

inline d4 Select(__m128i mask, d4 b, d4 a) {
  return _mm256_blendv_pd(a, b, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(mask)));
}

inline void StoreTo(double* p, d4 v) {
  _mm256_storeu_pd(p, v);
}

inline d4 Atan2(d4 y, d4 x) {
  return Sleef_atan2d4_u10avx2(y, x);
}

inline void SinCos(d4 v, d4& s, d4& c) {
  const Sleef___m256d_2 sincos = Sleef_sincosd4_u10avx2(v);
  s = sincos.x;
  c = sincos.y;
}

inline __m128i ClampByte(__m128i v) {
  return _mm_max_epi32(_mm_min_epi32(v, _mm_set1_epi32(255)), _mm_setzero_si128());
}

inline __m128i SlotsOf(__m128i keys) {
  return _mm_srli_epi32(_mm_mullo_epi32(keys, _mm_set1_epi32(int(kCombineCacheHash))), kCombineCacheShift);
}

// Entry k's key is int k * 8 of the table.
inline __m128i KeysAt(const int* table, __m128i slots) {
  return _mm_i32gather_epi32(table, _mm_slli_epi32(slots, 3), 4);
}

}  // namespace

#include "normalmath/FastCombineFourLanes.h"

void CombineSpanAvx2(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                     std::int64_t count, void* cache) {
  CombineSpanFourLanes(map1, map2, out, count, cache);
}

void CombineSpanAvx2With(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                         std::int64_t count, void* cache, const TKernelOptions& options) {
  const LaneOptions o = LaneOptionsOf(options);
  CombineSpanFourLanes<true>(map1, map2, out, count, cache, &o);
}
