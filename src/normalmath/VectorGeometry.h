#pragma once
// The single-precision vector library the normal-map arithmetic is written in.
//
// Every operation evaluates in x87 extended precision (long double) from single
// operands, in exactly the grouping written in its definition, and rounds to
// single only where a value is stored. The output pixels depend on each of
// these roundings, so none of them may be "simplified".
#include <bit>
#include <cstdint>
#include <limits>

#include "platform/Bitmap32.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "the reference arithmetic needs the 80-bit extended format");
static_assert(std::numeric_limits<float>::is_iec559);

struct TVec3 {
  float x, y, z;
};

struct TVec4 {
  float x, y, z, w;
};

// Row-major: m[i][j] is row i, column j.
struct TMat4 {
  float m[4][4];
};

inline constexpr TVec3 UnitZ{0.0f, 0.0f, 1.0f};
inline constexpr TVec3 ZeroVec3{0.0f, 0.0f, 0.0f};
// The single nearest to 180/pi, 57.295780181884765625.
inline constexpr float DegreesPerRadian = std::bit_cast<float>(std::uint32_t(0x42652EE1));

TVec3 CopyVec3(const TVec3& v);
TVec4 MakeVec4(const TVec3& v, float w);
TVec3 CrossVec3(const TVec3& a, const TVec3& b);
// EZeroDivide for the null vector: there is no guard on the squared length.
void NormalizeVec3(TVec3& v);
TVec3 NormalizedVec3(const TVec3& v);
// EInvalidOp when either vector is null (0/0).
long double CosBetween(const TVec3& a, const TVec3& b);
void ScaleVec3(TVec3& v, float k);
// Bit-for-bit equality: +0 and -0 differ.
bool SameVec3(const TVec3& a, const TVec3& b);
void SinAndCos(float angle, float& s, float& c);
TMat4 AxisAngleMatrix(const TVec3& axis, float angle);
// Row vector times matrix.
TVec4 MulVec4Mat4(const TVec4& v, const TMat4& m);
// v becomes MulVec4Mat4(v, AxisAngleMatrix(axis, angle)).
void RotateVec4(TVec4& v, const TVec3& axis, float angle);
long double RadiansToDegrees(float x);
// Radians in 0..pi; EInvalidOp when x lies outside -1..1.
long double ArcCosine(float x);
// Nearest integer, ties to even; EInvalidOp when the value has no 32-bit integer.
std::int32_t RoundHalfEven(float x);

// A pixel's normal, (R - 127, G - 127, B), not normalized; alpha is ignored.
TVec3 PixelToVec3(TColor32 p);
// Encodes a unit vector: channels RoundHalfEven(255 * c), plus 127 for red and
// green, clamped to 0..255; alpha 255.
TColor32 Vec3ToPixel(const TVec3& v);
