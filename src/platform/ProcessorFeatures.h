#pragma once
// The instruction sets beyond x86-64's baseline that the vector kernels are
// compiled for, each in a unit of its own. Such a kernel may only be called
// where the processor has its set: the one place that asks is here.

struct TProcessorFeatures {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
  bool avx512cd = false;
  bool avx512dq = false;
  bool avx512vl = false;
};

// What this processor offers, asked on the first call and kept; safe to call
// from any thread.
const TProcessorFeatures& ProcessorFeatures();
