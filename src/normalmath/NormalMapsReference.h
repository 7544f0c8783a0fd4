#pragma once
// The exact reference implementation of the map operations, callable on its own
// so that a faster path can be checked against it and fall back on it.
// NormalMaps.h's public functions choose between the paths.
#include <cstdint>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/CombineSettings.h"

TColor32 CombineNormalColorsReference(TColor32 color1, TColor32 color2);
// With the maps' and the result's options (their alpha aside, which is not
// the arithmetic's).
TColor32 CombineNormalColorsReference(TColor32 color1, TColor32 color2, const TCombineSettings& settings);

// The rotation CombineNormalColorsReference turns map two's normal by for map
// one's colour color1, as six elements of its matrix m:
//   m[0][0], m[0][1], m[1][1], m[0][2], m[2][1], m[2][2]
// with m[1][0] = m[0][1], m[2][0] = -m[0][2] and m[1][2] = -m[2][1] (the
// identity for a straight-up colour). False for the null pixel, and for a
// matrix not of that form, which only the whole reference can apply.
bool CombineRotationReference(TColor32 color1, float rotation[6]);
// The same with map one decoded under the kernels' options.
struct TKernelOptions;
bool CombineRotationReference(TColor32 color1, float rotation[6], const TKernelOptions& options);

// The part of combining that every path shares: the checks (CheckCombinable: a
// plain Exception with the user's message; nothing changed on failure),
// emptying result, the one pass of pending window messages, and sizing result
// to map1.
void PrepareCombineResult(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result);

// Fills rows firstRow..endRow-1 of the prepared result, in visiting order. A null
// pixel stops it with EZeroDivide; the pixels before it stay written.
void CombineRowsReference(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result,
                          int firstRow, int endRow, const TCombineSettings& settings = {});

void CombineMapsReference(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result,
                          const TCombineSettings& settings = {});

// Judges pixel (x, y) against its four edge neighbours as map holds them now.
// True when it must be rewritten; replacement then holds its new pixel. Throws
// EInvalidOp when the pixel or a present neighbour is the null vector.
bool JudgePixelReference(const TBitmap32& map, int x, int y, float cutoff, TColor32& replacement);

std::int32_t FixBadPixelsReference(TBitmap32& map, float cutoff);
// Marks the pixels it rewrites in rewritten when that is not null (see FixBadPixels).
std::int32_t FixBadPixelsReference(TBitmap32& map, float cutoff, std::vector<std::uint8_t>* rewritten);
