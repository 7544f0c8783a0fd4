// The combine in eight-lane double precision (AVX-512).
//
// The arithmetic is the four-lane kernel's, its lanes proven as
// FastCombineLanes.h explains. What differs:
//
// - When a margin is proven, the lower end already is the stored single, so
//   the single needs no conversion of its own.
// - Map two's normal comes from a refined reciprocal root and is rounded to
//   singles by integer operations on the doubles' bits.
//
// Compiled for AVX-512 in a unit of its own, with no library templates and no
// inline code of external linkage, so none of its instructions can end up in
// code that runs elsewhere.
#include <immintrin.h>
#include <sleef.h>

// GCC 12's AVX-512 intrinsics start their results from a deliberately
// undefined register, which its own uninitialized-use check reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "normalmath/FastCombineKernel.h"
#include "normalmath/FastCombineLanes.h"

namespace {

using d8 = __m512d;
using f8 = __m256;
using i8 = __m256i;
using Lanes = __mmask8;

inline d8 Splat(double v) {
  return _mm512_set1_pd(v);
}

inline d8 Abs(d8 v) {
  return _mm512_abs_pd(v);
}

inline d8 Negate(d8 v) {
  return _mm512_sub_pd(_mm512_setzero_pd(), v);
}

// The single the reference stores for a value we know to within margin. When
// both ends round alike, that single is the lower end's; otherwise the lane
// leaves `certain` and its value no longer matters.
inline f8 StoreWithin(d8 v, d8 margin, Lanes& certain) {
  const f8 lo = _mm512_cvtpd_ps(_mm512_sub_pd(v, margin));
  const f8 hi = _mm512_cvtpd_ps(_mm512_add_pd(v, margin));
  certain &= _mm256_cmp_ps_mask(lo, hi, _CMP_EQ_OQ);
  return lo;
}

inline f8 Store(d8 v, Lanes& certain) {
  return StoreWithin(v, _mm512_mul_pd(Abs(v), Splat(kRelativeMargin)), certain);
}

inline d8 Wide(f8 single) {
  return _mm512_cvtps_pd(single);
}

inline d8 StoreWide(d8 v, Lanes& certain) {
  return Wide(Store(v, certain));
}

// A value exact in double (a product of two singles, say), rounded to single.
inline d8 ToSingle(d8 v) {
  return Wide(_mm512_cvtpd_ps(v));
}

inline i8 ClampByte(i8 v) {
  return _mm256_max_epi32(_mm256_min_epi32(v, _mm256_set1_epi32(255)), _mm256_setzero_si256());
}

// Vec3ToPixel's channel for a component stored as a single: 255 times it
// rounded to single, rounded half even, offset by `offset` (clamped later).
inline i8 Channel(f8 single, i8 offset) {
  return _mm256_add_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(single, _mm256_set1_ps(255.0f))), offset);
}

// The channel of the component ((p0 + p1) + p2), the terms being exact
// products, proven when both ends of kSumMargin give one channel.
inline i8 ChannelOfSum(d8 p0, d8 p1, d8 p2, i8 offset, Lanes& certain) {
  const d8 sum = _mm512_add_pd(_mm512_add_pd(p0, p1), p2);
  const d8 margin = Splat(kSumMargin);
  const i8 lo = Channel(_mm512_cvtpd_ps(_mm512_sub_pd(sum, margin)), offset);
  const i8 hi = Channel(_mm512_cvtpd_ps(_mm512_add_pd(sum, margin)), offset);
  certain &= _mm256_cmpeq_epi32_mask(lo, hi);
  return ClampByte(lo);
}

struct Normal {
  d8 x, y, z;
};

// PixelToVec3 then NormalizeVec3. A null pixel gives NaNs, never certain.
inline Normal NormalizedOf(d8 x, d8 y, d8 z, Lanes& certain) {
  const d8 s = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y)), _mm512_mul_pd(z, z));
  const d8 r = _mm512_div_pd(Splat(1.0), _mm512_sqrt_pd(s));
  return Normal{StoreWide(_mm512_mul_pd(r, x), certain), StoreWide(_mm512_mul_pd(r, y), certain),
                StoreWide(_mm512_mul_pd(r, z), certain)};
}

inline Normal Normalized(i8 px, i8 py, i8 pz, Lanes& certain) {
  return NormalizedOf(_mm512_cvtepi32_pd(px), _mm512_cvtepi32_pd(py), _mm512_cvtepi32_pd(pz), certain);
}

