// The entry points: each hands its work to the path ArithmeticPath chooses,
// the fast one (FastMaps) or the reference (NormalMapsReference), and calls
// run one way from here: entry points, paths, kernels, reference.
#include "normalmath/NormalMaps.h"

#include "normalmath/FastMaps.h"
#include "normalmath/NormalMapsReference.h"

// The kernel that CombineKernel() returns picks the arithmetic here, without asking
// UseFastVectorPath; as in CombineSpanWith, a null pixel throws only after every pixel before it
// has been written.
void CombineSpan(const TColor32* map1, const TColor32* map2, TColor32* out, std::int64_t count,
                 const TCombineSettings& settings) {
  CombineSpanWith(CombineKernel(), map1, map2, out, count, settings);
}

TColor32 CombineNormalColors(TColor32 color1, TColor32 color2, const TCombineSettings& settings) {
  if (UseFastVectorPath()) return CombineNormalColorsFast(color1, color2, settings);
  return CombineNormalColorsReference(color1, color2, settings);
}

void CombineMaps(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, const TCombineSettings& settings) {
  if (UseFastVectorPath())
    CombineMapsFast(map1, map2, result, 0, settings);
  else
    CombineMapsReference(map1, map2, result, settings);
}

// The fast path gets threads 0, so the repair's rows are spread over every core.
std::int32_t FixBadPixels(TBitmap32& map, float cutoff) {
  if (UseFastVectorPath()) return FixBadPixelsFast(map, cutoff);
  return FixBadPixelsReference(map, cutoff);
}

// Only the fast path takes a worker count; passing 1 keeps its repair on the calling thread.
std::int32_t FixBadPixelsOnThisThread(TBitmap32& map, float cutoff) {
  if (UseFastVectorPath()) return FixBadPixelsFast(map, cutoff, 1);
  return FixBadPixelsReference(map, cutoff);
}

// rewritten may be null, in which case neither path marks pixels.
std::int32_t FixBadPixels(TBitmap32& map, float cutoff, std::vector<std::uint8_t>* rewritten) {
  if (UseFastVectorPath()) return FixBadPixelsFast(map, cutoff, 0, rewritten);
  return FixBadPixelsReference(map, cutoff, rewritten);
}

// Keeps each pixel's low 24 bits and puts the alpha byte on top: pixel 0x80112233 with alpha 0x40
// becomes 0x40112233.
void SetResultAlpha(TColor32* pixels, const std::uint8_t* alpha, std::int64_t count) {
  if (!alpha) return;
  for (std::int64_t i = 0; i < count; ++i) pixels[i] = (pixels[i] & 0xFFFFFFu) | (TColor32(alpha[i]) << 24);
}

// A vector whose length differs from the pixel count, an empty one included, leaves the result
// unchanged.
void SetResultAlpha(TBitmap32& result, const std::vector<std::uint8_t>& alpha) {
  if (alpha.size() != std::size_t(result.PixelCount())) return;
  SetResultAlpha(result.Bits(), alpha.data(), result.PixelCount());
}
