#pragma once
// What the vector kernels of the combine share: the margins that decide when a
// lane is proven, the block, and the shortcut for straight-up pixels. The
// four-lane kernel (SSE2 and AVX2, FastCombineFourLanes.h) and the eight-lane
// one (AVX-512) each keep their own loop over a span: written once as a
// template, the loop made both about a tenth slower (GCC 12).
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
#include "normalmath/FastCombineKernel.h"

// The reference's answers for what a kernel cannot prove, counted (FastMaps.cpp):
// a whole pixel, and the six singles of a map-one colour's rotation as
// CombineRotationReference gives them (false: the colour's pixels go to the
// whole reference). Declared here rather than through the headers, which would
// pull library templates into the kernel units.
std::uint32_t CombinePixelByReference(std::uint32_t color1, std::uint32_t color2);
bool CombineRotationByReference(std::uint32_t color1, float rotation[6]);
// The same under the combine's options (map one's decoding, and the result's green).
std::uint32_t CombinePixelByReferenceWith(std::uint32_t color1, std::uint32_t color2, const TKernelOptions& options);
bool CombineRotationByReferenceWith(std::uint32_t color1, float rotation[6], const TKernelOptions& options);

namespace {

// A map's options as the lanes apply them to its decoded components, which
// are whole numbers: the flip negates the integer y (0 - y, so a 0 stays +0);
// the strength multiplies x and y exactly in double (eight bits times a
// single's 24), the product is rounded to single once, as the reference's
// exact extended product is, and adding +0 turns a -0 into +0. The
// normalisation then starts from singles: its squared length is no longer a
// whole number, and its three sums each err by at most 2^-53 relative (all
// terms are positive), the root and the quotient by a few more units of
// 2^-53: the normalised components stay within 2^-50 of the true ones, far
// inside kRelativeMargin. At strength 0 every normal is straight up, or null.
struct MapDecoding {
  bool GreenDown;
  bool Scaled;
  bool Flat;
  double Strength;
};

struct LaneOptions {
  MapDecoding One, Two;
  // The combined y is negated before it is encoded: the negated terms of its
  // sum give exactly the negated sum, and its channel's margin is symmetric.
  bool GreenDownResult;
  // The options as the reference takes them, for the lanes left to it.
  TKernelOptions Kernel;
};

[[maybe_unused]] inline MapDecoding DecodingOf(bool greenDown, float strength) {
  return MapDecoding{greenDown, strength != 1.0f, strength == 0.0f, double(strength)};
}

[[maybe_unused]] inline LaneOptions LaneOptionsOf(const TKernelOptions& o) {
  return LaneOptions{DecodingOf(o.GreenDown1, o.Strength1), DecodingOf(o.GreenDown2, o.Strength2),
                     o.GreenDownResult, o};
}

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

}  // namespace