// A map's x and y under its options, before the normalisation.
inline void DecodedUnder(i8 px, i8 py, const MapDecoding& o, d8& x, d8& y) {
  if (o.GreenDown) py = _mm256_sub_epi32(_mm256_setzero_si256(), py);
  if (!o.Scaled) {
    x = _mm512_cvtepi32_pd(px);
    y = _mm512_cvtepi32_pd(py);
  } else {
    // The single nearest the product, as one single multiplication gives it:
    // a component and a strength are exact singles, and their product is
    // rounded once either way.
    const f8 strength = _mm256_set1_ps(float(o.Strength));
    x = _mm512_cvtps_pd(_mm256_mul_ps(_mm256_cvtepi32_ps(px), strength));
    y = _mm512_cvtps_pd(_mm256_mul_ps(_mm256_cvtepi32_ps(py), strength));
    // A zero product of a negative component is -0, which must be +0: only a
    // strength of 0, or one so small that the product underflows, makes one.
    if (o.Strength == 0 || o.Strength < 0x1p-60) {
      x = _mm512_add_pd(x, _mm512_setzero_pd());
      y = _mm512_add_pd(y, _mm512_setzero_pd());
    }
  }
}

// Normalized under a map's options, by the exact division (a component need
// not be a whole number, nor a normal single at the tiniest strengths).
inline Normal NormalizedUnder(i8 px, i8 py, i8 pz, const MapDecoding& o, Lanes& certain) {
  d8 x, y;
  DecodedUnder(px, py, o, x, y);
  return NormalizedOf(x, y, _mm512_cvtepi32_pd(pz), certain);
}

// The single nearest to v, for v = 0 or 2^-126 <= |v| < 2^128, as a double:
// v's significand rounded to 24 bits, halves away from zero, which is the
// reference's rounding wherever v is not at a half. A lane is proven when v
// is more than 256 of its last places from a half; callers keep our value and
// the reference's within a few such places of each other, so both lie on the
// same side of every half and round alike.
inline d8 StoreNear(d8 v, Lanes& certain) {
  const __m512i bits = _mm512_castpd_si512(v);
  const __m512i dropped = _mm512_set1_epi64((std::int64_t(1) << 29) - 1);
  const __m512i half = _mm512_set1_epi64(std::int64_t(1) << 28);
  const __m512i fromHalf = _mm512_abs_epi64(_mm512_sub_epi64(_mm512_and_si512(bits, dropped), half));
  certain &= _mm512_cmpgt_epi64_mask(fromHalf, _mm512_set1_epi64(256));
  return _mm512_castsi512_pd(_mm512_andnot_si512(dropped, _mm512_add_epi64(bits, half)));
}

// Map two's normal, PixelToVec3 then NormalizeVec3, the way the hot loop can
// afford: each component x / sqrt(s), with s = x^2 + y^2 + z^2 a whole number,
// is 0 or at least 1/442 in size, so StoreNear applies. 1/sqrt(s) comes from
// the 14-bit estimate and two Newton steps, each of which squares the relative
// error and adds a few roundings: it ends within 2^-50.8 of the true value, so
// each component is within 6 units of 2^-52 of the exact one. The null pixel
// (s = 0) is never proven.
inline Normal NormalizedEstimated(d8 x, d8 y, d8 z, Lanes& certain) {
  const d8 s = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y)), _mm512_mul_pd(z, z));
  certain &= _mm512_cmp_pd_mask(s, _mm512_setzero_pd(), _CMP_GT_OQ);
  const d8 half = _mm512_mul_pd(s, Splat(0.5));  // exact
  d8 r = _mm512_rsqrt14_pd(s);
  r = _mm512_mul_pd(r, _mm512_sub_pd(Splat(1.5), _mm512_mul_pd(_mm512_mul_pd(half, r), r)));
  r = _mm512_mul_pd(r, _mm512_sub_pd(Splat(1.5), _mm512_mul_pd(_mm512_mul_pd(half, r), r)));
  return Normal{StoreNear(_mm512_mul_pd(r, x), certain), StoreNear(_mm512_mul_pd(r, y), certain),
                StoreNear(_mm512_mul_pd(r, z), certain)};
}

inline Normal NormalizedDetail(i8 px, i8 py, i8 pz, Lanes& certain) {
  return NormalizedEstimated(_mm512_cvtepi32_pd(px), _mm512_cvtepi32_pd(py), _mm512_cvtepi32_pd(pz), certain);
}

