#pragma once
// The map operations: combining two normal maps and repairing bad pixels.
// Each runs the arithmetic that ArithmeticPath.h chooses.
#include <cstdint>
#include <vector>

#include "normalmath/ArithmeticPath.h"
#include "platform/Bitmap32.h"
#include "platform/CombineSettings.h"

// Turns color2's normal by the rotation that carries straight up onto color1's normal.
// settings: each map's green convention and strength and the result's
// convention (see CombineSettings.h); the alpha is not the arithmetic's.
TColor32 CombineNormalColors(TColor32 color1, TColor32 color2, const TCombineSettings& settings = {});

// Fills result (distinct from both maps) with the combined map.
void CombineMaps(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result,
                 const TCombineSettings& settings = {});

// The checks of combining, in order: map one present, map two present, equal
// sizes. A plain Exception with the user's message.
void CheckCombinable(const TBitmap32& map1, const TBitmap32& map2);

// CombineNormalColors for count pixel pairs, in order, with CombineKernel().
// A null pixel throws EZeroDivide, after every pixel before it has been written.
void CombineSpan(const TColor32* map1, const TColor32* map2, TColor32* out, std::int64_t count,
                 const TCombineSettings& settings = {});

// Where the first null pixel (127, 127, 0, any alpha) is among count pixels
// from p, -1 if there is none; at memory speed.
std::int64_t FirstNullPixel(const TColor32* p, std::int64_t count);
// The same for a map decoded at a strength: at 0 every pixel of blue 0 decodes
// to the null normal (no other strength makes a non-zero component zero).
std::int64_t FirstNullPixel(const TColor32* p, std::int64_t count, float strength);
// Whether p decodes to the null normal at that strength.
inline bool IsNullPixelAt(TColor32 p, float strength) {
  return strength == 0 ? (p & 0xFFu) == 0 : (p & 0xFFFFFFu) == 0x7F7F00u;
}

// The result's alpha from a map's file: pixel i takes alpha[i]. Without a
// plane (null) the pixels keep the alpha 255 that combining gives them.
void SetResultAlpha(TColor32* pixels, const std::uint8_t* alpha, std::int64_t count);
void SetResultAlpha(TBitmap32& result, const std::vector<std::uint8_t>& alpha);

// How many workers the map operations share their work among: one a core.
int FastPathWorkers();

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
