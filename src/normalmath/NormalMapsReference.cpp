// The exact reference arithmetic of the map operations, and the checks every
// path shares. It calls nothing of the faster paths, which call it: for the
// pixels they cannot prove, and to check them against it.
#include "normalmath/NormalMapsReference.h"

#include <algorithm>

#include "normalmath/FastCombineKernel.h"
#include "normalmath/NormalMaps.h"
#include "normalmath/VectorGeometry.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Rounding.h"

namespace {

// The rotation that carries straight up onto map one's unit normal base, as a
// matrix for a row vector; false when base is straight up and nothing turns.
bool RotationOnto(const TVec3& base, TMat4& m) {
  const TVec3 axis = CrossVec3(UnitZ, base);
  if (SameVec3(axis, ZeroVec3)) return false;
  const float c = ToSingle(CosBetween(UnitZ, base));
  const float alpha = ToSingle(ArcCosine(c));
  // The matrix product takes a row vector, which turns the other way round;
  // the negated angle makes it carry straight up onto base.
  m = AxisAngleMatrix(axis, -alpha);
  return true;
}

// A map's decoded normal under its options, before the normalisation. A zero
// component is +0, as it is without options: the flip is 0 - y and a zero
// product becomes +0, so that a flat pixel stays straight up (a -0 would give
// a null rotation axis that is not bit-equal to the null vector).
TVec3 DecodedNormal(TColor32 p, bool greenDown, float strength) {
  TVec3 v = PixelToVec3(p);
  if (greenDown) v.y = ToSingle(0.0L - static_cast<long double>(v.y));
  if (strength != 1.0f) {
    v.x = ToSingle(static_cast<long double>(v.x) * static_cast<long double>(strength)) + 0.0f;
    v.y = ToSingle(static_cast<long double>(v.y) * static_cast<long double>(strength)) + 0.0f;
  }
  return v;
}

TColor32 Combine(TColor32 color1, TColor32 color2, const TCombineSettings& settings) {
  TVec3 base = DecodedNormal(color1, settings.GreenDown1, settings.Strength1);
  NormalizeVec3(base);
  TVec3 detail = DecodedNormal(color2, settings.GreenDown2, settings.Strength2);
  NormalizeVec3(detail);
  TVec4 v = MakeVec4(detail, 0.0f);
  TMat4 m;
  TVec3 r;
  if (!RotationOnto(base, m)) {
    // Map one is straight up: nothing to turn.
    r = detail;
  } else {
    // RotateVec4's product, with the matrix the rotation of map one's colour.
    v = MulVec4Mat4(v, m);
    r = CopyVec3(TVec3{v.x, v.y, v.z});
  }
  if (settings.GreenDownResult) r.y = -r.y;
  return Vec3ToPixel(r);
}

bool Rotation(TColor32 color1, bool greenDown, float strength, float rotation[6]) {
  if (IsNullPixelAt(color1, strength)) return false;  // the null pixel fails per pixel
  TVec3 base = DecodedNormal(color1, greenDown, strength);
  NormalizeVec3(base);
  TMat4 m;
  if (!RotationOnto(base, m)) {
    // Straight up: the identity turns the detail into itself exactly.
    const float identity[6] = {1, 0, 1, 0, 0, 1};
    std::copy(identity, identity + 6, rotation);
    return true;
  }
  // The axis has no z, so the terms holding it vanish and the matrix is
  // determined by six of its elements; a matrix that is not of that form
  // stays with the whole reference.
  const auto& e = m.m;
  if (!(e[1][0] == e[0][1] && e[2][0] == -e[0][2] && e[1][2] == -e[2][1])) return false;
  const float six[6] = {e[0][0], e[0][1], e[1][1], e[0][2], e[2][1], e[2][2]};
  std::copy(six, six + 6, rotation);
  return true;
}

TCombineSettings SettingsOf(const TKernelOptions& options) {
  TCombineSettings settings;
  settings.GreenDown1 = options.GreenDown1;
  settings.GreenDown2 = options.GreenDown2;
  settings.GreenDownResult = options.GreenDownResult;
  settings.Strength1 = options.Strength1;
  settings.Strength2 = options.Strength2;
  return settings;
}

}  // namespace

TColor32 CombineNormalColorsReference(TColor32 color1, TColor32 color2) {
  return Combine(color1, color2, TCombineSettings{});
}

TColor32 CombineNormalColorsReference(TColor32 color1, TColor32 color2, const TCombineSettings& settings) {
  return Combine(color1, color2, settings);
}

std::uint32_t CombineNormalColorsReferenceWith(std::uint32_t color1, std::uint32_t color2,
                                               const TKernelOptions& options) {
  return Combine(color1, color2, SettingsOf(options));
}

bool CombineRotationReference(TColor32 color1, float rotation[6]) {
  return Rotation(color1, false, 1.0f, rotation);
}