// Map two's normal under its options, by NormalizedDetail's estimate. The
// estimate's error is relative, so its proof needs only that every component
// be 0 or a normal single: a strength of 0 leaves whole numbers, and one of at
// least 2^-60 keeps a nonzero x or y at 2^-60 or more, over a length below
// 2^12, so each component is 0 or above 2^-72. Smaller strengths take the
// exact division.
inline Normal NormalizedDetailUnder(i8 px, i8 py, i8 pz, const MapDecoding& o, Lanes& certain) {
  if (o.Scaled && o.Strength != 0 && o.Strength < 0x1p-60) return NormalizedUnder(px, py, pz, o, certain);
  d8 x, y;
  DecodedUnder(px, py, o, x, y);
  return NormalizedEstimated(x, y, _mm512_cvtepi32_pd(pz), certain);
}

// Opaque pixels of the channel bytes.
inline i8 Pixel(i8 red, i8 green, i8 blue) {
  const i8 pixel = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_slli_epi32(green, 8)), blue);
  return _mm256_or_si256(pixel, _mm256_set1_epi32(int(0xFF000000u)));
}

inline void Channels(i8 p, i8& x, i8& y, i8& z) {
  const i8 byteMask = _mm256_set1_epi32(0xFF);
  const i8 offset = _mm256_set1_epi32(127);
  x = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 16), byteMask), offset);
  y = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 8), byteMask), offset);
  z = _mm256_and_si256(p, byteMask);
}

// m00 m01 m02 / m10 m11 m12 / m20 m21 m22 with m10 = m01, m20 = -m02, m12 = -m21.
struct Rotation {
  d8 m00, m01, m11, m02, m21, m22;
};

// Rotations for eight pixels of map one; `certain` drops the lanes not proven.
// With kOptions, map one is decoded under o.
template <bool kOptions = false>
inline Rotation RotationOf(i8 p1, Lanes& certain, const LaneOptions* o = nullptr) {
  i8 r1, g1, b1;
  Channels(p1, r1, g1, b1);
  // Straight up: the identity, which gives the detail exactly. A strength
  // keeps a zero component zero and a non-zero one non-zero, except 0, which
  // makes every normal straight up.
  Lanes upright = _mm256_cmpeq_epi32_mask(r1, _mm256_setzero_si256()) &
                  _mm256_cmpeq_epi32_mask(g1, _mm256_setzero_si256());
  if constexpr (kOptions)
    if (o->One.Flat) upright = 0xFF;

  Lanes certainBase = 0xFF;
  // A null base fails here, straight up or not.
  Normal base;
  if constexpr (kOptions)
    base = NormalizedUnder(r1, g1, b1, o->One, certain);
  else
    base = Normalized(r1, g1, b1, certain);

  const d8 lengthSq = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(base.x, base.x), _mm512_mul_pd(base.y, base.y)),
                                    _mm512_mul_pd(base.z, base.z));
  const d8 c = StoreWide(_mm512_div_pd(base.z, _mm512_sqrt_pd(lengthSq)), certainBase);
  const d8 sine = _mm512_sqrt_pd(_mm512_sub_pd(Splat(1.0), _mm512_mul_pd(c, c)));
  const d8 alpha = StoreWide(Sleef_atan2d8_u10avx512f(sine, c), certainBase);
  const Sleef___m512d_2 sincos = Sleef_sincosd8_u10avx512f(Negate(alpha));
  const d8 s = StoreWide(sincos.x, certainBase);
  const d8 cs = StoreWide(sincos.y, certainBase);
  const d8 t = ToSingle(_mm512_sub_pd(Splat(1.0), cs));

  const d8 axisLengthSq = _mm512_add_pd(_mm512_mul_pd(base.y, base.y), _mm512_mul_pd(base.x, base.x));
  const d8 ra = _mm512_div_pd(Splat(1.0), _mm512_sqrt_pd(axisLengthSq));
  const d8 ux = StoreWide(_mm512_mul_pd(ra, Negate(base.y)), certainBase);
  const d8 uy = StoreWide(_mm512_mul_pd(ra, base.x), certainBase);

  const d8 tux = _mm512_mul_pd(t, ux);
  const d8 tuy = _mm512_mul_pd(t, uy);
  const d8 one = Splat(1.0), zero = _mm512_setzero_pd();
  Rotation m;
  m.m00 = _mm512_mask_blend_pd(upright, StoreWide(_mm512_add_pd(_mm512_mul_pd(tux, ux), cs), certainBase), one);
  m.m01 = _mm512_mask_blend_pd(upright, StoreWide(_mm512_mul_pd(tux, uy), certainBase), zero);
  m.m11 = _mm512_mask_blend_pd(upright, StoreWide(_mm512_add_pd(_mm512_mul_pd(tuy, uy), cs), certainBase), one);
  m.m02 = _mm512_mask_blend_pd(upright, ToSingle(_mm512_mul_pd(uy, s)), zero);
  m.m21 = _mm512_mask_blend_pd(upright, ToSingle(_mm512_mul_pd(ux, s)), zero);
  m.m22 = _mm512_mask_blend_pd(upright, cs, one);
  certain &= Lanes(certainBase | upright);
  return m;
}

