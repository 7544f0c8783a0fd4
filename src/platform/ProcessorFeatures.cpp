#include "platform/ProcessorFeatures.h"

namespace {

TProcessorFeatures Probe() {
  TProcessorFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512cd = __builtin_cpu_supports("avx512cd");
  f.avx512dq = __builtin_cpu_supports("avx512dq");
  f.avx512vl = __builtin_cpu_supports("avx512vl");
#endif
  return f;
}

}  // namespace

const TProcessorFeatures& ProcessorFeatures() {
  static const TProcessorFeatures features = Probe();
  return features;
}
