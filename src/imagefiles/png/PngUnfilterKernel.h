#pragma once
// Unfiltering rows of 3 or 4 bytes a pixel, a pixel at a time in a vector
// register: Sub, Average and Paeth depend on the pixel to the left, so the
// pixels of a row follow each other, while the bytes of a pixel go together.
// Up has no such chain and takes 16 bytes at a time.
//
// Included by the SSE2 unit and the AVX2 one, each compiled for its own
// instruction set; every name has internal linkage. Where the unit has SSSE3
// and SSE4.1 (the AVX2 unit), its blend stands in for the SSE2 sequence.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace {

// A pixel's samples from a row with no slack: the last pixel of a row of
// 3-byte pixels is built in a register, since two narrow stores and a wide
// load of the same bytes would stall.
template <int Bpp>
inline __m128i LoadSamples(const std::uint8_t* p) {
  if constexpr (Bpp == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
  } else {
    return _mm_cvtsi32_si128(int(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16));
  }
}

// Four bytes from where at least four remain.
inline __m128i Load4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(int(v));
}

// Four bytes; the fourth of a 3-byte pixel lands in the next pixel's place,
// which its own store then takes, or in the slack.
inline void Store4(std::uint8_t* p, __m128i v) {
  const std::uint32_t x = std::uint32_t(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, 4);
}

// b where mask is all ones, else a.
inline __m128i Choose(__m128i mask, __m128i b, __m128i a) {
#ifdef __SSE4_1__
  return _mm_blendv_epi8(a, b, mask);
#else
  return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
#endif
}

template <int Bpp>
void UnfilterSub(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  __m128i a = _mm_setzero_si128();
  std::size_t i = 0;
  // A 4-byte load of a 3-byte pixel takes the next pixel's first byte along,
  // into the lane whose result the next pixel's store replaces.
  for (; i + 4 <= n; i += Bpp) {
    a = _mm_add_epi8(Load4(in + i), a);
    Store4(out + i, a);
  }
  if (i < n) Store4(out + i, _mm_add_epi8(LoadSamples<Bpp>(in + i), a));  // the one pixel left
}

void UnfilterUp(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i))));
  for (; i < n; ++i) out[i] = std::uint8_t(in[i] + prev[i]);
}

// floor((a + b) / 2) byte by byte is the complement of the rounded-up average
// of the complements, ~avg(~a, ~b), so the complement of the result,
// ~(x + ~avg(~a, ~b)) = avg(~a, ~b) - x, follows from the complement of the
// pixel to its left in two steps: the chain from pixel to pixel is one
// average and one subtraction, the complements being taken beside it.
template <int Bpp>
void UnfilterAverage(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  const __m128i ones = _mm_set1_epi8(-1);
  __m128i notA = ones;  // the complement of the zero left of the first pixel
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i notB = _mm_xor_si128(Load4(prev + i), ones);
    notA = _mm_sub_epi8(_mm_avg_epu8(notA, notB), i + 4 <= n ? Load4(in + i) : LoadSamples<Bpp>(in + i));
    Store4(out + i, _mm_xor_si128(notA, ones));
  }
}

// Paeth's predictor in 16-bit lanes: with p = a + b - c, |p - a| = |b - c|,
// |p - b| = |a - c| and |p - c| = |a - (2c - b)|; a wins ties, then b. Each
// pixel waits for the one to its left (a), so everything that does not need
// a is done beside that chain: |b - c|, 2c - b, and the sums of the filtered
// bytes with b and with c. On the chain: two absolute differences (each the
// larger of a difference and its negation, both taken at once), three
// comparisons and two choices among the ready sums.
template <int Bpp>
void UnfilterPaeth(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(Load4(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(i + 4 <= n ? Load4(in + i) : LoadSamples<Bpp>(in + i), zero);
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i k = _mm_sub_epi16(_mm_add_epi16(c, c), b);
    const __m128i xb = _mm_and_si128(_mm_add_epi16(x, b), low), xc = _mm_and_si128(_mm_add_epi16(x, c), low);
    const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
    const __m128i pc = _mm_max_epi16(_mm_sub_epi16(a, k), _mm_sub_epi16(k, a));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i xa = _mm_and_si128(_mm_add_epi16(x, a), low);
    a = Choose(notA, Choose(_mm_cmpgt_epi16(pb, pc), xc, xb), xa);
    Store4(out + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// The vector forms for 3 and 4 bytes a pixel; false where they do not apply.
template <int Bpp>
bool UnfilterPixels(int filter, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  switch (filter) {
    case 0: std::memcpy(out, in, n); return true;
    case 1: UnfilterSub<Bpp>(in, out, n); return true;
    case 2: UnfilterUp(in, prev, out, n); return true;
    case 3: UnfilterAverage<Bpp>(in, prev, out, n); return true;
    case 4: UnfilterPaeth<Bpp>(in, prev, out, n); return true;
    default: return false;
  }
}

// The vector forms where they apply, the plain one elsewhere.
bool UnfilterVector(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                    std::size_t n) {
  if (filter < 0 || filter > 4) return false;
  if (bpp == 3) return UnfilterPixels<3>(filter, in, prev, out, n);
  if (bpp == 4) return UnfilterPixels<4>(filter, in, prev, out, n);
  if (filter == 2) {
    UnfilterUp(in, prev, out, n);
    return true;
  }
  return UnfilterRowPortable(filter, bpp, in, prev, out, n);
}

}  // namespace
