#pragma once
// What the two vector kernels of the combine share: the margins that decide
// when a lane is proven, the block, the loop over a span with its shortcut for
// straight-up pixels, and the fall-back to the reference.
//
// Included only by the kernel units, each compiled for its own instruction
// set. Every name here has internal linkage (an unnamed namespace), so each
// unit gets its own copy, built with its own instructions: no unit can link
// the code of another.
//
// Why a proven lane is exact: every value the reference stores as a single is
// computed in double from the same single inputs. Double is less precise than
// the reference's extended arithmetic, but both lie within a tiny distance of
// the true value; when the whole interval of that size around our value rounds
// to one single, the reference's value rounds to that single too (rounding is
// monotone). Otherwise the lane is marked uncertain and the pixel comes from
// the reference. Products of two singles and 1 - cos are exact in double and
// need no check. A rotated component is judged by its channel byte, the steps
// from the component to the byte being monotone too.
#include <cstdint>

#include "normalmath/FastCombineCache.h"

// Declared here rather than through the reference header, which would pull
// library templates into the kernel units.
std::uint32_t CombineNormalColorsReference(std::uint32_t color1, std::uint32_t color2);

namespace {

// The reference's extended results and our double ones each lie within a few
// units of 2^-52 of the true value (sleef's functions within one unit), far
// inside these margins; the margins only decide how often the reference is asked.
//
// A stored single, relative to its size.
constexpr double kRelativeMargin = 0x1p-44;

// A rotated component ((p0 + p1) + p2), the terms being exact products, judged
// by its channel. Every step from the sum to the channel (rounding to single,
// scaling, rounding to an integer, offset, clamp) is monotone, so when both
// ends of the margin give one channel, the reference's sum, which lies between
// them, gives it too. The terms are products of a unit vector's components and
// a rotation's, so their sizes add up to less than 2, and each of the two
// additions errs by at most 2^-53 of that: our sum and the reference's lie
// within 2^-51 of the exact one, far inside the margin, however the sum cancels.
// Both ends of a NaN give the same integer: a NaN comes only from a null
// detail or an unproven rotation, whose lanes are dropped already.
constexpr double kSumMargin = 0x1p-45;

// Pixels in a block: its entries must still be in the first-level cache when
// the second pass reaches them.
constexpr std::int64_t kBlock = 256;

// Straight up, (127, 127, 255) and opaque: what a straight-up map one makes of
// a straight-up map two.
constexpr std::uint32_t kUprightPixel = 0xFF7F7FFFu;

// Where map one is straight up the reference turns nothing: the result is map
// two's direction re-encoded, straight from its stored singles.
template <class Lanes>
[[gnu::always_inline]] inline typename Lanes::Ints Reencoded(typename Lanes::Ints p2, typename Lanes::Mask& certain) {
  typename Lanes::Ints r2, g2, b2;
  Lanes::Channels(p2, r2, g2, b2);
  const typename Lanes::Normal detail = Lanes::NormalizedDetail(r2, g2, b2, certain);
  const typename Lanes::Ints offset = Lanes::Splat(127);
  return Lanes::Pixel(Lanes::ClampByte(Lanes::Channel(Lanes::Narrow(detail.x), offset)),
                      Lanes::ClampByte(Lanes::Channel(Lanes::Narrow(detail.y), offset)),
                      Lanes::ClampByte(Lanes::Channel(Lanes::Narrow(detail.z), Lanes::Splat(0))));
}

// Writes a vector's first `lanes` pixels in lane order, the unproven ones from
// the reference, so that a null pixel fails with every pixel before it written.
template <class Lanes>
inline void Finish(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, typename Lanes::Ints pixels,
                   typename Lanes::Mask certain, int lanes) {
  alignas(32) std::uint32_t fast[Lanes::kCount];
  Lanes::Store(fast, pixels);
  for (int i = 0; i < lanes; ++i)
    out[i] = (certain >> i) & 1 ? fast[i] : CombineNormalColorsReference(a[i], b[i]);
}

// out[i] = the combined pixel of map1[i] and map2[i], for i in 0..count-1, in
// order, Lanes::kCount at a time (see FastCombineKernel.h).
template <class Lanes>
[[gnu::always_inline]] inline void CombineSpanLanes(const std::uint32_t* map1, const std::uint32_t* map2,
                                                    std::uint32_t* out, std::int64_t count,
                                                    CombineCacheEntry* cache) {
  constexpr int kCount = Lanes::kCount;
  const std::int64_t whole = count / kCount * kCount;
  for (std::int64_t start = 0; start < whole; start += kBlock) {
    const std::int64_t end = whole - start < kBlock ? whole : start + kBlock;
    Lanes::FillTable(map1 + start, end - start, cache);
    // The next block's entries are asked for while this block is worked on,
    // a vector's worth at a time, so that few requests are in flight at once.
    const std::int64_t ahead = whole - end < kBlock ? whole - end : kBlock;
    for (std::int64_t i = start; i < end; i += kCount) {
      if (i - start < ahead) Lanes::Prefetch(map1 + i + kBlock, cache);
      const typename Lanes::Ints a = Lanes::Load(map1 + i), b = Lanes::Load(map2 + i);
      typename Lanes::Mask certain = Lanes::kAll;
      typename Lanes::Ints pixels;
      // Most of a real map one is straight up, and much of map two too, which
      // stays straight up.
      if (Lanes::AllUpright(a))
        pixels = Lanes::AllUpright(b) ? Lanes::Splat(kUprightPixel) : Reencoded<Lanes>(b, certain);
      else
        pixels = Lanes::Combine(a, b, cache, certain);
      if (certain == Lanes::kAll)
        Lanes::Store(out + i, pixels);
      else
        Finish<Lanes>(map1 + i, map2 + i, out + i, pixels, certain, kCount);
    }
  }
  const int rest = int(count - whole);
  if (rest > 0) {
    // The spare lanes repeat the last pair, so they cannot fail on their own.
    alignas(32) std::uint32_t a[kCount], b[kCount];
    for (int k = 0; k < kCount; ++k) {
      a[k] = map1[whole + (k < rest ? k : rest - 1)];
      b[k] = map2[whole + (k < rest ? k : rest - 1)];
    }
    typename Lanes::Mask certain = Lanes::kAll;
    const typename Lanes::Ints pixels = Lanes::Combine(Lanes::Load(a), Lanes::Load(b), cache, certain);
    Finish<Lanes>(map1 + whole, map2 + whole, out + whole, pixels, certain, rest);
  }
}

}  // namespace
