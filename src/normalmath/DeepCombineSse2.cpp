// The deep combine on x86-64's baseline (SSE2), two pixels a vector.
#include <emmintrin.h>

#include <cstring>

#include "normalmath/DeepCombineKernel.h"

namespace {

typedef double VD __attribute__((vector_size(16)));
typedef std::uint64_t VU __attribute__((vector_size(16)));

inline VD Sqrt(VD v) { return _mm_sqrt_pd(v); }

#include "normalmath/DeepCombineLanes.h"

}  // namespace

bool CombineDeepSse2(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                     const TDeepKernelOptions& options) {
  return CombineLanes(map1, map2, out, count, options);
}