// Computes the rotations of eight colours and enters them: the proven ones,
// and for a colour whose rotation the proof cannot pin down, the reference's,
// asked once for as long as the colour keeps its entry (see the four-lane
// kernel). Out of line: the hot loop stays small enough to keep its values in
// registers.
template <bool kOptions = false>
[[gnu::noinline]] Rotation EnterRotations(i8 colours, CombineCacheEntry* cache, Lanes& certain,
                                          const LaneOptions* o = nullptr) {
  Lanes proven = 0xFF;
  Rotation m = RotationOf<kOptions>(colours, proven, o);
  alignas(32) std::uint32_t keys[8];
  alignas(32) float fields[6][8];
  _mm256_store_si256(reinterpret_cast<i8*>(keys), _mm256_and_si256(colours, _mm256_set1_epi32(0xFFFFFF)));
  _mm256_store_ps(fields[0], _mm512_cvtpd_ps(m.m00));
  _mm256_store_ps(fields[1], _mm512_cvtpd_ps(m.m01));
  _mm256_store_ps(fields[2], _mm512_cvtpd_ps(m.m11));
  _mm256_store_ps(fields[3], _mm512_cvtpd_ps(m.m02));
  _mm256_store_ps(fields[4], _mm512_cvtpd_ps(m.m21));
  _mm256_store_ps(fields[5], _mm512_cvtpd_ps(m.m22));
  bool fromReference = false;
  for (int i = 0; i < 8; ++i) {
    CombineCacheEntry& e = cache[CombineCacheSlot(keys[i])];
    if ((proven >> i) & 1) {
      e.key = keys[i];
      for (int f = 0; f < 6; ++f) e.m[f] = fields[f][i];
      continue;
    }
    // An earlier lane may have entered the same colour already.
    if (e.key != keys[i]) {
      float rotation[6];
      const bool known = kOptions ? CombineRotationByReferenceWith(keys[i], rotation, o->Kernel)
                                  : CombineRotationByReference(keys[i], rotation);
      if (!known) continue;
      e.key = keys[i];
      for (int f = 0; f < 6; ++f) e.m[f] = rotation[f];
    }
    for (int f = 0; f < 6; ++f) fields[f][i] = e.m[f];
    proven |= Lanes(1u << i);
    fromReference = true;
  }
  if (fromReference)
    m = Rotation{Wide(_mm256_load_ps(fields[0])), Wide(_mm256_load_ps(fields[1])), Wide(_mm256_load_ps(fields[2])),
                 Wide(_mm256_load_ps(fields[3])), Wide(_mm256_load_ps(fields[4])), Wide(_mm256_load_ps(fields[5]))};
  certain &= proven;
  return m;
}

inline i8 KeysOf(i8 p) {
  return _mm256_and_si256(p, _mm256_set1_epi32(0xFFFFFF));
}

inline i8 SlotsOf(i8 keys) {
  return _mm256_srli_epi32(_mm256_mullo_epi32(keys, _mm256_set1_epi32(int(kCombineCacheHash))), kCombineCacheShift);
}

