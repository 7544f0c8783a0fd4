#pragma once
// The combine four pixels at a time in double precision, its lanes proven as
// FastCombineLanes.h explains: written once for the two units that run it,
// the AVX2 one (a double vector in one register, FMA inside sleef's functions)
// and the baseline one (x86-64's SSE2, a double vector in two registers).
//
// Before including this, a unit defines in an unnamed namespace, for its own
// instruction set:
//   d4                four doubles, with + - * / lane by lane (IEEE, one rounding each)
//   Splat(double)     d4 of one value
//   Abs, Sqrt         lane by lane, Sqrt correctly rounded
//   Narrow(d4)        __m128 of the four singles nearest (round to nearest even)
//   Widen(__m128)     d4 of four singles (exact)
//   ToDouble(__m128i) d4 of four int32 (exact)
//   Select(mask, b, a) d4 taking b where the int32 lane of mask is all ones, else a
//   StoreTo(double*, d4)
//   Atan2(y, x), SinCos(v, s, c)  sleef's, within one unit in the last place
//   ClampByte(__m128i) int32 lanes clamped to 0..255
//   SlotsOf(__m128i keys)         CombineCacheSlot of each lane
//   KeysAt(const int* table, __m128i slots)  the key of each lane's slot
// Every value either unit computes is then the same (sleef's results aside,
// which the margins cover), so the proof is the same too.
//
// Included only by those units: every name has internal linkage. The hot
// functions are always inlined: with a vector in two registers GCC would
// otherwise call them, passing their vectors through memory.
#include <immintrin.h>

#include <cstdint>

#include "normalmath/FastCombineCache.h"
#include "normalmath/FastCombineLanes.h"

namespace {

// The single that an exact-enough value rounds to, as a double.
[[gnu::always_inline]] inline d4 ToSingle(d4 v) {
  return Widen(Narrow(v));
}

// The single the reference stores for a value we know to within margin.
[[gnu::always_inline]] inline d4 StoreWithin(d4 v, d4 margin, __m128& certain) {
  const __m128 lo = Narrow(v - margin);
  const __m128 hi = Narrow(v + margin);
  certain = _mm_and_ps(certain, _mm_cmpeq_ps(lo, hi));
  return ToSingle(v);
}

[[gnu::always_inline]] inline d4 Store(d4 v, __m128& certain) {
  return StoreWithin(v, Abs(v) * Splat(kRelativeMargin), certain);
}

// Vec3ToPixel's channel for a component stored as a single, before the clamp:
// 255 times it rounded to single (a single-precision multiply rounds the exact
// product once, as the reference does), rounded half even, offset.
[[gnu::always_inline]] inline __m128i Channel(__m128 single, __m128i offset) {
  return _mm_add_epi32(_mm_cvtps_epi32(_mm_mul_ps(single, _mm_set1_ps(255.0f))), offset);
}

// The channel of the component ((p0 + p1) + p2), the terms being exact
// products, proven when both ends of kSumMargin give one channel.
[[gnu::always_inline]] inline __m128i ChannelOfSum(d4 p0, d4 p1, d4 p2, __m128i offset, __m128& certain) {
  const d4 sum = (p0 + p1) + p2;
  const d4 margin = Splat(kSumMargin);
  const __m128i lo = Channel(Narrow(sum - margin), offset);
  const __m128i hi = Channel(Narrow(sum + margin), offset);
  certain = _mm_and_ps(certain, _mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi)));
  return ClampByte(lo);
}

struct Normal {
  d4 x, y, z;
};

// PixelToVec3 then NormalizeVec3: each component is (1/sqrt(s)) * component,
// stored as a single.
[[gnu::always_inline]] inline Normal NormalizedOf(d4 x, d4 y, d4 z, __m128& certain) {
  const d4 s = (x * x + y * y) + z * z;
  const d4 r = Splat(1.0) / Sqrt(s);
  return Normal{Store(r * x, certain), Store(r * y, certain), Store(r * z, certain)};
}

