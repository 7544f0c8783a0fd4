#pragma once
// The map operations on deep rasters (16 bits a channel), in IEEE double
// precision with one written order of operations and no library
// trigonometry, so that every machine and every vector width gives the same
// bits. The README's "Deep maps" section writes the arithmetic down.
#include <cstdint>
#include <vector>

#include "platform/Bitmap64.h"
#include "platform/CombineSettings.h"

// What a deep combine is asked to do beyond the two maps: each map's green
// convention and strength and the result's green convention. The default is
// the plain combine.
struct TDeepCombineOptions {
  bool GreenDown1 = false;
  bool GreenDown2 = false;
  bool GreenDownResult = false;
  double Strength1 = 1.0;
  double Strength2 = 1.0;
};

// The options of the command line and the window on the deep path: the same
// green conventions; each strength, a single, taken as the double it is.
TDeepCombineOptions DeepCombineOptions(const TCombineSettings& settings);

// The vector kernels; the scalar one is the definition the others reproduce.
enum class TDeepKernel { Scalar, Sse2, Avx2, Avx512 };

// Whether this processor (under QUORVEL_MAX_ISA) runs a kernel.
bool DeepKernelAvailable(TDeepKernel kernel);
// The fastest kernel available.
TDeepKernel FastestDeepKernel();
// The kernel the deep operations run: the fastest, or the scalar one when the reference arithmetic
// is forced (QUORVEL_REFERENCE_MATH=1).
TDeepKernel DeepCombineKernel();

// One pixel pair: color2's normal turned by the rotation that carries
// straight up onto color1's normal. Alpha is 65535. EZeroDivide when either
// pixel decodes to the null vector.
TColor64 CombineDeepColors(TColor64 color1, TColor64 color2, const TDeepCombineOptions& options = {});

// count pixel pairs in order with the kernel named (which must be available).
// On a null pixel, EZeroDivide after every pixel before it has been written.
void CombineDeepSpanWith(TDeepKernel kernel, const TColor64* map1, const TColor64* map2, TColor64* out,
                         std::int64_t count, const TDeepCombineOptions& options = {});
void CombineDeepSpan(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                     const TDeepCombineOptions& options = {});

// The checks of the 8-bit combine, with its messages: map one present, map
// two present, equal sizes.
void CheckDeepCombinable(const TBitmap64& map1, const TBitmap64& map2);

// Fills result (distinct from both maps) with the combined map, rows shared
// over the cores (threads = 0: every core). On a null pixel, EZeroDivide: the
// pixels before it in visiting order are written and the rest are zero.
void CombineDeepMaps(const TBitmap64& map1, const TBitmap64& map2, TBitmap64& result,
                     const TDeepCombineOptions& options = {}, int threads = 0);

// The cosine of the cutoff angle that the deep repair compares with: 2 for a
// negative cutoff (every pixel is rewritten), -2 for 180 degrees or more or
// not a number (none is), else cos(cutoff degrees) rounded to a double by a
// fixed double-double evaluation (see the README).
double DeepCutoffCosine(float cutoffDegrees);

// The cosine between two deep pixels' decoded vectors, clamped to -1..1;
// EInvalidOp when either is the null vector.
double DeepPixelCosine(TColor64 p, TColor64 q);

// The repair on a deep map: a pixel whose vector's cosine with every edge
// neighbour's is below DeepCutoffCosine(cutoff) is rewritten with its
// closest neighbour's direction at unit length. Visiting order, ties and
// edge slots as in the 8-bit repair; EInvalidOp on a null pixel. Returns how
// many pixels it rewrote. When rewritten is not null it is resized to
// width x height and byte y * width + x is 1 for each pixel rewritten (also
// when a failure stops the repair part-way).
std::int32_t FixBadPixelsDeep(TBitmap64& map, float cutoff, std::vector<std::uint8_t>* rewritten = nullptr);
