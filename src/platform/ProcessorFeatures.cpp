/*
 * Asks the processor once for its AVX2, FMA and AVX-512 features, derives the highest level whose
 * sets are all present, and caps that level by QUORVEL_MAX_ISA. Two function-local statics hold
 * the state: the raw probe, and the capped features built from it on the first call, so the
 * environment is read and any warning printed only once. Capped clears every flag above the cap
 * and recomputes Level, which keeps the flags and Level in agreement.
 */
#include "platform/ProcessorFeatures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

TIsaLevel LevelOf(const TProcessorFeatures& f) {
  // AVX-512 is counted only on top of both AVX2 and FMA.
  if (!(f.avx2 && f.fma)) return TIsaLevel::Baseline;
  if (f.avx512f && f.avx512cd && f.avx512dq && f.avx512vl) return TIsaLevel::Avx512;
  return TIsaLevel::Avx2;
}

TProcessorFeatures Probe() {
  TProcessorFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  // Must run before the supports queries. Off x86 no flag is set, so the level is Baseline.
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512cd = __builtin_cpu_supports("avx512cd");
  f.avx512dq = __builtin_cpu_supports("avx512dq");
  f.avx512vl = __builtin_cpu_supports("avx512vl");
#endif
  f.Level = LevelOf(f);
  return f;
}

TProcessorFeatures Capped(TProcessorFeatures f, TIsaLevel cap) {
  // Relies on the enumerators being ordered lowest first.
  if (cap < TIsaLevel::Avx512) f.avx512f = f.avx512cd = f.avx512dq = f.avx512vl = false;
  if (cap < TIsaLevel::Avx2) f.avx2 = f.fma = false;
  f.Level = LevelOf(f);
  return f;
}

// The cap QUORVEL_MAX_ISA asks for; the detected level when it is unset, empty
// or unknown (the last said on standard error, once).
TIsaLevel RequestedCap(TIsaLevel detected) {
  const char* value = std::getenv("QUORVEL_MAX_ISA");
  if (!value || !*value) return detected;
  for (TIsaLevel level : AllIsaLevels) {
    // Names must match exactly, so "AVX2" is unknown.
    if (std::strcmp(value, IsaLevelName(level)) == 0) return level;
  }
  std::fprintf(stderr, "quorvel: QUORVEL_MAX_ISA=%s is not one of avx512, avx2, baseline; using %s\n", value,
               IsaLevelName(detected));
  return detected;
}

}  // namespace

const TProcessorFeatures& DetectedProcessorFeatures() {
  static const TProcessorFeatures features = Probe();
  return features;
}

const TProcessorFeatures& ProcessorFeatures() {
  static const TProcessorFeatures features = [] {
    const TProcessorFeatures& detected = DetectedProcessorFeatures();
    // A cap above the detected level clears nothing: avx512 on an AVX2 machine still gives Avx2.
    return Capped(detected, RequestedCap(detected.Level));
  }();
  return features;
}

TProcessorFeatures FeaturesUpTo(TIsaLevel level) { return Capped(DetectedProcessorFeatures(), level); }

const char* IsaLevelName(TIsaLevel level) {
  switch (level) {
    case TIsaLevel::Baseline:
      return "baseline";
    case TIsaLevel::Avx2:
      return "avx2";
    case TIsaLevel::Avx512:
      return "avx512";
  }
  // Reached only by a value outside the enumerators.
  return "baseline";
}
