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
// bytes x with b and with c. On the chain: two absolute differences (each
// the larger of a difference and its negation, both taken at once), three
// comparisons and two choices among the ready sums.
inline __m128i PaethStep(__m128i a, __m128i b, __m128i c, __m128i x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xFF);
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
  const __m128i k = _mm_sub_epi16(_mm_add_epi16(c, c), b);
  const __m128i xb = _mm_and_si128(_mm_add_epi16(x, b), low), xc = _mm_and_si128(_mm_add_epi16(x, c), low);
  const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
  const __m128i pc = _mm_max_epi16(_mm_sub_epi16(a, k), _mm_sub_epi16(k, a));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i xa = _mm_and_si128(_mm_add_epi16(x, a), low);
  return Choose(notA, Choose(_mm_cmpgt_epi16(pb, pc), xc, xb), xa);
}

// A pixel's samples widened to 16-bit lanes; the last pixel of a row of
// 3-byte pixels without reading past the row.
template <int Bpp>
inline __m128i Widened(const std::uint8_t* p, bool last) {
  return _mm_unpacklo_epi8(last ? LoadSamples<Bpp>(p) : Load4(p), _mm_setzero_si128());
}

template <int Bpp>
void UnfilterPaeth(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(Load4(prev + i), zero);
    a = PaethStep(a, b, c, Widened<Bpp>(in + i, i + 4 > n));
    Store4(out + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// Two rows that both use Paeth, side by side in one register: the low half
// takes the first row's pixel i, the high half the second row's pixel i - 1,
// whose neighbours above are the first row's pixels i - 1 (the low half of
// the step before) and i - 2 (the high half of the b before). The two rows'
// steps share their instructions, and n is a multiple of Bpp.
template <int Bpp>
void UnfilterPaethPair(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prev, std::uint8_t* out0,
                       std::uint8_t* out1, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r = zero, c = zero;  // the step before: the first row's pixel i - 1, the second's i - 2
  // x0, x1: the filtered samples of the two pixels, zero where there is none.
  auto step = [&](__m128i b0, __m128i x0, __m128i x1) {
    const __m128i b = _mm_unpacklo_epi64(b0, r);
    r = PaethStep(r, b, c, _mm_unpacklo_epi64(x0, x1));
    c = b;
    return _mm_packus_epi16(r, r);
  };
  const std::size_t last = n - Bpp;
  Store4(out0, step(_mm_unpacklo_epi8(Load4(prev), zero), Widened<Bpp>(in0, 4 > n), zero));
  for (std::size_t i = Bpp; i <= last; i += Bpp) {
    const __m128i both = step(_mm_unpacklo_epi8(Load4(prev + i), zero), Widened<Bpp>(in0 + i, i + 4 > n),
                              Widened<Bpp>(in1 + i - Bpp, false));
    Store4(out0 + i, both);
    Store4(out1 + i - Bpp, _mm_srli_si128(both, 4));
  }
  Store4(out1 + last, _mm_srli_si128(step(zero, zero, Widened<Bpp>(in1 + last, last + 4 > n)), 4));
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

// Paeth on two rows, the second below the first: the vector form for 3 and 4
// bytes a pixel, the row form twice elsewhere.
void UnfilterPaethPairVector(int bpp, const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prev,
                             std::uint8_t* out0, std::uint8_t* out1, std::size_t n) {
  if (bpp == 3) {
    UnfilterPaethPair<3>(in0, in1, prev, out0, out1, n);
  } else if (bpp == 4) {
    UnfilterPaethPair<4>(in0, in1, prev, out0, out1, n);
  } else {
    UnfilterVector(4, bpp, in0, prev, out0, n);
    UnfilterVector(4, bpp, in1, out0, out1, n);
  }
}

}  // namespace
