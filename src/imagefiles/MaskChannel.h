#pragma once
// Colour channels of 16- and 32-bit DIB pixels, described by bit masks.
#include <bit>
#include <cstdint>

// One colour channel described by a bit mask. A channel of n bits widens to
// 8 bits as round(v * 255 / (2^n - 1)); a mask with holes widens by its
// largest value the same way.
struct MaskChannel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  std::uint32_t Max = 0;

  explicit MaskChannel(std::uint32_t mask) : Mask(mask) {
    if (mask) {
      Shift = std::countr_zero(mask);
      Max = mask >> Shift;
    }
  }
  std::uint32_t Value(std::uint32_t pixel) const {
    if (!Max) return 0;
    std::uint64_t v = (pixel & Mask) >> Shift;
    if (Max == 255) return std::uint32_t(v);
    return std::uint32_t((v * 510 + Max) / (std::uint64_t(Max) * 2));
  }
};