[[gnu::always_inline]] inline Normal Normalized(__m128i px, __m128i py, __m128i pz, __m128& certain) {
  return NormalizedOf(ToDouble(px), ToDouble(py), ToDouble(pz), certain);
}

// The same under a map's options (MapDecoding).
[[gnu::always_inline]] inline Normal NormalizedUnder(__m128i px, __m128i py, __m128i pz, const MapDecoding& o,
                                                     __m128& certain) {
  if (o.GreenDown) py = _mm_sub_epi32(_mm_setzero_si128(), py);
  d4 x, y;
  if (!o.Scaled) {
    x = ToDouble(px);
    y = ToDouble(py);
  } else {
    // The single nearest the product, as one single multiplication gives it:
    // a component and a strength are exact singles, and their product is
    // rounded once either way.
    const __m128 strength = _mm_set1_ps(float(o.Strength));
    x = Widen(_mm_mul_ps(_mm_cvtepi32_ps(px), strength));
    y = Widen(_mm_mul_ps(_mm_cvtepi32_ps(py), strength));
    // A zero product of a negative component is -0, which must be +0: only a
    // strength of 0, or one so small that the product underflows, makes one.
    if (o.Strength == 0 || o.Strength < 0x1p-60) {
      x = x + Splat(0.0);
      y = y + Splat(0.0);
    }
  }
  return NormalizedOf(x, y, ToDouble(pz), certain);
}

// Opaque pixels of the channel bytes.
[[gnu::always_inline]] inline __m128i Pixel(__m128i red, __m128i green, __m128i blue) {
  const __m128i pixel = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(red, 16), _mm_slli_epi32(green, 8)), blue);
  return _mm_or_si128(pixel, _mm_set1_epi32(int(0xFF000000u)));
}

