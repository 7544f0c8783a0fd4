#pragma once
// Generated normal maps for the benchmarks: smooth, realistic and free of null
// pixels, the same on every run. Each map is made once per process and shared.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

// A detail map of strong relief: heights from white noise smoothed twice by a
// 2 x 2 box, made steep. Neighbouring normals differ widely, so a repair at
// cutoff 30 rewrites a large share of the pixels.
inline TBitmap32 MakeNoisyMap(int width, int height, double relief = 5.0, std::uint64_t seed = 1) {
  std::vector<float> h(std::size_t(width) * height), t(h.size());
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  for (float& v : h) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    v = float(state >> 40) / float(1 << 24);
  }
  auto at = [&](const std::vector<float>& a, int x, int y) {
    return a[std::size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float sum = 0;
        for (int dy = 0; dy <= 1; ++dy)
          for (int dx = 0; dx <= 1; ++dx) sum += at(h, x + dx, y + dy);
        t[std::size_t(y) * width + x] = sum / 4;
      }
    h.swap(t);
  }
  TBitmap32 map(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      map.SetPixel(x, y, EncodeSlope(relief * (at(h, x + 1, y) - at(h, x - 1, y)),
                                     relief * (at(h, x, y + 1) - at(h, x, y - 1))));
  return map;
}

// Two colours in a checkerboard: every pixel differs from all four neighbours.
inline TBitmap32 MakeCheckerboard(int width, int height) {
  TBitmap32 map(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      map.SetPixel(x, y, (x + y) % 2 ? Color32(255, 127, 128) : Color32(127, 127, 255));
  return map;
}

// What most of a game texture's normal map is: flat (127, 127, 255), with a
// few raised panels with bevelled edges, seams cut across them and round
// screw heads. Only the edges, seams and screws are not flat.
inline TBitmap32 MakePanelMap(int width, int height, std::uint64_t seed) {
  std::vector<float> h(std::size_t(width) * height, 0.0f);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 7;
  auto next = [&state](int n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return int((state >> 33) % std::uint64_t(n));
  };
  const int scale = std::max(1, std::min(width, height) / 256);
  // Panels: raised by 3 over a bevel 3 pixels wide.
  for (int i = 0; i < 24; ++i) {
    const int pw = (10 + next(40)) * scale, ph = (10 + next(40)) * scale;
    const int x0 = next(std::max(1, width - pw)), y0 = next(std::max(1, height - ph));
    for (int y = y0; y < std::min(height, y0 + ph); ++y)
      for (int x = x0; x < std::min(width, x0 + pw); ++x) {
        const int edge = std::min(std::min(x - x0, x0 + pw - 1 - x), std::min(y - y0, y0 + ph - 1 - y));
        h[std::size_t(y) * width + x] = std::max(h[std::size_t(y) * width + x], float(std::min(edge, 3)));
      }
  }
  // Seams: grooves one pixel wide and 1 deep, across the whole map.
  for (int i = 0; i < 8; ++i) {
    const int at = next(width);
    for (int y = 0; y < height; ++y) h[std::size_t(y) * width + at] -= 1.0f;
    const int row = next(height);
    for (int x = 0; x < width; ++x) h[std::size_t(row) * width + x] -= 1.0f;
  }
  // Screws: domes 4 pixels across.
  for (int i = 0; i < 12 * scale * scale; ++i) {
    const int cx = next(width), cy = next(height);
    for (int y = std::max(0, cy - 4); y < std::min(height, cy + 5); ++y)
      for (int x = std::max(0, cx - 4); x < std::min(width, cx + 5); ++x) {
        const double d2 = double(x - cx) * (x - cx) + double(y - cy) * (y - cy);
        if (d2 < 16) h[std::size_t(y) * width + x] += float(std::sqrt(16 - d2) / 2);
      }
  }
  TBitmap32 map(width, height);
  auto at = [&](int x, int y) {
    return h[std::size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      map.SetPixel(x, y, EncodeSlope(0.5 * (at(x + 1, y) - at(x - 1, y)), 0.5 * (at(x, y + 1) - at(x, y - 1))));
  return map;
}

// Long waves steep enough to reach within a few degrees of the horizon, with
// a step of noise on every channel: many map-one colours of steep slopes along
// an axis, whose rotations are the hardest to prove.
inline TBitmap32 MakeSteepMap(int width, int height) {
  TBitmap32 map(width, height);
  std::uint64_t state = 0x2545F4914F6CDD1Du;
  auto noise = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return int((state >> 33) % 3) - 1;
  };
  const double tau = 6.283185307179586;
  const double waves[3][3] = {{3.0, 1.0, 0.0}, {-1.0, 4.0, 1.7}, {2.0, -3.0, 4.1}};
  for (int y = 0; y < height; ++y) {
    TColor32* row = map.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      double dx = 0, dy = 0;
      for (const auto& w : waves) {
        const double c = std::cos(tau * (w[0] * x / width + w[1] * y / height) + w[2]);
        dx += 4.0 * c * w[0] / std::hypot(w[0], w[1]);
        dy += 4.0 * c * w[1] / std::hypot(w[0], w[1]);
      }
      const TColor32 p = EncodeSlope(dx, dy);
      auto channel = [&](unsigned v) { return unsigned(std::clamp(int(v) + noise(), 0, 255)); };
      row[x] = Color32(channel((p >> 16) & 0xFF), channel((p >> 8) & 0xFF), std::max(1u, channel(p & 0xFF)));
    }
  }
  return map;
}

// Normals in every direction of the upper half, each pixel its own.
inline TBitmap32 MakeRandomNormalMap(int width, int height, std::uint64_t seed) {
  TBitmap32 map(width, height);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 3;
  for (std::int64_t i = 0; i < map.PixelCount(); ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const auto bits = std::uint32_t(state >> 32);
    map.Bits()[i] = Color32(bits & 0xFF, (bits >> 8) & 0xFF, 1 + ((bits >> 16) & 0xFF) % 255);
  }
  return map;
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
