/*
 * Decides once per process whether the map operations use the reference arithmetic or the fast
 * vector path, and picks the widest combine kernel that the processor's reported features allow.
 * UseFastVectorPath returns false until InitializeArithmeticPath has run, so CombineKernel returns
 * the reference kernel before then. ProcessorFeatures answers every feature query. The fastest
 * kernel is worked out on first use and kept in a function-local static.
 */
#include "normalmath/ArithmeticPath.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ProcessorFeatures.h"

namespace {

bool gUseFastVectorPath = false;
std::once_flag gDecided;

bool ReferenceMathForced() {
  const char* value = std::getenv("QUORVEL_REFERENCE_MATH");
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

bool UseFastVectorPath() {
  return gUseFastVectorPath;
}

void InitializeArithmeticPath() {
  std::call_once(gDecided, [] {
    gUseFastVectorPath = !ReferenceMathForced();
    ProcessorFeatures();  // reads QUORVEL_MAX_ISA now, so a bad value is reported at start-up
  });
}

bool CombineKernelAvailable(TCombineKernel kernel) {
  const TProcessorFeatures& f = ProcessorFeatures();
  const bool fourLanes = f.avx2 && f.fma;
  switch (kernel) {
    case TCombineKernel::Reference:
    case TCombineKernel::Sse2:
      return true;
    case TCombineKernel::Avx2:
      return fourLanes;
    case TCombineKernel::Avx512:
      return fourLanes && f.avx512f && f.avx512dq && f.avx512vl;
  }
  return false;
}

TCombineKernel FastestCombineKernel() {
  // The chain tries the widest kernel first. Avx512 is only available where Avx2 is, and Sse2 is
  // the floor because it is always available.
  static const TCombineKernel fastest = CombineKernelAvailable(TCombineKernel::Avx512) ? TCombineKernel::Avx512
                                        : CombineKernelAvailable(TCombineKernel::Avx2) ? TCombineKernel::Avx2
                                                                                       : TCombineKernel::Sse2;
  return fastest;
}

TCombineKernel CombineKernel() {
  return UseFastVectorPath() ? FastestCombineKernel() : TCombineKernel::Reference;
}
