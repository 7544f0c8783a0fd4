// The combine in four-lane double precision (AVX2), its lanes proven as
// FastCombineLanes.h explains.
//
// This unit is compiled for AVX2 and holds no library templates and no inline
// code of external linkage, so none of its instructions can end up in code
// that runs elsewhere.
#include "normalmath/FastCombineKernel.h"
#include "normalmath/FastCombineLanes.h"

#include <immintrin.h>
#include <sleef.h>

namespace {

using d4 = __m256d;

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

inline __m128i ClampByte(__m128i v) {
  return _mm_max_epi32(_mm_min_epi32(v, _mm_set1_epi32(255)), _mm_setzero_si128());
}

// Vec3ToPixel's channel for a component stored as a single, before the clamp:
// 255 times it rounded to single (a single-precision multiply rounds the exact
// product once, as the reference does), rounded half even, offset.
inline __m128i Channel(__m128 single, __m128i offset) {
  return _mm_add_epi32(_mm_cvtps_epi32(_mm_mul_ps(single, _mm_set1_ps(255.0f))), offset);
}

// The channel of the component ((p0 + p1) + p2), the terms being exact
// products, proven when both ends of kSumMargin give one channel.
inline __m128i ChannelOfSum(d4 p0, d4 p1, d4 p2, __m128i offset, __m128& certain) {
  const d4 sum = _mm256_add_pd(_mm256_add_pd(p0, p1), p2);
  const d4 margin = Splat(kSumMargin);
  const __m128i lo = Channel(_mm256_cvtpd_ps(_mm256_sub_pd(sum, margin)), offset);
  const __m128i hi = Channel(_mm256_cvtpd_ps(_mm256_add_pd(sum, margin)), offset);
  certain = _mm_and_ps(certain, _mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi)));
  return ClampByte(lo);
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

// Opaque pixels of the channel bytes.
inline __m128i Pixel(__m128i red, __m128i green, __m128i blue) {
  const __m128i pixel = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(red, 16), _mm_slli_epi32(green, 8)), blue);
  return _mm_or_si128(pixel, _mm_set1_epi32(int(0xFF000000u)));
}

inline void Channels(__m128i p, __m128i& x, __m128i& y, __m128i& z) {
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  const __m128i offset = _mm_set1_epi32(127);
  x = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(p, 16), byteMask), offset);
  y = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(p, 8), byteMask), offset);
  z = _mm_and_si128(p, byteMask);
}

// The rotation matrix of map one's pixel. Its axis has a zero z, so the
// matrix is determined by six singles:
//   m00 m01 m02      m10 = m01, m20 = -m02,
//   m10 m11 m12      m12 = -m21,
//   m20 m21 m22
struct Rotation {
  d4 m00, m01, m11, m02, m21, m22;
};

// Rotations for four pixels of map one. certain drops the lanes whose matrix
// is not proven; a null pixel is never certain.
inline Rotation RotationOf(__m128i p1, __m128& certain) {
  __m128i r1, g1, b1;
  Channels(p1, r1, g1, b1);
  // Straight up (red and green 127): the rotation is skipped and the result is
  // the detail itself, which the identity matrix gives exactly.
  const __m128i upright32 =
      _mm_and_si128(_mm_cmpeq_epi32(r1, _mm_setzero_si128()), _mm_cmpeq_epi32(g1, _mm_setzero_si128()));
  const d4 upright = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(upright32));

  __m128 certainBase = _mm_castsi128_ps(_mm_set1_epi32(-1));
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

  // The axis UnitZ x base is (-base.y, base.x, 0); every matrix term holding
  // its zero vanishes.
  const d4 axisLengthSq = _mm256_add_pd(_mm256_mul_pd(base.y, base.y), _mm256_mul_pd(base.x, base.x));
  const d4 ra = _mm256_div_pd(Splat(1.0), _mm256_sqrt_pd(axisLengthSq));
  const d4 ux = Store(_mm256_mul_pd(ra, _mm256_sub_pd(_mm256_setzero_pd(), base.y)), certainBase);
  const d4 uy = Store(_mm256_mul_pd(ra, base.x), certainBase);

  const d4 tux = _mm256_mul_pd(t, ux);
  const d4 tuy = _mm256_mul_pd(t, uy);
  Rotation m;
  m.m00 = Store(_mm256_add_pd(_mm256_mul_pd(tux, ux), cs), certainBase);
  m.m01 = Store(_mm256_mul_pd(tux, uy), certainBase);
  m.m11 = Store(_mm256_add_pd(_mm256_mul_pd(tuy, uy), cs), certainBase);
  m.m02 = ToSingle(_mm256_mul_pd(uy, s));
  m.m21 = ToSingle(_mm256_mul_pd(ux, s));
  m.m22 = cs;

  const d4 one = Splat(1.0), zero = _mm256_setzero_pd();
  m.m00 = _mm256_blendv_pd(m.m00, one, upright);
  m.m11 = _mm256_blendv_pd(m.m11, one, upright);
  m.m22 = _mm256_blendv_pd(m.m22, one, upright);
  m.m01 = _mm256_blendv_pd(m.m01, zero, upright);
  m.m02 = _mm256_blendv_pd(m.m02, zero, upright);
  m.m21 = _mm256_blendv_pd(m.m21, zero, upright);
  certain = _mm_and_ps(certain, _mm_or_ps(certainBase, _mm_castsi128_ps(upright32)));
  return m;
}