// The rotations of eight pixels of map one from the table, the entries turned
// from rows into columns; a colour not in the table is computed here.
template <bool kOptions = false>
[[gnu::always_inline]] inline Rotation CachedRotation(i8 p1, CombineCacheEntry* cache, Lanes& certain,
                                                      const LaneOptions* o = nullptr) {
  const i8 keys = KeysOf(p1);
  alignas(32) std::uint32_t slots[8];
  _mm256_store_si256(reinterpret_cast<i8*>(slots), SlotsOf(keys));
  auto row = [&](int lane, int half) {
    return _mm_load_ps(reinterpret_cast<const float*>(&cache[slots[lane]]) + 4 * half);
  };
  auto pair = [&](int a, int b, int half) { return _mm256_insertf128_ps(_mm256_castps128_ps256(row(a, half)), row(b, half), 1); };
  // Fields 0..3 (key, m0, m1, m2) and 4..7 (m3, m4, m5, spare) of lanes 0..7.
  const f8 a0 = pair(0, 4, 0), a1 = pair(1, 5, 0), a2 = pair(2, 6, 0), a3 = pair(3, 7, 0);
  const f8 b0 = pair(0, 4, 1), b1 = pair(1, 5, 1), b2 = pair(2, 6, 1), b3 = pair(3, 7, 1);
  const f8 a01lo = _mm256_unpacklo_ps(a0, a1), a01hi = _mm256_unpackhi_ps(a0, a1);
  const f8 a23lo = _mm256_unpacklo_ps(a2, a3), a23hi = _mm256_unpackhi_ps(a2, a3);
  const f8 key = _mm256_shuffle_ps(a01lo, a23lo, 0x44);
  const Lanes hit = _mm256_cmpeq_epi32_mask(_mm256_castps_si256(key), keys);
  if (hit != 0xFF) return EnterRotations<kOptions>(p1, cache, certain, o);
  const f8 b01lo = _mm256_unpacklo_ps(b0, b1), b01hi = _mm256_unpackhi_ps(b0, b1);
  const f8 b23lo = _mm256_unpacklo_ps(b2, b3), b23hi = _mm256_unpackhi_ps(b2, b3);
  return Rotation{Wide(_mm256_shuffle_ps(a01lo, a23lo, 0xEE)), Wide(_mm256_shuffle_ps(a01hi, a23hi, 0x44)),
                  Wide(_mm256_shuffle_ps(a01hi, a23hi, 0xEE)), Wide(_mm256_shuffle_ps(b01lo, b23lo, 0x44)),
                  Wide(_mm256_shuffle_ps(b01lo, b23lo, 0xEE)), Wide(_mm256_shuffle_ps(b01hi, b23hi, 0x44))};
}

// Turns map two's eight normals; returns the pixels. With kOptions, map two is
// decoded under o and the result's green is o's.
template <bool kOptions = false>
[[gnu::always_inline]] inline i8 Apply(const Rotation& m, i8 p2, Lanes& certain, const LaneOptions* o = nullptr) {
  i8 r2, g2, b2;
  Channels(p2, r2, g2, b2);
  Normal detail;
  if constexpr (kOptions)
    detail = NormalizedDetailUnder(r2, g2, b2, o->Two, certain);
  else
    detail = NormalizedDetail(r2, g2, b2, certain);
  const d8 m10 = m.m01;
  const d8 m20 = Negate(m.m02);
  const d8 m12 = Negate(m.m21);
  const i8 offset = _mm256_set1_epi32(127);
  const i8 red = ChannelOfSum(_mm512_mul_pd(detail.x, m.m00), _mm512_mul_pd(detail.y, m10),
                              _mm512_mul_pd(detail.z, m20), offset, certain);
  i8 green;
  if constexpr (kOptions) {
    if (o->GreenDownResult)
      green = ChannelOfSum(Negate(_mm512_mul_pd(detail.x, m.m01)), Negate(_mm512_mul_pd(detail.y, m.m11)),
                           Negate(_mm512_mul_pd(detail.z, m.m21)), offset, certain);
    else
      green = ChannelOfSum(_mm512_mul_pd(detail.x, m.m01), _mm512_mul_pd(detail.y, m.m11),
                           _mm512_mul_pd(detail.z, m.m21), offset, certain);
  } else {
    green = ChannelOfSum(_mm512_mul_pd(detail.x, m.m01), _mm512_mul_pd(detail.y, m.m11),
                         _mm512_mul_pd(detail.z, m.m21), offset, certain);
  }
  const i8 blue = ChannelOfSum(_mm512_mul_pd(detail.x, m.m02), _mm512_mul_pd(detail.y, m12),
                               _mm512_mul_pd(detail.z, m.m22), _mm256_setzero_si256(), certain);
  return Pixel(red, green, blue);
}

