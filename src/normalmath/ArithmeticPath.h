#pragma once
// Which arithmetic the map operations run: the one place that decides.

// The combine's kernels: the reference arithmetic a pixel at a time, or the
// proven double-precision vector kernel four lanes wide, on x86-64's baseline
// (SSE2, which every x86-64 processor has) or on AVX2 with FMA (which the
// vector sine, cosine and arc tangent use inside), or eight lanes wide
// (AVX-512 F, DQ and VL as well).
enum class TCombineKernel { Reference, Sse2, Avx2, Avx512 };

// Whether the map operations take the fast path: every core, proven double
// precision and the fastest kernel this processor runs, each result exactly
// the reference's. False until InitializeArithmeticPath has run; never
// changes afterwards.
bool UseFastVectorPath();
// Decides UseFastVectorPath once, at start-up (later calls do nothing): the
// fast path, unless the environment variable QUORVEL_REFERENCE_MATH is 1.
void InitializeArithmeticPath();

// Whether this processor runs a kernel; the reference runs everywhere.
bool CombineKernelAvailable(TCombineKernel kernel);
// The fastest kernel this processor runs, whatever the switch.
TCombineKernel FastestCombineKernel();
// The kernel that combining runs: the fastest one on the fast path, else the reference.
TCombineKernel CombineKernel();
