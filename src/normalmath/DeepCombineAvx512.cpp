// The deep combine on AVX-512, eight pixels a vector.
#include <immintrin.h>

#include <cstring>

#include "normalmath/DeepCombineKernel.h"

namespace {

typedef double VD __attribute__((vector_size(64)));
typedef std::uint64_t VU __attribute__((vector_size(64)));

// The unmasked form warns falsely inside GCC 12's own header.
inline VD Sqrt(VD v) { return _mm512_maskz_sqrt_pd(0xFF, v); }

#include "normalmath/DeepCombineLanes.h"

}  // namespace

bool CombineDeepAvx512(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                     const TDeepKernelOptions& options) {
  return CombineLanes(map1, map2, out, count, options);
}