// Turns map two's four normals; returns the pixels. certain drops the lanes
// whose channels are not proven.
inline __m128i Apply(const Rotation& m, __m128i p2, __m128& certain) {
  __m128i r2, g2, b2;
  Channels(p2, r2, g2, b2);
  const Normal detail = Normalized(r2, g2, b2, certain);
  const d4 zero = _mm256_setzero_pd();
  const d4 m10 = m.m01;
  const d4 m20 = _mm256_sub_pd(zero, m.m02);
  const d4 m12 = _mm256_sub_pd(zero, m.m21);
  const __m128i offset = _mm_set1_epi32(127);
  // Row vector (detail, 0) times the matrix.
  const __m128i red = ChannelOfSum(_mm256_mul_pd(detail.x, m.m00), _mm256_mul_pd(detail.y, m10),
                                   _mm256_mul_pd(detail.z, m20), offset, certain);
  const __m128i green = ChannelOfSum(_mm256_mul_pd(detail.x, m.m01), _mm256_mul_pd(detail.y, m.m11),
                                     _mm256_mul_pd(detail.z, m.m21), offset, certain);
  const __m128i blue = ChannelOfSum(_mm256_mul_pd(detail.x, m.m02), _mm256_mul_pd(detail.y, m12),
                                    _mm256_mul_pd(detail.z, m.m22), _mm_setzero_si128(), certain);
  return Pixel(red, green, blue);
}

// Real maps repeat their colours, and map one's rotation is the costly part:
// proven rotations are kept by colour in a direct-mapped table.
using CacheEntry = CombineCacheEntry;

inline d4 Gather(const CacheEntry* const e[4], int field) {
  return _mm256_cvtps_pd(_mm_set_ps(e[3]->m[field], e[2]->m[field], e[1]->m[field], e[0]->m[field]));
}

// Computes the rotations of four colours and enters the proven ones.
// Out of line: the hot loop stays small.
[[gnu::noinline]] Rotation EnterRotations(__m128i colours, CacheEntry* cache, __m128& certain) {
  __m128 proven = _mm_castsi128_ps(_mm_set1_epi32(-1));
  const Rotation m = RotationOf(colours, proven);
  certain = _mm_and_ps(certain, proven);
  const int provenMask = _mm_movemask_ps(proven);
  alignas(16) std::uint32_t keys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(keys), _mm_and_si128(colours, _mm_set1_epi32(0xFFFFFF)));
  alignas(32) double fields[6][4];
  _mm256_store_pd(fields[0], m.m00);
  _mm256_store_pd(fields[1], m.m01);
  _mm256_store_pd(fields[2], m.m11);
  _mm256_store_pd(fields[3], m.m02);
  _mm256_store_pd(fields[4], m.m21);
  _mm256_store_pd(fields[5], m.m22);
  for (int i = 0; i < 4; ++i) {
    if (!((provenMask >> i) & 1)) continue;
    CacheEntry& e = cache[CombineCacheSlot(keys[i])];
    e.key = keys[i];
    for (int f = 0; f < 6; ++f) e.m[f] = float(fields[f][i]);
  }
  return m;
}

inline Rotation CachedRotation(__m128i p1, CacheEntry* cache, __m128& certain) {
  alignas(16) std::uint32_t keys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(keys), _mm_and_si128(p1, _mm_set1_epi32(0xFFFFFF)));
  const CacheEntry* entries[4];
  bool hit = true;
  for (int i = 0; i < 4; ++i) {
    entries[i] = &cache[CombineCacheSlot(keys[i])];
    hit = hit && entries[i]->key == keys[i];
  }
  if (hit)
    return Rotation{Gather(entries, 0), Gather(entries, 1), Gather(entries, 2),
                    Gather(entries, 3), Gather(entries, 4), Gather(entries, 5)};
  return EnterRotations(p1, cache, certain);
}