inline i8 Load(const std::uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const i8*>(p));
}

// Asks for the table entries of eight pixels of map one.
inline void Prefetch(const std::uint32_t* map1, const CombineCacheEntry* cache) {
  alignas(32) std::uint32_t slots[8];
  _mm256_store_si256(reinterpret_cast<i8*>(slots), SlotsOf(KeysOf(Load(map1))));
  for (int k = 0; k < 8; ++k) _mm_prefetch(reinterpret_cast<const char*>(cache + slots[k]), _MM_HINT_T0);
}

// Enters the rotations of the colours of map one's block that the table lacks,
// eight at a time. A colour met twice before it is entered is computed twice,
// which costs time, never correctness.
template <bool kOptions = false>
void FillTable(const std::uint32_t* map1, std::int64_t count, CombineCacheEntry* cache,
               const LaneOptions* o = nullptr) {
  alignas(32) std::uint32_t missing[16];
  int pending = 0;
  const int* table = reinterpret_cast<const int*>(cache);
  for (std::int64_t i = 0; i < count; i += 8) {
    const i8 keys = KeysOf(Load(map1 + i));
    // Entry k's key is int k * 8 of the table.
    const i8 found = _mm256_i32gather_epi32(table, _mm256_slli_epi32(SlotsOf(keys), 3), 4);
    const Lanes miss = _mm256_cmpneq_epi32_mask(found, keys);
    if (!miss) continue;
    _mm256_storeu_si256(reinterpret_cast<i8*>(missing + pending), _mm256_maskz_compress_epi32(miss, keys));
    pending += __builtin_popcount(miss);
    if (pending >= 8) {
      Lanes ignored = 0xFF;
      EnterRotations<kOptions>(_mm256_load_si256(reinterpret_cast<const i8*>(missing)), cache, ignored, o);
      pending -= 8;
      _mm256_store_si256(reinterpret_cast<i8*>(missing), _mm256_load_si256(reinterpret_cast<const i8*>(missing + 8)));
    }
  }
  if (pending > 0) {
    // The spare lanes repeat a missing colour.
    for (int k = pending; k < 8; ++k) missing[k] = missing[0];
    Lanes ignored = 0xFF;
    EnterRotations<kOptions>(_mm256_load_si256(reinterpret_cast<const i8*>(missing)), cache, ignored, o);
  }
}

// The lanes whose pixel is straight up: red and green 127, blue above 0.
inline Lanes UprightLanes(i8 p) {
  const i8 rgb = KeysOf(p);
  return _mm256_cmpeq_epi32_mask(_mm256_and_si256(rgb, _mm256_set1_epi32(0xFFFF00)), _mm256_set1_epi32(0x7F7F00)) &
         _mm256_cmpneq_epi32_mask(_mm256_and_si256(rgb, _mm256_set1_epi32(0xFF)), _mm256_setzero_si256());
}

template <bool kOptions = false>
inline i8 CombineEight(i8 p1, i8 p2, CombineCacheEntry* cache, Lanes& certain, const LaneOptions* o = nullptr) {
  certain = 0xFF;
  const Rotation m = CachedRotation<kOptions>(p1, cache, certain, o);
  return Apply<kOptions>(m, p2, certain, o);
}

// The eight-lane vector and its operations, for the straight-up re-encoding FastCombineLanes.h holds.
struct EightLanes {
  using Ints = i8;
  using Mask = Lanes;
  using Normal = ::Normal;

  static Ints Splat(std::uint32_t v) { return _mm256_set1_epi32(int(v)); }
  static void Channels(Ints p, Ints& x, Ints& y, Ints& z) { ::Channels(p, x, y, z); }
  static Normal NormalizedDetail(Ints x, Ints y, Ints z, Mask& certain) { return ::NormalizedDetail(x, y, z, certain); }
  static f8 Narrow(d8 v) { return _mm512_cvtpd_ps(v); }
  static Ints Channel(f8 single, Ints offset) { return ::Channel(single, offset); }
  static Ints ClampByte(Ints v) { return ::ClampByte(v); }
  static Ints Pixel(Ints red, Ints green, Ints blue) { return ::Pixel(red, green, blue); }
};

