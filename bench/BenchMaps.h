#pragma once
// Generated normal maps for the benchmarks: smooth, realistic and free of null
// pixels, the same on every run. Each map is made once per process and shared.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/Bitmap32.h"

namespace benchmaps {

inline constexpr int Size = 4096;

// Encodes the normal of the height field h at one pixel from its slopes.
inline TColor32 EncodeSlope(double dx, double dy) {
  const double len = std::sqrt(dx * dx + dy * dy + 1.0);
  auto channel = [](double v, double offset) {
    return unsigned(std::clamp(std::lround(255.0 * v + offset), 0L, 255L));
  };
  // Blue stays at least 1: a slope steep enough to reach 0 would be a null pixel.
  const unsigned blue = std::max(1u, channel(1.0 / len, 0));
  return Color32(channel(-dx / len, 127), channel(-dy / len, 127), blue);
}

// A height field of a few long waves (shape) or many short ones (detail),
// sampled at width x height.
inline TBitmap32 MakeNormalMap(int width, int height, bool detail) {
  TBitmap32 map(width, height);
  const double base = detail ? 40.0 : 3.0;   // waves across the map
  const double amp = detail ? 0.35 : 0.6;    // steepness
  const double tau = 6.283185307179586;
  for (int y = 0; y < height; ++y) {
    TColor32* row = map.ScanLine(y);
    const double v = double(y) / height;
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width;
      double dx = 0, dy = 0;
      // Three waves at other angles and frequencies; slope of sin(k·p + phase).
      const double waves[3][3] = {{1.0, 0.3, 0.0}, {-0.4, 1.3, 1.7}, {0.9, -1.1, 4.1}};
      for (const auto& w : waves) {
        const double kx = base * w[0], ky = base * w[1];
        const double c = std::cos(tau * (kx * u + ky * v) + w[2]);
        dx += amp * c * w[0] / 3.0;
        dy += amp * c * w[1] / 3.0;
      }
      row[x] = EncodeSlope(dx, dy);
    }
  }
  return map;
}

// Overwrites about one pixel in a thousand with a direction far from its
// neighbours (never the null pixel).
inline void SprinkleBadPixels(TBitmap32& map, double fraction = 0.001) {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return std::uint32_t(state >> 33);
  };
  const std::int64_t count = std::int64_t(double(map.PixelCount()) * fraction);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t at = ((std::int64_t(next()) << 31) ^ next()) % map.PixelCount();
    const unsigned r = next() % 2 ? 255 : 0, g = next() % 256, b = 1 + next() % 90;
    map.Bits()[at] = Color32(r, g, b);
  }
}

inline const TBitmap32& ShapeMap() {
  static const TBitmap32 map = MakeNormalMap(Size, Size, false);
  return map;
}

inline const TBitmap32& DetailMap() {
  static const TBitmap32 map = MakeNormalMap(Size, Size, true);
  return map;
}

// The detail map with 0.1 % bad pixels.
inline const TBitmap32& DamagedMap() {
  static const TBitmap32 map = [] {
    TBitmap32 m = DetailMap();
    SprinkleBadPixels(m);
    return m;
  }();
  return map;
}

}  // namespace benchmaps
