#pragma once
// The instruction sets beyond x86-64's baseline that the vector kernels are
// compiled for, each in a unit of its own. Such a kernel may only be called
// where the processor has its set: the one place that asks is here, and so is
// the one place that reads QUORVEL_MAX_ISA, which caps what the program uses
// so that one machine can run and measure every level.

// The levels the kernels are written for, lowest first. Baseline is x86-64
// with no AVX (SSE2 only); Avx2 adds AVX2 and FMA; Avx512 adds AVX-512 F, CD,
// DQ and VL.
enum class TIsaLevel { Baseline, Avx2, Avx512 };

struct TProcessorFeatures {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
  bool avx512cd = false;
  bool avx512dq = false;
  bool avx512vl = false;
  // The highest level all of whose sets are above.
  TIsaLevel Level = TIsaLevel::Baseline;
};

// What the program may use: the processor's features, asked on the first call
// and kept, cut down to QUORVEL_MAX_ISA (avx512, avx2 or baseline) when that is
// set. An unknown value is reported in one line on standard error and the
// detected level is used. Safe to call from any thread.
const TProcessorFeatures& ProcessorFeatures();
// What the processor has, whatever the cap.
const TProcessorFeatures& DetectedProcessorFeatures();
// The detected features cut down to level: what the program would use under
// QUORVEL_MAX_ISA=level. Tests and the benchmark run each level through it.
TProcessorFeatures FeaturesUpTo(TIsaLevel level);
// "baseline", "avx2", "avx512": the names QUORVEL_MAX_ISA takes.
const char* IsaLevelName(TIsaLevel level);
// Every level up to the processor's own (not the cap's), lowest first.
inline constexpr TIsaLevel AllIsaLevels[] = {TIsaLevel::Baseline, TIsaLevel::Avx2, TIsaLevel::Avx512};