// Where map one is straight up under the options too (red and green 127 stay
// +0 under the flip and every strength), the result is map two's direction,
// decoded under its options, re-encoded (its y negated for a green-down result).
inline i8 ReencodedUnder(i8 p2, Lanes& certain, const LaneOptions* o) {
  i8 r2, g2, b2;
  Channels(p2, r2, g2, b2);
  const Normal detail = NormalizedDetailUnder(r2, g2, b2, o->Two, certain);
  const d8 y = o->GreenDownResult ? Negate(detail.y) : detail.y;
  const i8 offset = _mm256_set1_epi32(127);
  return Pixel(ClampByte(Channel(_mm512_cvtpd_ps(detail.x), offset)), ClampByte(Channel(_mm512_cvtpd_ps(y), offset)),
               ClampByte(Channel(_mm512_cvtpd_ps(detail.z), _mm256_setzero_si256())));
}

inline void Finish(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, i8 pixels, Lanes certain,
                   int lanes, const LaneOptions* o = nullptr) {
  alignas(32) std::uint32_t fast[8];
  _mm256_store_si256(reinterpret_cast<i8*>(fast), pixels);
  // In lane order, so that a null pixel fails with every pixel before it written.
  for (int i = 0; i < lanes; ++i) {
    if ((certain >> i) & 1)
      out[i] = fast[i];
    else if (o)
      out[i] = CombinePixelByReferenceWith(a[i], b[i], o->Kernel);
    else
      out[i] = CombinePixelByReference(a[i], b[i]);
  }
}

// The span loop; with kOptions, under o (map one's rotations in the table are o's).
template <bool kOptions>
void CombineSpanEightLanes(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                           std::int64_t count, void* cacheMemory, const LaneOptions* o) {
  CombineCacheEntry* cache = static_cast<CombineCacheEntry*>(cacheMemory);
  const std::int64_t whole = count / 8 * 8;
  for (std::int64_t start = 0; start < whole; start += kBlock) {
    const std::int64_t end = whole - start < kBlock ? whole : start + kBlock;
    FillTable<kOptions>(map1 + start, end - start, cache, o);
    // The next block's entries are asked for while this block is worked on,
    // a vector's worth at a time, so that few requests are in flight at once.
    const std::int64_t ahead = whole - end < kBlock ? whole - end : kBlock;
    for (std::int64_t i = start; i < end; i += 8) {
      if (i - start < ahead) Prefetch(map1 + i + kBlock, cache);
      Lanes certain = 0xFF;
      const i8 a = Load(map1 + i), b = Load(map2 + i);
      i8 pixels;
      // Most of a real map one is straight up, and much of map two too, which
      // stays straight up.
      if constexpr (kOptions) {
        // Straight up stays straight up under every option.
        if (UprightLanes(a) == 0xFF)
          pixels = UprightLanes(b) == 0xFF ? _mm256_set1_epi32(int(kUprightPixel)) : ReencodedUnder(b, certain, o);
        else
          pixels = CombineEight<true>(a, b, cache, certain, o);
      } else {
        if (UprightLanes(a) == 0xFF)
          pixels = UprightLanes(b) == 0xFF ? _mm256_set1_epi32(int(kUprightPixel)) : Reencoded<EightLanes>(b, certain);
        else
          pixels = CombineEight(a, b, cache, certain);
      }
      if (certain == 0xFF)
        _mm256_storeu_si256(reinterpret_cast<i8*>(out + i), pixels);
      else
        Finish(map1 + i, map2 + i, out + i, pixels, certain, 8, o);
    }
  }
  const int rest = int(count - whole);
  if (rest > 0) {
    // The spare lanes repeat the last pair, so they cannot fail on their own.
    alignas(32) std::uint32_t a[8], b[8];
    for (int k = 0; k < 8; ++k) {
      a[k] = map1[whole + (k < rest ? k : rest - 1)];
      b[k] = map2[whole + (k < rest ? k : rest - 1)];
    }
    Lanes certain;
    const i8 pixels = CombineEight<kOptions>(Load(a), Load(b), cache, certain, o);
    Finish(map1 + whole, map2 + whole, out + whole, pixels, certain, rest, o);
  }
}

}  // namespace

void CombineSpanAvx512(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                       std::int64_t count, void* cache) {
  CombineSpanEightLanes<false>(map1, map2, out, count, cache, nullptr);
}

void CombineSpanAvx512With(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                           std::int64_t count, void* cache, const TKernelOptions& options) {
  const LaneOptions o = LaneOptionsOf(options);
  CombineSpanEightLanes<true>(map1, map2, out, count, cache, &o);
}