// Enters the rotations of the colours of map one's block that the table
// lacks, four at a time, so that a miss costs one lane rather than a whole
// vector; the scan also brings the block's entries into the cache before they
// are used. A colour met twice before it is entered is computed twice, which
// costs time, never correctness.
void FillTable(const std::uint32_t* map1, std::int64_t count, CacheEntry* cache) {
  alignas(16) std::uint32_t missing[8];
  int pending = 0;
  const int* table = reinterpret_cast<const int*>(cache);
  for (std::int64_t i = 0; i < count; i += 4) {
    const __m128i keys =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map1 + i)), _mm_set1_epi32(0xFFFFFF));
    const __m128i slots =
        _mm_srli_epi32(_mm_mullo_epi32(keys, _mm_set1_epi32(int(kCombineCacheHash))), kCombineCacheShift);
    // Entry k's key is int k * 8 of the table.
    const __m128i found = _mm_i32gather_epi32(table, _mm_slli_epi32(slots, 3), 4);
    const int miss = 0xF & ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(found, keys)));
    if (!miss) continue;
    alignas(16) std::uint32_t colours[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(colours), keys);
    for (int k = 0; k < 4; ++k)
      if ((miss >> k) & 1) missing[pending++] = colours[k];
    if (pending >= 4) {
      __m128 ignored = _mm_castsi128_ps(_mm_set1_epi32(-1));
      EnterRotations(_mm_load_si128(reinterpret_cast<const __m128i*>(missing)), cache, ignored);
      pending -= 4;
      _mm_store_si128(reinterpret_cast<__m128i*>(missing), _mm_load_si128(reinterpret_cast<const __m128i*>(missing + 4)));
    }
  }
  if (pending > 0) {
    // The spare lanes repeat a missing colour.
    for (int k = pending; k < 4; ++k) missing[k] = missing[0];
    __m128 ignored = _mm_castsi128_ps(_mm_set1_epi32(-1));
    EnterRotations(_mm_load_si128(reinterpret_cast<const __m128i*>(missing)), cache, ignored);
  }
}

// Whether all four pixels are straight up: red and green 127, blue above 0.
inline bool AllUpright(__m128i p) {
  const __m128i straight = _mm_cmpeq_epi32(_mm_and_si128(p, _mm_set1_epi32(0xFFFF00)), _mm_set1_epi32(0x7F7F00));
  const __m128i nullBlue = _mm_cmpeq_epi32(_mm_and_si128(p, _mm_set1_epi32(0xFF)), _mm_setzero_si128());
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(nullBlue, straight))) == 0xF;
}

inline __m128i CombineFour(__m128i p1, __m128i p2, CacheEntry* cache, int& certainMask) {
  __m128 certain = _mm_castsi128_ps(_mm_set1_epi32(-1));
  const Rotation m = CachedRotation(p1, cache, certain);
  const __m128i pixels = Apply(m, p2, certain);
  certainMask = _mm_movemask_ps(certain);
  return pixels;
}

// The four-lane vector and its operations, for the straight-up re-encoding FastCombineLanes.h holds.
struct FourLanes {
  using Ints = __m128i;
  using Mask = int;  // a bit a lane
  using Normal = ::Normal;

  static Ints Splat(std::uint32_t v) { return _mm_set1_epi32(int(v)); }
  static void Channels(Ints p, Ints& x, Ints& y, Ints& z) { ::Channels(p, x, y, z); }
  static Normal NormalizedDetail(Ints x, Ints y, Ints z, Mask& certain) {
    __m128 lanes = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const Normal n = Normalized(x, y, z, lanes);
    certain &= _mm_movemask_ps(lanes);
    return n;
  }
  static __m128 Narrow(d4 v) { return _mm256_cvtpd_ps(v); }
  static Ints Channel(__m128 single, Ints offset) { return ::Channel(single, offset); }
  static Ints ClampByte(Ints v) { return ::ClampByte(v); }
  static Ints Pixel(Ints red, Ints green, Ints blue) { return ::Pixel(red, green, blue); }
};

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
                     std::int64_t count, void* cacheMemory) {
  CacheEntry* cache = static_cast<CacheEntry*>(cacheMemory);
  const std::int64_t whole = count / 4 * 4;
  for (std::int64_t start = 0; start < whole; start += kBlock) {
    const std::int64_t end = whole - start < kBlock ? whole : start + kBlock;
    FillTable(map1 + start, end - start, cache);
    // The next block's entries are asked for while this block is worked on,
    // a vector's worth at a time, so that few requests are in flight at once.
    const std::int64_t ahead = whole - end < kBlock ? whole - end : kBlock;
    for (std::int64_t i = start; i < end; i += 4) {
      if (i - start < ahead)
        for (int k = 0; k < 4; ++k)
          _mm_prefetch(reinterpret_cast<const char*>(cache + CombineCacheSlot(map1[i + kBlock + k] & 0xFFFFFF)),
                       _MM_HINT_T0);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map1 + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map2 + i));
      int certainMask = 0xF;
      __m128i pixels;
      // Most of a real map one is straight up, and much of map two too, which
      // stays straight up.
      if (AllUpright(a))
        pixels = AllUpright(b) ? _mm_set1_epi32(int(kUprightPixel)) : Reencoded<FourLanes>(b, certainMask);
      else
        pixels = CombineFour(a, b, cache, certainMask);
      if (certainMask == 0xF)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pixels);
      else
        Finish(map1 + i, map2 + i, out + i, pixels, certainMask, 4);
    }
  }
  const std::int64_t i = whole;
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
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(b)), cache, certainMask);
    Finish(map1 + i, map2 + i, out + i, pixels, certainMask, rest);
  }
}