[[gnu::always_inline]] inline void Channels(__m128i p, __m128i& x, __m128i& y, __m128i& z) {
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
// is not proven; a null pixel is never certain. With kOptions, map one is
// decoded under o.
template <bool kOptions = false>
[[gnu::always_inline]] inline Rotation RotationOf(__m128i p1, __m128& certain, const LaneOptions* o = nullptr) {
  __m128i r1, g1, b1;
  Channels(p1, r1, g1, b1);
  // Straight up (red and green 127): the rotation is skipped and the result is
  // the detail itself, which the identity matrix gives exactly. A strength
  // keeps a zero component zero and a non-zero one non-zero, except 0, which
  // makes every normal straight up.
  __m128i upright =
      _mm_and_si128(_mm_cmpeq_epi32(r1, _mm_setzero_si128()), _mm_cmpeq_epi32(g1, _mm_setzero_si128()));
  if constexpr (kOptions)
    if (o->One.Flat) upright = _mm_set1_epi32(-1);

  __m128 certainBase = _mm_castsi128_ps(_mm_set1_epi32(-1));
  // A null base fails here, straight up or not.
  Normal base;
  if constexpr (kOptions)
    base = NormalizedUnder(r1, g1, b1, o->One, certain);
  else
    base = Normalized(r1, g1, b1, certain);

  // CosBetween(UnitZ, base): base.z / sqrt(1 * |base|^2).
  const d4 lengthSq = (base.x * base.x + base.y * base.y) + base.z * base.z;
  const d4 c = Store(base.z / Sqrt(lengthSq), certainBase);
  // ArcCosine: atan2(sqrt(1 - c*c), c).
  const d4 sine = Sqrt(Splat(1.0) - c * c);
  const d4 alpha = Store(Atan2(sine, c), certainBase);
  // The matrix is built for -alpha.
  d4 sinNegated, cosNegated;
  SinCos(Splat(0.0) - alpha, sinNegated, cosNegated);
  const d4 s = Store(sinNegated, certainBase);
  const d4 cs = Store(cosNegated, certainBase);
  const d4 t = ToSingle(Splat(1.0) - cs);

  // The axis UnitZ x base is (-base.y, base.x, 0); every matrix term holding
  // its zero vanishes.
  const d4 axisLengthSq = base.y * base.y + base.x * base.x;
  const d4 ra = Splat(1.0) / Sqrt(axisLengthSq);
  const d4 ux = Store(ra * (Splat(0.0) - base.y), certainBase);
  const d4 uy = Store(ra * base.x, certainBase);

  const d4 tux = t * ux;
  const d4 tuy = t * uy;
  const d4 one = Splat(1.0), zero = Splat(0.0);
  Rotation m;
  m.m00 = Select(upright, one, Store(tux * ux + cs, certainBase));
  m.m01 = Select(upright, zero, Store(tux * uy, certainBase));
  m.m11 = Select(upright, one, Store(tuy * uy + cs, certainBase));
  m.m02 = Select(upright, zero, ToSingle(uy * s));
  m.m21 = Select(upright, zero, ToSingle(ux * s));
  m.m22 = Select(upright, one, cs);
  certain = _mm_and_ps(certain, _mm_or_ps(certainBase, _mm_castsi128_ps(upright)));
  return m;
}

// Turns map two's four normals; returns the pixels. certain drops the lanes
// whose channels are not proven. With kOptions, map two is decoded under o
// and the result's green is o's.
template <bool kOptions = false>
[[gnu::always_inline]] inline __m128i Apply(const Rotation& m, __m128i p2, __m128& certain,
                                            const LaneOptions* o = nullptr) {
  __m128i r2, g2, b2;
  Channels(p2, r2, g2, b2);
  Normal detail;
  if constexpr (kOptions)
    detail = NormalizedUnder(r2, g2, b2, o->Two, certain);
  else
    detail = Normalized(r2, g2, b2, certain);
  const d4 zero = Splat(0.0);
  const d4 m10 = m.m01;
  const d4 m20 = zero - m.m02;
  const d4 m12 = zero - m.m21;
  const __m128i offset = _mm_set1_epi32(127);
  // Row vector (detail, 0) times the matrix.
  const __m128i red = ChannelOfSum(detail.x * m.m00, detail.y * m10, detail.z * m20, offset, certain);
  __m128i green;
  if constexpr (kOptions) {
    if (o->GreenDownResult)
      green = ChannelOfSum(zero - detail.x * m.m01, zero - detail.y * m.m11, zero - detail.z * m.m21, offset, certain);
    else
      green = ChannelOfSum(detail.x * m.m01, detail.y * m.m11, detail.z * m.m21, offset, certain);
  } else {
    green = ChannelOfSum(detail.x * m.m01, detail.y * m.m11, detail.z * m.m21, offset, certain);
  }
  const __m128i blue = ChannelOfSum(detail.x * m.m02, detail.y * m12, detail.z * m.m22, _mm_setzero_si128(), certain);
  return Pixel(red, green, blue);
}

// Real maps repeat their colours, and map one's rotation is the costly part:
// proven rotations are kept by colour in a direct-mapped table.
using CacheEntry = CombineCacheEntry;

[[gnu::always_inline]] inline d4 Gather(const CacheEntry* const e[4], int field) {
  return Widen(_mm_set_ps(e[3]->m[field], e[2]->m[field], e[1]->m[field], e[0]->m[field]));
}

// Computes the rotations of four colours and enters them: the proven ones,
// and for a colour whose rotation the proof cannot pin down, the reference's,
// asked once for as long as the colour keeps its entry. A table entry is
// therefore always the reference's rotation, and its pixels go through the
// same proof in Apply as any other. Only null colours stay unproven.
// Out of line: the hot loop stays small.
template <bool kOptions = false>
[[gnu::noinline]] Rotation EnterRotations(__m128i colours, CacheEntry* cache, __m128& certain,
                                          const LaneOptions* o = nullptr) {
  __m128 proven = _mm_castsi128_ps(_mm_set1_epi32(-1));
  Rotation m = RotationOf<kOptions>(colours, proven, o);
  int provenMask = _mm_movemask_ps(proven);
  alignas(16) std::uint32_t keys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(keys), _mm_and_si128(colours, _mm_set1_epi32(0xFFFFFF)));
  alignas(16) float fields[6][4];
  _mm_store_ps(fields[0], Narrow(m.m00));
  _mm_store_ps(fields[1], Narrow(m.m01));
  _mm_store_ps(fields[2], Narrow(m.m11));
  _mm_store_ps(fields[3], Narrow(m.m02));
  _mm_store_ps(fields[4], Narrow(m.m21));
  _mm_store_ps(fields[5], Narrow(m.m22));
  bool fromReference = false;
  for (int i = 0; i < 4; ++i) {
    CacheEntry& e = cache[CombineCacheSlot(keys[i])];
    if ((provenMask >> i) & 1) {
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
    provenMask |= 1 << i;
    fromReference = true;
  }
  if (fromReference)
    m = Rotation{Widen(_mm_load_ps(fields[0])), Widen(_mm_load_ps(fields[1])), Widen(_mm_load_ps(fields[2])),
                 Widen(_mm_load_ps(fields[3])), Widen(_mm_load_ps(fields[4])), Widen(_mm_load_ps(fields[5]))};
  const __m128i bits = _mm_set_epi32(8, 4, 2, 1);
  certain = _mm_and_ps(certain, _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(provenMask), bits), bits)));
  return m;
}