bool CombineRotationReference(TColor32 color1, float rotation[6], const TKernelOptions& options) {
  return Rotation(color1, options.GreenDown1, options.Strength1, rotation);
}

void CheckCombinable(const TBitmap32& map1, const TBitmap32& map2) {
  if (map1.PixelCount() <= 0)
    throw Exception("maps can not be combined because Map one is not present.");
  if (map2.PixelCount() <= 0)
    throw Exception("maps can not be combined because Map two is not present.");
  if (map1.Width() != map2.Width() || map1.Height() != map2.Height())
    throw Exception("Maps can not be merged because both maps must have the same size and color depth.");
}

void PrepareCombineResult(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result) {
  CheckCombinable(map1, map2);
  // The result is emptied at once: painting its old pixels black first, which
  // nothing could see before they are dropped, would cost a pass over a map.
  result.SetSize(0, 0);
  // Lets a view that shows the result repaint it empty before the long fill.
  ProcessPendingMessages();
  result.SetSize(map1.Width(), map1.Height());
}

void CombineRowsReference(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result,
                          int firstRow, int endRow, const TCombineSettings& settings) {
  const int width = result.Width();
  for (int y = firstRow; y < endRow; ++y) {
    const TColor32* row1 = map1.ScanLine(y);
    const TColor32* row2 = map2.ScanLine(y);
    TColor32* out = result.ScanLine(y);
    for (int x = 0; x < width; ++x) out[x] = Combine(row1[x], row2[x], settings);
  }
}

void CombineMapsReference(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result,
                          const TCombineSettings& settings) {
  PrepareCombineResult(map1, map2, result);
  CombineRowsReference(map1, map2, result, 0, result.Height(), settings);
}

namespace {

enum Slot { Up, Down, Right, Left, SlotCount };

// The angle in degrees between two normals, each step stored as a single.
float AngleBetween(const TVec3& a, const TVec3& b) {
  const float cosine = ToSingle(CosBetween(a, b));
  const float radians = ToSingle(ArcCosine(cosine));
  return ToSingle(RadiansToDegrees(radians));
}

}  // namespace

bool JudgePixelReference(const TBitmap32& map, int x, int y, float cutoff, TColor32& replacement) {
  const int width = map.Width();
  const int height = map.Height();
  const TVec3 v = PixelToVec3(map.Pixel(x, y));

  TVec3 vec[SlotCount] = {ZeroVec3, ZeroVec3, ZeroVec3, ZeroVec3};
  float angle[SlotCount] = {0, 0, 0, 0};
  auto measure = [&](Slot slot, int nx, int ny) {
    vec[slot] = PixelToVec3(map.Pixel(nx, ny));
    angle[slot] = AngleBetween(v, vec[slot]);
  };
  if (y > 0) measure(Up, x, y - 1);
  if (y < height - 1) measure(Down, x, y + 1);
  if (x < width - 1) measure(Right, x + 1, y);
  if (x > 0) measure(Left, x - 1, y);

  // A present neighbour never holds the null vector (its angle would have
  // failed), so a null slot is an absent one: it takes its opposite's values.
  auto fill = [&](Slot slot, Slot from) {
    if (SameVec3(vec[slot], ZeroVec3)) {
      vec[slot] = vec[from];
      angle[slot] = angle[from];
    }
  };
  fill(Up, Down);
  fill(Down, Up);
  fill(Right, Left);
  fill(Left, Right);

  // On a map one pixel tall or wide a pair of opposite slots has no member and
  // so no angle: it stays out of the choice. Ties keep the earlier slot.
  const bool vertical = height > 1;
  const bool horizontal = width > 1;
  int chosen = -1;
  for (Slot slot : {Up, Right, Down, Left}) {
    const bool inPlay = (slot == Up || slot == Down) ? vertical : horizontal;
    if (inPlay && (chosen < 0 || angle[slot] < angle[chosen])) chosen = slot;
  }
  if (chosen < 0 || !(angle[chosen] > cutoff)) return false;

  // The neighbour's direction at unit length, not a copy of its pixel.
  replacement = Vec3ToPixel(NormalizedVec3(vec[chosen]));
  return true;
}

std::int32_t FixBadPixelsReference(TBitmap32& map, float cutoff) {
  return FixBadPixelsReference(map, cutoff, nullptr);
}

std::int32_t FixBadPixelsReference(TBitmap32& map, float cutoff, std::vector<std::uint8_t>* rewritten) {
  std::int32_t count = 0;
  const int width = map.Width();
  const int height = map.Height();
  if (rewritten) rewritten->assign(std::size_t(map.PixelCount() > 0 ? map.PixelCount() : 0), 0);
  // In place: a rewritten pixel is what its right and lower neighbours see.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      TColor32 replacement;
      if (JudgePixelReference(map, x, y, cutoff, replacement)) {
        map.SetPixel(x, y, replacement);
        ++count;
        if (rewritten) (*rewritten)[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 1;
      }
    }
  return count;
}
