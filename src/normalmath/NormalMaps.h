#pragma once
// The map operations: combining two normal maps and repairing bad pixels.
#include <cstdint>
#include <vector>

#include "platform/Bitmap32.h"

// Turns color2's normal by the rotation that carries straight up onto color1's normal.
TColor32 CombineNormalColors(TColor32 color1, TColor32 color2);

// Fills result (distinct from both maps) with the combined map.
void CombineMaps(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result);

// Rewrites, in place, pixels whose direction differs from all four edge
// neighbours by more than cutoff degrees; returns how many it rewrote.
std::int32_t FixBadPixels(TBitmap32& map, float cutoff);

// The same repair on the calling thread alone, for a caller that keeps the
// other cores busy itself (the batch job repairs both maps at once).
std::int32_t FixBadPixelsOnThisThread(TBitmap32& map, float cutoff);

// The same repair, also telling which pixels it rewrote: when rewritten is not
// null it is resized to width x height and byte y * width + x is 1 for each
// pixel rewritten, 0 for the others. The ones always number the pixels
// rewritten, also when a failure stops the repair part-way.
std::int32_t FixBadPixels(TBitmap32& map, float cutoff, std::vector<std::uint8_t>* rewritten);
