/*
 * Turns big-endian 16-bit PNG rows into 64-bit deep pixels, builds the 16-bit gamma table, and
 * writes Sub-filtered bytes from deep pixels. Png16RowToDeep can map colour through a table made
 * by BuildGamma16; FilterSub16 returns the last pixel, and passing it back as left carries the
 * differences across calls.
 */
#include "imagefiles/png/PngDeepRows.h"

#include <algorithm>
#include <cmath>

namespace {

// A big-endian sample: the first byte is the high one.
unsigned Sample(const std::uint8_t* s) {
  return (unsigned(s[0]) << 8) | s[1];
}

}  // namespace

void Png16RowToDeep(const std::uint8_t* s, TColor64* d, std::uint32_t n, int colorType, const std::uint16_t* gamma,
                    bool keepAlpha, const std::uint8_t* key) {
  auto g = [gamma](unsigned v) { return gamma ? unsigned(gamma[v]) : v; };
  switch (colorType) {
    case 0:  // grey
      for (std::uint32_t i = 0; i < n; ++i, s += 2) {
        const unsigned v = g(Sample(s));
        // The key is compared with the raw bytes, not the gamma-mapped value.
        const bool clear = key && s[0] == key[0] && s[1] == key[1];
        d[i] = Color64(v, v, v, clear ? 0 : 65535);
      }
      break;
    case 2:  // RGB
      for (std::uint32_t i = 0; i < n; ++i, s += 6) {
        const bool clear = key && std::equal(s, s + 6, key);
        d[i] = Color64(g(Sample(s)), g(Sample(s + 2)), g(Sample(s + 4)), clear ? 0 : 65535);
      }
      break;
    case 4:  // grey and alpha
      for (std::uint32_t i = 0; i < n; ++i, s += 4) {
        const unsigned v = g(Sample(s));
        d[i] = Color64(v, v, v, keepAlpha ? Sample(s + 2) : 65535);
      }
      break;
    default:  // RGB and alpha
      for (std::uint32_t i = 0; i < n; ++i, s += 8)
        d[i] = Color64(g(Sample(s)), g(Sample(s + 2)), g(Sample(s + 4)), keepAlpha ? Sample(s + 6) : 65535);
      break;
  }
}

void BuildGamma16(std::uint32_t gamma, std::uint16_t* table) {
  // With gamma 45455, 2.2 * 45455 = 100001, so the exponent is about 0.99999 and the table stays
  // close to identity.
  const long double exponent = 100000.0L / (2.2L * (long double)gamma);
  for (unsigned v = 0; v < 65536; ++v) {
    const long double x = 65535.0L * std::pow((long double)v / 65535.0L, exponent);
    table[v] = std::uint16_t(std::clamp<long double>(std::nearbyint(x), 0, 65535));  // ties to even
  }
}

TColor64 FilterSub16(const TColor64* pixels, std::uint32_t n, TColor64 left, bool alpha, std::uint8_t* out) {
  // The filter works on bytes: each byte less the same byte of the pixel before.
  const int shifts[4] = {32, 16, 0, 48};
  const int channels = alpha ? 4 : 3;
  TColor64 before = left;
  for (std::uint32_t x = 0; x < n; ++x) {
    const TColor64 c = pixels[x];
    for (int k = 0; k < channels; ++k) {
      // Each byte wraps on its own: v = 0x0100 against u = 0x00FF gives bytes 0x01 and 0x01, not
      // the 16-bit difference 0x0001.
      const unsigned v = unsigned(c >> shifts[k]), u = unsigned(before >> shifts[k]);
      *out++ = std::uint8_t((v >> 8) - (u >> 8));
      *out++ = std::uint8_t(v - u);
    }
    before = c;
  }
  return before;
}
