#pragma once
// The deep combine's kernels, one a unit, each built for its instruction set
// and only called where the processor has it (DeepMaps.cpp chooses).
#include <cstdint>

#include "platform/Bitmap64.h"

// The options as the kernels use them: green conventions as factors of +1 or
// -1 (multiplying by them is exact), strengths as doubles.
struct TDeepKernelOptions {
  double GreenSign1 = 1.0, GreenSign2 = 1.0, GreenSignResult = 1.0;
  double Strength1 = 1.0, Strength2 = 1.0;
};

// The definition, a pixel at a time; EZeroDivide on a null vector. Built
// for the baseline, so that every kernel unit may call it.
TColor64 CombineDeepScalar(TColor64 color1, TColor64 color2, const TDeepKernelOptions& options);

// Each combines count pixel pairs; false, with out undefined, when a pair
// holds a null vector (nothing is thrown then: the caller redoes the span
// with the definition, which fails at the right pixel).
bool CombineDeepSse2(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                     const TDeepKernelOptions& options);
bool CombineDeepAvx2(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                     const TDeepKernelOptions& options);
bool CombineDeepAvx512(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                       const TDeepKernelOptions& options);