template <bool kOptions = false>
[[gnu::always_inline]] inline Rotation CachedRotation(__m128i p1, CacheEntry* cache, __m128& certain,
                                                      const LaneOptions* o = nullptr) {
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
  return EnterRotations<kOptions>(p1, cache, certain, o);
}

// Enters the rotations of the colours of map one's block that the table
// lacks, four at a time, so that a miss costs one lane rather than a whole
// vector; the scan also brings the block's entries into the cache before they
// are used. A colour met twice before it is entered is computed twice, which
// costs time, never correctness.
template <bool kOptions = false>
void FillTable(const std::uint32_t* map1, std::int64_t count, CacheEntry* cache, const LaneOptions* o = nullptr) {
  alignas(16) std::uint32_t missing[8];
  int pending = 0;
  const int* table = reinterpret_cast<const int*>(cache);
  for (std::int64_t i = 0; i < count; i += 4) {
    const __m128i keys =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map1 + i)), _mm_set1_epi32(0xFFFFFF));
    const __m128i found = KeysAt(table, SlotsOf(keys));
    const int miss = 0xF & ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(found, keys)));
    if (!miss) continue;
    alignas(16) std::uint32_t colours[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(colours), keys);
    for (int k = 0; k < 4; ++k)
      if ((miss >> k) & 1) missing[pending++] = colours[k];
    if (pending >= 4) {
      __m128 ignored = _mm_castsi128_ps(_mm_set1_epi32(-1));
      EnterRotations<kOptions>(_mm_load_si128(reinterpret_cast<const __m128i*>(missing)), cache, ignored, o);
      pending -= 4;
      _mm_store_si128(reinterpret_cast<__m128i*>(missing), _mm_load_si128(reinterpret_cast<const __m128i*>(missing + 4)));
    }
  }
  if (pending > 0) {
    // The spare lanes repeat a missing colour.
    for (int k = pending; k < 4; ++k) missing[k] = missing[0];
    __m128 ignored = _mm_castsi128_ps(_mm_set1_epi32(-1));
    EnterRotations<kOptions>(_mm_load_si128(reinterpret_cast<const __m128i*>(missing)), cache, ignored, o);
  }
}

// Whether all four pixels are straight up: red and green 127, blue above 0.
[[gnu::always_inline]] inline bool AllUpright(__m128i p) {
  const __m128i straight = _mm_cmpeq_epi32(_mm_and_si128(p, _mm_set1_epi32(0xFFFF00)), _mm_set1_epi32(0x7F7F00));
  const __m128i nullBlue = _mm_cmpeq_epi32(_mm_and_si128(p, _mm_set1_epi32(0xFF)), _mm_setzero_si128());
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(nullBlue, straight))) == 0xF;
}

