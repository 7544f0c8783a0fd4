#include <immintrin.h>

#include "imagefiles/png/PngFilter.h"

// Four pixels at a time: each less the one to its left (byte by byte, alpha
// too), then R, G, B of each gathered into 12 bytes; the store of 16 writes 4
// beyond them, which the next store or the caller's slack takes.
TColor32 FilterSubRgbAvx2(const TColor32* pixels, std::uint32_t n, TColor32 left, std::uint8_t* out) {
  const __m128i gather = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(int(left)), 12);
  std::uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
    const __m128i diff = _mm_sub_epi8(now, _mm_alignr_epi8(now, before, 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(diff, gather));
    out += 12;
    before = now;
  }
  if (x > 0) left = pixels[x - 1];
  return FilterSubRgbPortable(pixels + x, n - x, left, out);
}
