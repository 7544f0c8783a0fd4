// The deep combine on AVX2, four pixels a vector.
#include <immintrin.h>

#include <cstring>

#include "normalmath/DeepCombineKernel.h"

namespace {

// Thirty-two bytes hold four doubles, so the included lanes code runs four pixels a pass. VU has
// the same width, so bits can be reinterpreted lane for lane.
typedef double VD __attribute__((vector_size(32)));
typedef std::uint64_t VU __attribute__((vector_size(32)));

inline VD Sqrt(VD v) { return _mm256_sqrt_pd(v); }

#include "normalmath/DeepCombineLanes.h"

}  // namespace

bool CombineDeepAvx2(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                     const TDeepKernelOptions& options) {
  return CombineLanes(map1, map2, out, count, options);
}