template <bool kOptions = false>
[[gnu::always_inline]] inline __m128i CombineFour(__m128i p1, __m128i p2, CacheEntry* cache, int& certainMask,
                                                  const LaneOptions* o = nullptr) {
  __m128 certain = _mm_castsi128_ps(_mm_set1_epi32(-1));
  const Rotation m = CachedRotation<kOptions>(p1, cache, certain, o);
  const __m128i pixels = Apply<kOptions>(m, p2, certain, o);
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
  static __m128 Narrow(d4 v) { return ::Narrow(v); }
  static Ints Channel(__m128 single, Ints offset) { return ::Channel(single, offset); }
  static Ints ClampByte(Ints v) { return ::ClampByte(v); }
  static Ints Pixel(Ints red, Ints green, Ints blue) { return ::Pixel(red, green, blue); }
};

// Where map one is straight up under the options too (red and green 127 stay
// +0 under the flip and every strength), the result is map two's direction,
// decoded under its options, re-encoded (its y negated for a green-down result).
[[gnu::always_inline]] inline __m128i ReencodedUnder(__m128i p2, int& certainMask, const LaneOptions* o) {
  __m128i r2, g2, b2;
  Channels(p2, r2, g2, b2);
  __m128 lanes = _mm_castsi128_ps(_mm_set1_epi32(-1));
  const Normal detail = NormalizedUnder(r2, g2, b2, o->Two, lanes);
  certainMask &= _mm_movemask_ps(lanes);
  const d4 y = o->GreenDownResult ? Splat(0.0) - detail.y : detail.y;
  const __m128i offset = _mm_set1_epi32(127);
  return Pixel(ClampByte(Channel(Narrow(detail.x), offset)), ClampByte(Channel(Narrow(y), offset)),
               ClampByte(Channel(Narrow(detail.z), _mm_setzero_si128())));
}

inline void Finish(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, __m128i pixels,
                   int certainMask, int lanes, const LaneOptions* o = nullptr) {
  alignas(16) std::uint32_t fast[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(fast), pixels);
  // In lane order, so that a null pixel fails with every pixel before it written.
  for (int i = 0; i < lanes; ++i) {
    if ((certainMask >> i) & 1)
      out[i] = fast[i];
    else if (o)
      out[i] = CombinePixelByReferenceWith(a[i], b[i], o->Kernel);
    else
      out[i] = CombinePixelByReference(a[i], b[i]);
  }
}

// The span loop: out[i] for i in 0..count-1, as FastCombineKernel.h describes.
// With kOptions, under o (map one's rotations in the table are o's).
template <bool kOptions = false>
inline void CombineSpanFourLanes(const std::uint32_t* map1, const std::uint32_t* map2, std::uint32_t* out,
                                 std::int64_t count, void* cacheMemory, const LaneOptions* o = nullptr) {
  CacheEntry* cache = static_cast<CacheEntry*>(cacheMemory);
  const std::int64_t whole = count / 4 * 4;
  for (std::int64_t start = 0; start < whole; start += kBlock) {
    const std::int64_t end = whole - start < kBlock ? whole : start + kBlock;
    FillTable<kOptions>(map1 + start, end - start, cache, o);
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
      // Straight up stays straight up under every option.
      if constexpr (kOptions) {
        if (AllUpright(a))
          pixels = AllUpright(b) ? _mm_set1_epi32(int(kUprightPixel)) : ReencodedUnder(b, certainMask, o);
        else
          pixels = CombineFour<true>(a, b, cache, certainMask, o);
      } else {
        if (AllUpright(a))
          pixels = AllUpright(b) ? _mm_set1_epi32(int(kUprightPixel)) : Reencoded<FourLanes>(b, certainMask);
        else
          pixels = CombineFour(a, b, cache, certainMask);
      }
      if (certainMask == 0xF)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pixels);
      else
        Finish(map1 + i, map2 + i, out + i, pixels, certainMask, 4, o);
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
    const __m128i pixels = CombineFour<kOptions>(_mm_load_si128(reinterpret_cast<const __m128i*>(a)),
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(b)), cache,
                                                 certainMask, o);
    Finish(map1 + i, map2 + i, out + i, pixels, certainMask, rest, o);
  }
}

}  // namespace
