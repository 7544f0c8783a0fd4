#include "normalmath/VectorGeometry.h"

#include <cmath>

#include "platform/Exceptions.h"
#include "platform/Rounding.h"

using ext = long double;

namespace {

// Every store of an extended value into a single goes through here, so an
// out-of-range value fails instead of becoming infinity.
inline float Store(ext value) {
  return ToSingle(value);
}

}  // namespace

TVec3 CopyVec3(const TVec3& v) {
  return v;
}

TVec4 MakeVec4(const TVec3& v, float w) {
  return TVec4{v.x, v.y, v.z, w};
}

TVec3 CrossVec3(const TVec3& a, const TVec3& b) {
  // Signed zeros matter: SameVec3 compares bits, and 0*(-y) - 0*x can be -0.
  return TVec3{Store(ext(a.y) * b.z - ext(a.z) * b.y),
               Store(ext(a.z) * b.x - ext(a.x) * b.z),
               Store(ext(a.x) * b.y - ext(a.y) * b.x)};
}

void NormalizeVec3(TVec3& v) {
  const ext s = ext(v.x) * v.x + ext(v.y) * v.y + ext(v.z) * v.z;
  const ext root = sqrtl(s);
  if (root == 0) throw EZeroDivide();
  const ext r = 1.0L / root;
  v.x = Store(r * v.x);
  v.y = Store(r * v.y);
  v.z = Store(r * v.z);
}

TVec3 NormalizedVec3(const TVec3& v) {
  TVec3 r = v;
  NormalizeVec3(r);
  return r;
}

long double CosBetween(const TVec3& a, const TVec3& b) {
  const ext dot = ext(a.x) * b.x + ext(a.y) * b.y + ext(a.z) * b.z;
  const ext la = ext(a.x) * a.x + ext(a.y) * a.y + ext(a.z) * a.z;
  const ext lb = ext(b.x) * b.x + ext(b.y) * b.y + ext(b.z) * b.z;
  // One root of the product, not the product of two roots: it rounds differently.
  const ext denominator = sqrtl(la * lb);
  if (denominator == 0) {
    if (dot == 0) throw EInvalidOp();
    throw EZeroDivide();
  }
  return dot / denominator;
}

void ScaleVec3(TVec3& v, float k) {
  v.x = Store(ext(v.x) * k);
  v.y = Store(ext(v.y) * k);
  v.z = Store(ext(v.z) * k);
}

bool SameVec3(const TVec3& a, const TVec3& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

void SinAndCos(float angle, float& s, float& c) {
  s = Store(sinl(angle));
  c = Store(cosl(angle));
}

TMat4 AxisAngleMatrix(const TVec3& axis, float angle) {
  float s, c;
  SinAndCos(angle, s, c);
  const float t = Store(1.0L - c);
  const TVec3 u = NormalizedVec3(axis);
  const ext ux = u.x, uy = u.y, uz = u.z;
  // Each element as written: the product chain from the left, the product after
  // the sign on its own. The factor order (t*uz*ux, t*uy*uz) changes the rounding.
  TMat4 m{};
  m.m[0][0] = Store(t * ux * ux + c);
  m.m[0][1] = Store(t * ux * uy - uz * s);
  m.m[0][2] = Store(t * uz * ux + uy * s);
  m.m[1][0] = Store(t * ux * uy + uz * s);
  m.m[1][1] = Store(t * uy * uy + c);
  m.m[1][2] = Store(t * uy * uz - ux * s);
  m.m[2][0] = Store(t * uz * ux - uy * s);
  m.m[2][1] = Store(t * uy * uz + ux * s);
  m.m[2][2] = Store(t * uz * uz + c);
  m.m[3][3] = 1.0f;
  return m;
}

TVec4 MulVec4Mat4(const TVec4& v, const TMat4& m) {
  float r[4];
  for (int j = 0; j < 4; ++j)
    r[j] = Store(ext(v.x) * m.m[0][j] + ext(v.y) * m.m[1][j] + ext(v.z) * m.m[2][j] +
                 ext(v.w) * m.m[3][j]);
  return TVec4{r[0], r[1], r[2], r[3]};
}

void RotateVec4(TVec4& v, const TVec3& axis, float angle) {
  v = MulVec4Mat4(v, AxisAngleMatrix(axis, angle));
}

long double RadiansToDegrees(float x) {
  return ext(x) * DegreesPerRadian;
}

long double ArcCosine(float x) {
  const ext e = x;
  const ext d = 1.0L - e * e;
  if (!(d >= 0)) throw EInvalidOp();
  return atan2l(sqrtl(d), e);
}

std::int32_t RoundHalfEven(float x) {
  // The process keeps the default rounding mode, round to nearest with ties to even.
  const float r = std::nearbyint(x);
  if (!(r >= -2147483648.0f && r < 2147483648.0f)) throw EInvalidOp();
  return std::int32_t(r);
}

TVec3 PixelToVec3(TColor32 p) {
  return TVec3{float(int(RedComponent(p)) - 127), float(int(GreenComponent(p)) - 127),
               float(BlueComponent(p))};
}

namespace {
// In 64 bits, so the offset cannot overflow before the clamp.
inline TColor32 ClampByte(std::int64_t v) {
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return TColor32(v);
}
}  // namespace

TColor32 Vec3ToPixel(const TVec3& v) {
  TVec3 q = v;
  ScaleVec3(q, 255.0f);
  const TColor32 r = ClampByte(std::int64_t(RoundHalfEven(q.x)) + 127);
  const TColor32 g = ClampByte(std::int64_t(RoundHalfEven(q.y)) + 127);
  const TColor32 b = ClampByte(RoundHalfEven(q.z));
  return 0xFF000000u + r * 0x10000u + g * 0x100u + b;
}
