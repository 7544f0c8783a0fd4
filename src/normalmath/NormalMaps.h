#pragma once
// The map operations: combining two normal maps and repairing bad pixels.
#include <cstdint>

#include "platform/Bitmap32.h"

// Turns color2's normal by the rotation that carries straight up onto color1's normal.
TColor32 CombineNormalColors(TColor32 color1, TColor32 color2);

// Fills result (distinct from both maps) with the combined map.
void CombineMaps(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result);

// Rewrites, in place, pixels whose direction differs from all four edge
// neighbours by more than cutoff degrees; returns how many it rewrote.
std::int32_t FixBadPixels(TBitmap32& map, float cutoff);
