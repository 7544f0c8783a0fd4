#pragma once
// The fast path of the map operations. It gives exactly the pixels, counts and
// failures of the reference path: wherever its double-precision arithmetic
// cannot prove which single a stored value rounds to, it asks the reference.
#include <cstdint>
#include <vector>

#include "normalmath/NormalMaps.h"
#include "platform/Bitmap32.h"

// The fast path runs FastestCombineKernel() whatever the switch.
TColor32 CombineNormalColorsFast(TColor32 color1, TColor32 color2, const TCombineSettings& settings = {});

// Combines count pixel pairs in order with the kernel named, which the
// processor must run (CombineKernelAvailable). A null pixel throws EZeroDivide
// from the reference, after every pixel before it has been written.
// settings: the maps' and the result's options (alpha aside).
void CombineSpanWith(TCombineKernel kernel, const TColor32* map1, const TColor32* map2, TColor32* out,
                     std::int64_t count, const TCombineSettings& settings = {});
// The same with FastestCombineKernel().
void CombineSpanFast(const TColor32* map1, const TColor32* map2, TColor32* out, std::int64_t count,
                     const TCombineSettings& settings = {});

// How often the fast combine has asked the reference since the last reset, in
// every thread: for a map-one colour's rotation that its proof could not pin
// down (once per colour and table), and for a whole pixel whose channels it
// could not prove. For tests and the benchmark.
struct TCombineReferenceCalls {
  std::int64_t Rotations = 0;
  std::int64_t Pixels = 0;
};
TCombineReferenceCalls CombineReferenceCalls();
void ResetCombineReferenceCalls();

// Frees the tables of map one's rotations that combines keep for the next
// one, so that the next combine starts with none (for measuring).
void DropCombineTables();

// threads = 0 uses every core; tests pass other counts to exercise the split.
void CombineMapsFast(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, int threads = 0,
                     const TCombineSettings& settings = {});

// Fills rows firstRow..endRow-1 of a result already prepared for combining,
// splitting them over the cores. The failure rule holds within these rows: on
// a null pixel, the pixels after it in these rows are left zero, as freshly sized.
void CombineRowsFast(const TBitmap32& map1, const TBitmap32& map2, TBitmap32& result, int firstRow,
                     int endRow, int threads = 0, const TCombineSettings& settings = {});

// The repair in visiting order, its rows shared by up to `threads` workers
// (0: every core), each row kept behind the one above it; no working raster.
// Marks the pixels it rewrites in rewritten when that is not null (see FixBadPixels).
std::int32_t FixBadPixelsFast(TBitmap32& map, float cutoff, int threads = 0,
                              std::vector<std::uint8_t>* rewritten = nullptr);

// The repair's proven double-precision steps on their own, for checking them
// against the reference: a pixel's direction re-encoded at unit length
// (Vec3ToPixel of NormalizedVec3), and the stored angle in degrees for a
// stored cosine.
TColor32 UnitPixelFast(TColor32 p);
float StoredAngleFast(float cosine);
