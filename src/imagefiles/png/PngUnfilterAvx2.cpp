// The PNG reader's row work with AVX2 (and the SSSE3 and SSE4.1 it implies).
// Holds no inline code of external linkage, so none of its instructions can
// end up in code that runs below AVX2.
#include <immintrin.h>

#include "imagefiles/png/PngUnfilter.h"
#include "imagefiles/png/PngUnfilterKernel.h"

bool UnfilterRowAvx2(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                     std::size_t n) {
  return UnfilterVector(filter, bpp, in, prev, out, n);
}

void UnfilterPaethPairAvx2(int bpp, const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prev,
                           std::uint8_t* out0, std::uint8_t* out1, std::size_t n) {
  UnfilterPaethPairVector(bpp, in0, in1, prev, out0, out1, n);
}

// Eight pixels at a time: each half of the register takes four pixels' samples
// (12 or 16 bytes) and puts them in pixel order, alpha set. A load reads up to
// 4 bytes past the samples of its four pixels, which the caller's slack covers.
void SamplesToPixelsAvx2(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n) {
  const __m256i order = step == 3 ? _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0,
                                                     -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                                  : _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1, 2, 1,
                                                     0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
  const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
  const std::size_t half = 4 * std::size_t(step);
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8, s += 2 * half) {
    const __m256i samples = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + half)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_or_si256(_mm256_shuffle_epi8(samples, order), alpha));
  }
  SamplesToPixelsPortable(step, s, d + i, n - i);
}
