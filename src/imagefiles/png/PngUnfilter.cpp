/*
 * Reverses PNG row filters and turns 8-bit RGB or RGBA samples into pixels, picking for each call
 * between plain loops, the SSE2 forms here and the AVX2 forms. A process-wide atomic flag, read on
 * every call, switches the vector forms off; while it is on, the processor's AVX2 support picks
 * the level. The plain template works byte by byte for every filter and relies on Bpp zero bytes
 * just before out and prev. The SSE2 entry points only hand over to the shared kernel, compiled in
 * this unit for SSE2.
 */
#include "imagefiles/png/PngUnfilter.h"

#include <emmintrin.h>

#include <atomic>
#include <cstdlib>

#include "imagefiles/png/PngUnfilterKernel.h"
#include "platform/ProcessorFeatures.h"

namespace {

// a is the left byte, b the one above, c the one above-left; ties go to a, then b. Example a=10,
// b=20, c=15: p=15, pa=5, pb=5, pc=0, so c is returned.
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  return std::uint8_t(pb <= pc ? b : c);
}

// Sub, Average and Paeth read out[i - Bpp], which this same loop wrote earlier, so the bytes must
// be done left to right.
template <int Bpp>
bool UnfilterPlain(int filter, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  // out[-Bpp..-1] and prev[-Bpp..-1] are zeros: the first pixel needs no case of its own.
  switch (filter) {
    case 0:
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
      return true;
    case 1:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(in[i] + out[std::ptrdiff_t(i) - Bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(in[i] + prev[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint8_t(in[i] + ((unsigned(out[std::ptrdiff_t(i) - Bpp]) + prev[i]) >> 1));
      return true;
    case 4:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint8_t(in[i] + Paeth(out[std::ptrdiff_t(i) - Bpp], prev[i], prev[std::ptrdiff_t(i) - Bpp]));
      return true;
    default: return false;
  }
}

// Relaxed order is enough: the flag only selects a path and orders no other data.
std::atomic<bool> VectorRows{true};

bool UseVectorRows() {
  return VectorRows.load(std::memory_order_relaxed);
}

}  // namespace

void AllowPngVectorRows(bool allow) {
  VectorRows.store(allow, std::memory_order_relaxed);
}

bool UnfilterRowPortable(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                         std::size_t n) {
  switch (bpp) {
    case 1: return UnfilterPlain<1>(filter, in, prev, out, n);
    case 2: return UnfilterPlain<2>(filter, in, prev, out, n);
    case 3: return UnfilterPlain<3>(filter, in, prev, out, n);
    case 4: return UnfilterPlain<4>(filter, in, prev, out, n);
    case 6: return UnfilterPlain<6>(filter, in, prev, out, n);
    // Any bpp other than those listed takes the 8-byte form.
    default: return UnfilterPlain<8>(filter, in, prev, out, n);
  }
}

bool UnfilterRowSse2(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                     std::size_t n) {
  return UnfilterVector(filter, bpp, in, prev, out, n);
}

bool UnfilterRow(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                 std::size_t n) {
  // The flag is read per call, so a change takes effect from the next row.
  if (!UseVectorRows()) return UnfilterRowPortable(filter, bpp, in, prev, out, n);
  return ProcessorFeatures().avx2 ? UnfilterRowAvx2(filter, bpp, in, prev, out, n)
                                  : UnfilterRowSse2(filter, bpp, in, prev, out, n);
}

void UnfilterPaethPairSse2(int bpp, const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prev,
                           std::uint8_t* out0, std::uint8_t* out1, std::size_t n) {
  UnfilterPaethPairVector(bpp, in0, in1, prev, out0, out1, n);
}

void UnfilterPaethPair(int bpp, const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* prev,
                       std::uint8_t* out0, std::uint8_t* out1, std::size_t n) {
  if (!UseVectorRows()) {
    UnfilterRowPortable(4, bpp, in0, prev, out0, n);
    // The second row's row above is out0, so the first call must finish before this one.
    UnfilterRowPortable(4, bpp, in1, out0, out1, n);
  } else if (ProcessorFeatures().avx2) {
    UnfilterPaethPairAvx2(bpp, in0, in1, prev, out0, out1, n);
  } else {
    UnfilterPaethPairSse2(bpp, in0, in1, prev, out0, out1, n);
  }
}

void SamplesToPixelsPortable(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i, s += step) d[i] = Color32(s[0], s[1], s[2]);
}

// Four pixels at a time: their samples (12 or 16 bytes) go to four 32-bit
// lanes by byte shifts, then red and blue change places. A load reads up to 4
// bytes past the samples of its four pixels, which the caller's slack covers.
void SamplesToPixelsSse2(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n) {
  const __m128i low = _mm_set1_epi32(0xFF), green = _mm_set1_epi32(0xFF00), alpha = _mm_set1_epi32(int(0xFF000000u));
  const std::size_t stride = 4 * std::size_t(step);
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4, s += stride) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // For 3-byte samples, shifts of 3, 6 and 9 bytes bring pixels 1 to 3 to the start of their own
    // 32-bit lanes; the fourth byte of each lane belongs to the next pixel and is replaced by
    // alpha below.
    if (step == 3)
      v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                             _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
    // Byte 2 of each lane moves to byte 0 and byte 0 to byte 2, green stays in byte 1.
    const __m128i redBlue =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_or_si128(_mm_or_si128(redBlue, _mm_and_si128(v, green)), alpha));
  }
  // The last zero to three pixels, plus every pixel when n is below four.
  SamplesToPixelsPortable(step, s, d + i, n - i);
}

void SamplesToPixels(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n) {
  if (!UseVectorRows())
    SamplesToPixelsPortable(step, s, d, n);
  else if (ProcessorFeatures().avx2)
    SamplesToPixelsAvx2(step, s, d, n);
  else
    SamplesToPixelsSse2(step, s, d, n);
}
