#include "imagefiles/png/PngUnfilter.h"

#include <atomic>
#include <cstdlib>

#include "imagefiles/png/PngUnfilterKernel.h"
#include "platform/ProcessorFeatures.h"

namespace {

std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  return std::uint8_t(pb <= pc ? b : c);
}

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
    default: return UnfilterPlain<8>(filter, in, prev, out, n);
  }
}

bool UnfilterRowSse2(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                     std::size_t n) {
  return UnfilterVector(filter, bpp, in, prev, out, n);
}

bool UnfilterRow(int filter, int bpp, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                 std::size_t n) {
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

void SamplesToPixels(int step, const std::uint8_t* s, TColor32* d, std::uint32_t n) {
  if (ProcessorFeatures().avx2 && UseVectorRows())
    SamplesToPixelsAvx2(step, s, d, n);
  else
    SamplesToPixelsPortable(step, s, d, n);
}
