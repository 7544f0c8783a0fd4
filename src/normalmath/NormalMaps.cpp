// The entry points: each hands its work to the path ArithmeticPath chooses,
// the fast one (FastMaps) or the reference (NormalMapsReference), and calls
// run one way from here: entry points, paths, kernels, reference.
#include "normalmath/NormalMaps.h"

#include "normalmath/FastMaps.h"
#include "normalmath/NormalMapsReference.h"

void CombineSpan(const TColor32* map1, const TColor32* map2, TColor32* out, std::int64_t count) {
  CombineSpanWith(CombineKernel(), map1, map2, out, count);
}

TColor32 CombineNormalColors(TColor32 color1, TColor32 color2) {
  if (UseFastVectorPath()) return CombineNormalColorsFast(color1, color2);
  return CombineNormalColorsReference(color1, color2);
}

void CombineMaps(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result) {
  if (UseFastVectorPath())
    CombineMapsFast(map1, map2, result);
  else
    CombineMapsReference(map1, map2, result);
}

std::int32_t FixBadPixels(TBitmap32& map, float cutoff) {
  if (UseFastVectorPath()) return FixBadPixelsFast(map, cutoff);
  return FixBadPixelsReference(map, cutoff);
}

std::int32_t FixBadPixelsOnThisThread(TBitmap32& map, float cutoff) {
  if (UseFastVectorPath()) return FixBadPixelsFast(map, cutoff, 1);
  return FixBadPixelsReference(map, cutoff);
}

std::int32_t FixBadPixels(TBitmap32& map, float cutoff, std::vector<std::uint8_t>* rewritten) {
  if (UseFastVectorPath()) return FixBadPixelsFast(map, cutoff, 0, rewritten);
  return FixBadPixelsReference(map, cutoff, rewritten);
}
