// Builds the window's committed resources from nothing but arithmetic:
//   map1.png    256 x 256 tiled-floor normal map with three stray pixels in its top row
//   map2.png    256 x 256 diamond relief panel with a cross-and-flower centre
//   donate.ico  122 x 47 icon, one 32-bit image with all-or-nothing alpha
// and, given a second folder, the application icon for the desktop and the
// window, as hicolor/<n>x<n>/apps/quorvel.png at 48 and 256 pixels.
// Usage: quorvel_resources <output folder> [<icon theme folder>]
//
// Everything is computed from closed-form height fields and a built-in pixel
// font, so the output does not depend on installed fonts or on a random seed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "imagefiles/png/PngImage.h"
#include "platform/Bitmap32.h"
#include "platform/Streams.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int MapSize = 256;

// Raised-cosine bump over t in [0, 1]: 0 at both ends with zero slope there.
double Bump(double t) { return t <= 0 || t >= 1 ? 0 : 0.5 - 0.5 * std::cos(2 * Pi * t); }

// Quarter sine from 0 at t = 0 to 1 at t = 1: a bevel that starts steep and ends level.
double Bevel(double t) { return t <= 0 ? 0 : t >= 1 ? 1 : std::sin(t * Pi / 2); }

// Smooth dome of height 1 over a disc of the given radius (parabolic, so its rim slope stays finite).
double Dome(double distance, double radius) {
  if (distance >= radius) return 0;
  double q = distance / radius;
  return 1 - q * q;
}

int Clamp255(double v) { return int(std::clamp(v, 0.0, 255.0)); }

// The map encoding: red = 255x + 127, green = 255y + 127, blue = 255z, ties to even.
std::uint32_t EncodeNormal(double x, double y, double z) {
  int r = Clamp255(std::nearbyint(255 * x) + 127);
  int g = Clamp255(std::nearbyint(255 * y) + 127);
  int b = Clamp255(std::nearbyint(255 * z));
  return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

// Turns a height field (in pixel units, image y down) into a normal map with
// green pointing up the picture. Each pixel averages the normals of 4 x 4
// sub-samples spread over footprint x footprint pixels around its centre, so
// that creases and rims are smooth rather than jagged.
TBitmap32 NormalMapFromHeight(const std::function<double(double, double)>& height, double footprint = 1.0) {
  TBitmap32 image(MapSize, MapSize);
  constexpr int Sub = 4;
  constexpr double Eps = 0.125;
  for (int y = 0; y < MapSize; ++y) {
    TColor32* line = image.ScanLine(y);
    for (int x = 0; x < MapSize; ++x) {
      double sx = 0, sy = 0, sz = 0;
      for (int j = 0; j < Sub; ++j)
        for (int i = 0; i < Sub; ++i) {
          double px = x + 0.5 + ((i + 0.5) / Sub - 0.5) * footprint;
          double py = y + 0.5 + ((j + 0.5) / Sub - 0.5) * footprint;
          double dx = (height(px + Eps, py) - height(px - Eps, py)) / (2 * Eps);
          double dy = (height(px, py + Eps) - height(px, py - Eps)) / (2 * Eps);
          double nx = -dx, ny = dy, nz = 1;
          double len = std::sqrt(nx * nx + ny * ny + nz * nz);
          sx += nx / len;
          sy += ny / len;
          sz += nz / len;
        }
      double len = std::sqrt(sx * sx + sy * sy + sz * sz);
      line[x] = EncodeNormal(sx / len, sy / len, sz / len);
    }
  }
  return image;
}

// Small deterministic hash for per-tile variation.
double TileNoise(int ix, int iy, int salt) {
  std::uint32_t h = std::uint32_t(ix) * 73856093u ^ std::uint32_t(iy) * 19349663u ^ std::uint32_t(salt) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xFFFF) / 65535.0 * 2 - 1;
}

// Map one: 8 x 8 square tiles of 32 pixels with rounded corners, bevelled
// edges, 4-pixel grout, and each tile set very slightly askew. The grid repeats
// every 256 pixels, so the map tiles seamlessly.
double TileHeight(double px, double py) {
  constexpr double Pitch = 32, Grout = 2, Corner = 4, BevelWidth = 5, TileTop = 3;
  int ix = int(std::floor(px / Pitch)), iy = int(std::floor(py / Pitch));
  double a = px - ix * Pitch - Pitch / 2, b = py - iy * Pitch - Pitch / 2;
  // Signed distance to the tile's rounded outline, negative inside.
  double half = Pitch / 2 - Grout - Corner;
  double qx = std::abs(a) - half, qy = std::abs(b) - half;
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  double inside = std::min(std::max(qx, qy), 0.0);
  double depth = -(outside + inside - Corner);
  if (depth <= 0) return 0;
  int tx = ((ix % 8) + 8) % 8, ty = ((iy % 8) + 8) % 8;
  double tiltX = 0.03 * TileNoise(tx, ty, 1), tiltY = 0.03 * TileNoise(tx, ty, 2);
  return Bevel(depth / BevelWidth) * (TileTop + tiltX * a + tiltY * b);
}

// Map two: a diamond panel (a square in coordinates turned by 45 degrees) with
// a rising base, a rounded outer moulding, a groove, a ring of studs, an inner
// moulding, and an upright cross whose arms end in knobs, crowned by an
// eight-petal flower with a central boss. Everything outside the panel is flat.
double PanelHeight(double px, double py) {
  constexpr double HalfDiagonal = 124;  // the panel covers 2 * 124^2 pixels, 47 % of the map
  const double root2 = std::sqrt(2.0);
  double u = px - MapSize / 2.0, v = py - MapSize / 2.0;
  double s = (u + v) / root2, t = (u - v) / root2;
  double q = HalfDiagonal / root2;
  double edge = q - std::max(std::abs(s), std::abs(t));  // distance in from the panel's rim
  if (edge <= 0) return 0;

  // Base: a bevel up from the rim, then a shallow rise toward the middle so
  // that no pixel inside the panel is flat.
  double h = 2 * Bevel(edge / 3) + 0.05 * std::max(edge - 3, 0.0);
  h += 3 * Bump((edge - 3) / 8);    // outer moulding
  h -= 1 * Bump((edge - 12) / 3);   // groove inside it
  h += 1.5 * Bump((edge - 31) / 4); // inner moulding

  // Studs every 11 units along the ring 22 in from the rim.
  constexpr double StudRing = 22, StudPitch = 11, StudRadius = 4;
  double ring = q - StudRing;
  double best = 1e9;
  for (double side : {s, t}) {
    double along = side == s ? t : s;
    double cx = std::copysign(ring, side);
    double cy = std::clamp(std::round(along / StudPitch) * StudPitch, -ring, ring);
    best = std::min(best, std::hypot(side - cx, along - cy));
  }
  h += 2.5 * Dome(best, StudRadius);

  // Cross and flower rise from the inner field.
  double field = h;
  constexpr double ArmLength = 50, ArmRadius = 6, KnobRadius = 8;
  double armH = std::hypot(std::max(std::abs(u) - ArmLength, 0.0), v);
  double armV = std::hypot(u, std::max(std::abs(v) - ArmLength, 0.0));
  double cross = 3.5 * Dome(std::min(armH, armV), ArmRadius);
  for (auto [kx, ky] : {std::pair{ArmLength, 0.0}, {-ArmLength, 0.0}, {0.0, ArmLength}, {0.0, -ArmLength}})
    cross = std::max(cross, 4.5 * Dome(std::hypot(u - kx, v - ky), KnobRadius));
  double r = std::hypot(u, v), angle = std::atan2(v, u) + Pi / 8;  // petals between the arms
  double petalRim = 8 + 15 * std::sqrt(std::abs(std::cos(4 * angle)));
  double flower = 5 * Dome(r, petalRim);
  flower = std::max(flower, 7 * Dome(r, 5));  // boss
  return field + std::max(cross, flower);
}

TBitmap32 MakeMap1() {
  TBitmap32 image = NormalMapFromHeight(TileHeight);
  // Stray values for the bad-pixel repair to find, far from the flat grout around them.
  image.SetPixel(0, 0, Color32(255, 255, 255));
  image.SetPixel(1, 0, Color32(0, 0, 0));
  image.SetPixel(2, 0, Color32(124, 226, 47));
  return image;
}

// The panel's creases are averaged over three pixels: sharper, a merge with
// the default 30-degree repair would rewrite hundreds of the relief's own
// pixels as "bad".
TBitmap32 MakeMap2() { return NormalMapFromHeight(PanelHeight, 3.0); }

// ---- The donate picture ------------------------------------------------------

constexpr int DonateWidth = 122, DonateHeight = 47;

struct Rgb {
  int r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  auto m = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

class Canvas {
public:
  Canvas() : FPixels(DonateWidth * DonateHeight, 0) {}
  void Set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= DonateWidth || y >= DonateHeight) return;
    FPixels[y * DonateWidth + x] = 0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | std::uint32_t(c.b);
  }
  Rgb Get(int x, int y) const {
    std::uint32_t p = FPixels[y * DonateWidth + x];
    return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
  }
  const std::vector<std::uint32_t>& Pixels() const { return FPixels; }

private:
  std::vector<std::uint32_t> FPixels;  // $AARRGGBB, 0 = transparent
};

// Signed distance to a rounded rectangle, negative inside.
double RoundedRectDistance(double px, double py, double left, double top, double right, double bottom, double radius) {
  double cx = (left + right) / 2, cy = (top + bottom) / 2;
  double qx = std::abs(px - cx) - ((right - left) / 2 - radius);
  double qy = std::abs(py - cy) - ((bottom - top) / 2 - radius);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

// A bold pixel font with just the letters needed; '#' is ink. Lowercase
// letters stand on the same baseline as the capital.
struct Glyph {
  std::vector<const char*> rows;
};

const Glyph GlyphD{{"#######..", "########.", "##....###", "##.....##", "##.....##", "##.....##", "##.....##",
                    "##.....##", "##.....##", "##.....##", "##....###", "########.", "#######.."}};
const Glyph GlyphO{{"..####..", ".######.", "###..###", "##....##", "##....##", "##....##", "###..###", ".######.",
                    "..####.."}};
const Glyph GlyphN{{"##.####.", "########", "###..###", "##....##", "##....##", "##....##", "##....##", "##....##",
                    "##....##"}};
const Glyph GlyphA{{".#####..", ".######.", ".....###", "..######", ".#######", "###...##", "##...###", "########",
                    ".####.##"}};
const Glyph GlyphT{{".##...", ".##...", ".##...", "######", "######", ".##...", ".##...", ".##...", ".##...",
                    ".##...", ".#####", "..####"}};
const Glyph GlyphE{{"..####..", ".######.", "###..###", "########", "########", "##......", "###.....", ".#######",
                    "..######"}};

int GlyphWidth(const Glyph& g) { return int(std::string(g.rows[0]).size()); }

void DrawText(Canvas& canvas, const std::vector<const Glyph*>& text, int left, int baseline, int spacing, Rgb ink,
              Rgb shadow) {
  int x = left;
  for (const Glyph* g : text) {
    int top = baseline - int(g->rows.size());
    // A light shadow one row down lifts the letters off the button.
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t row = 0; row < g->rows.size(); ++row)
        for (int col = 0; g->rows[row][col]; ++col)
          if (g->rows[row][col] == '#') {
            if (pass == 0)
              canvas.Set(x + col, top + int(row) + 1, shadow);
            else
              canvas.Set(x + col, top + int(row), ink);
          }
    x += GlyphWidth(*g) + spacing;
  }
}

void DrawButton(Canvas& canvas) {
  constexpr double Left = 1, Top = 1, Right = 121, Bottom = 30, Radius = 12;
  const Rgb topFill{255, 230, 150}, midFill{255, 200, 80}, bottomFill{245, 165, 40}, border{176, 112, 24};
  constexpr int Sub = 4;
  for (int y = 0; y < DonateHeight; ++y)
    for (int x = 0; x < DonateWidth; ++x) {
      // Coverage of the outline decides opacity; the border's inner edge is smoothed.
      int covered = 0, onBorder = 0;
      for (int j = 0; j < Sub; ++j)
        for (int i = 0; i < Sub; ++i) {
          double d = RoundedRectDistance(x + (i + 0.5) / Sub, y + (j + 0.5) / Sub, Left, Top, Right, Bottom, Radius);
          if (d < 0) {
            ++covered;
            if (d > -1.25) ++onBorder;
          }
        }
      if (covered * 2 < Sub * Sub) continue;
      double t = (y + 0.5 - Top) / (Bottom - Top);
      Rgb fill = t < 0.45 ? Mix(topFill, midFill, t / 0.45) : Mix(midFill, bottomFill, (t - 0.45) / 0.55);
      canvas.Set(x, y, Mix(fill, border, std::min(1.0, double(onBorder) / covered * 1.5)));
    }
  std::vector<const Glyph*> word{&GlyphD, &GlyphO, &GlyphN, &GlyphA, &GlyphT, &GlyphE};
  int width = -2;
  for (const Glyph* g : word) width += GlyphWidth(*g) + 2;
  DrawText(canvas, word, (DonateWidth - width) / 2, 22, 2, Rgb{20, 42, 112}, Rgb{255, 244, 214});
}

// Five small card marks in a row under the button: plain shapes and colours,
// no lettering. Each card is 19 x 13 with its corner pixels cut away.
void DrawCards(Canvas& canvas) {
  constexpr int CardW = 19, CardH = 13, Gap = 4, Top = 33;
  constexpr int Left = (DonateWidth - (5 * CardW + 4 * Gap)) / 2;
  const Rgb edge{140, 140, 150};
  for (int card = 0; card < 5; ++card) {
    int x0 = Left + card * (CardW + Gap);
    for (int y = 0; y < CardH; ++y)
      for (int x = 0; x < CardW; ++x) {
        bool corner = (x == 0 || x == CardW - 1) && (y == 0 || y == CardH - 1);
        if (corner) continue;
        bool rim = x == 0 || y == 0 || x == CardW - 1 || y == CardH - 1;
        double cx = x + 0.5, cy = y + 0.5;
        Rgb c{255, 255, 255};
        switch (card) {
          case 0:  // white card, blue band above, gold band below, blue bars between
            if (y <= 3) c = {26, 54, 140};
            else if (y >= CardH - 3) c = {240, 170, 20};
            else if (y >= 5 && y <= 7 && x >= 3 && x <= 15 && x % 4 != 2) c = {26, 54, 140};
            break;
          case 1: {  // two overlapping discs on dark ground
            c = {40, 40, 48};
            bool red = std::hypot(cx - 7, cy - 6.5) < 4.6, amber = std::hypot(cx - 12, cy - 6.5) < 4.6;
            if (red && amber) c = {250, 110, 30};
            else if (red) c = {225, 30, 40};
            else if (amber) c = {250, 175, 30};
            break;
          }
          case 2:  // blue card with a white band and a blue box on it
            c = {30, 118, 205};
            if (y >= 5 && y <= 8) c = (x >= 7 && x <= 11) ? Rgb{30, 118, 205} : Rgb{255, 255, 255};
            break;
          case 3:  // white card with a dark bar and an orange disc
            if (y >= 5 && y <= 7 && x >= 2 && x <= 9) c = {60, 60, 70};
            if (std::hypot(cx - 13.5, cy - 6.5) < 3.4) c = {240, 120, 20};
            if (y >= CardH - 3) c = {240, 120, 20};
            break;
          case 4: {  // bank: pale green card with a columned building
            c = {214, 236, 214};
            Rgb ink{30, 110, 60};
            int mid = CardW / 2;
            if (y >= 2 && y <= 4 && std::abs(x - mid) <= 2 * (y - 1)) c = ink;  // roof
            if (y >= 5 && y <= 9 && x >= 4 && x <= 14 && x % 3 == 1) c = ink;   // columns
            if (y == 10 && x >= 3 && x <= 15) c = ink;                          // step
            break;
          }
        }
        canvas.Set(x0 + x, Top + y, rim ? edge : c);
      }
  }
}

std::vector<std::uint8_t> MakeDonateIcon() {
  Canvas canvas;
  DrawButton(canvas);
  DrawCards(canvas);

  // One-image icon: directory, one entry, then a bottom-up 32-bit DIB whose
  // header height counts the colour rows and the mask rows together, then the
  // 1-bit AND mask (1 = transparent) with rows padded to 32 bits.
  const int xorRow = DonateWidth * 4;
  const int maskRow = (DonateWidth + 31) / 32 * 4;
  const std::uint32_t imageBytes = 40 + std::uint32_t(xorRow + maskRow) * DonateHeight;
  std::vector<std::uint8_t> out;
  auto u8 = [&](unsigned v) { out.push_back(std::uint8_t(v)); };
  auto u16 = [&](unsigned v) { u8(v & 0xFF); u8(v >> 8 & 0xFF); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  u16(0); u16(1); u16(1);                     // reserved, type icon, one image
  u8(DonateWidth); u8(DonateHeight); u8(0); u8(0);
  u16(1); u16(32); u32(imageBytes); u32(6 + 16);
  u32(40); u32(DonateWidth); u32(2 * DonateHeight); u16(1); u16(32);
  u32(0); u32(std::uint32_t(xorRow + maskRow) * DonateHeight); u32(0); u32(0); u32(0); u32(0);
  const auto& px = canvas.Pixels();
  for (int y = DonateHeight - 1; y >= 0; --y)
    for (int x = 0; x < DonateWidth; ++x) u32(px[y * DonateWidth + x]);
  for (int y = DonateHeight - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(maskRow, 0);
    for (int x = 0; x < DonateWidth; ++x)
      if ((px[y * DonateWidth + x] >> 24) == 0) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The application icon: a rounded tile whose surface is itself a normal map,
// a dome with diagonal ripples laid on it by the same rotation of straight up
// that the program applies, in the usual colour coding, with a dark rim.
struct Vec {
  double x, y, z;
};

Vec Normalized(Vec v) {
  double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

// Turns detail by the rotation that carries straight up onto base.
Vec TurnOnto(Vec base, Vec detail) {
  Vec t{base.x, base.y, base.z + 1};
  Vec u{-detail.x, -detail.y, detail.z};
  double k = (t.x * u.x + t.y * u.y + t.z * u.z) / t.z;
  return Normalized({t.x * k - u.x, t.y * k - u.y, t.z * k - u.z});
}

// Straight RGBA of the icon at (u, v) in [0, 1]^2, v down; alpha 0 off the tile.
std::uint32_t IconSample(double u, double v) {
  constexpr double Margin = 0.055, Corner = 0.19, RimWidth = 0.018, BevelWidth = 0.07;
  double a = std::abs(u - 0.5) - (0.5 - Margin - Corner), b = std::abs(v - 0.5) - (0.5 - Margin - Corner);
  double depth = Corner - std::hypot(std::max(a, 0.0), std::max(b, 0.0)) - std::min(std::max(a, b), 0.0);
  if (depth < 0) return 0;
  if (depth < RimWidth) return 0xFF2A2C5Au;
  // Base: a bevel along the rim and a dome in the middle, each as a slope.
  double x = u - 0.5, y = 0.5 - v;
  Vec base{0, 0, 1};
  if (depth < RimWidth + BevelWidth) {
    // Outward slope direction: from the centre, along the nearer axis.
    double t = (depth - RimWidth) / BevelWidth;
    double slope = 0.9 * std::cos(t * Pi / 2);
    double ox = std::abs(x) >= std::abs(y) ? (x > 0 ? 1 : -1) : 0, oy = ox == 0 ? (y > 0 ? 1 : -1) : 0;
    if (a > 0 && b > 0) {
      double l = std::hypot(a, b);
      ox = (x > 0 ? 1 : -1) * a / l;
      oy = (y > 0 ? 1 : -1) * b / l;
    }
    base = Normalized({ox * slope, oy * slope, 1});
  }
  constexpr double DomeRadius = 0.3;
  double r = std::hypot(x, y);
  if (r < DomeRadius) base = Normalized({x / DomeRadius, y / DomeRadius, std::sqrt(1 - r * r / (DomeRadius * DomeRadius)) + 0.08});
  // Detail: ripples running across the tile diagonally.
  double phase = 2 * Pi * 3.5 * (x + y);
  double slope = 0.32 * std::cos(phase);
  Vec n = TurnOnto(base, Normalized({-slope, -slope, 1}));
  auto channel = [](double c) { return std::uint32_t(Clamp255(std::nearbyint(127.5 + 127.5 * c))); };
  return 0xFF000000u | channel(n.x) << 16 | channel(n.y) << 8 | channel(n.z);
}

// The icon at size x size, each pixel the mean of 8 x 8 samples: colour over
// the covered samples, alpha the covered share.
std::vector<std::uint32_t> DrawIcon(int size) {
  constexpr int Sub = 8;
  std::vector<std::uint32_t> pixels(std::size_t(size) * size);
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0;
      int covered = 0;
      for (int j = 0; j < Sub; ++j)
        for (int i = 0; i < Sub; ++i) {
          std::uint32_t c = IconSample((px + (i + 0.5) / Sub) / size, (py + (j + 0.5) / Sub) / size);
          if (!(c >> 24)) continue;
          ++covered;
          r += c >> 16 & 0xFF;
          g += c >> 8 & 0xFF;
          b += c & 0xFF;
        }
      if (!covered) continue;
      auto mean = [&](double sum) { return std::uint32_t(std::nearbyint(sum / covered)); };
      std::uint32_t alpha = std::uint32_t(std::nearbyint(255.0 * covered / (Sub * Sub)));
      pixels[std::size_t(py) * size + px] = alpha << 24 | mean(r) << 16 | mean(g) << 8 | mean(b);
    }
  return pixels;
}

// An 8-bit RGBA PNG: the program's own writer makes opaque maps only.
std::vector<std::uint8_t> EncodeRgbaPng(const std::vector<std::uint32_t>& pixels, int size) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < size; ++x) {
      std::uint32_t c = pixels[std::size_t(y) * size + x];
      for (int shift : {16, 8, 0, 24}) raw.push_back(std::uint8_t(c >> shift));
    }
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
  packed.resize(packedSize);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    std::uint32_t n = std::uint32_t(data.size());
    for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(n >> shift));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    std::uint32_t crc = std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
    for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(crc >> shift));
  };
  std::vector<std::uint8_t> header;
  for (std::uint32_t v : {std::uint32_t(size), std::uint32_t(size)})
    for (int shift : {24, 16, 8, 0}) header.push_back(std::uint8_t(v >> shift));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, not interlaced
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> [<icon theme folder>]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  try {
    // The maps go through the program's own PNG writer, the format it reads them back in.
    for (auto [name, map] : {std::pair{"/map1.png", MakeMap1()}, std::pair{"/map2.png", MakeMap2()}}) {
      TFileStream file(dir + name, TFileStream::fmCreate);
      TPNGObject::WriteRaster(map, file);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  if (!WriteFile(dir + "/donate.ico", MakeDonateIcon())) {
    std::fprintf(stderr, "%s: cannot write %s/donate.ico\n", argv[0], dir.c_str());
    return 1;
  }
  if (argc == 3) {
    for (int size : {48, 256}) {
      const std::string sized = std::to_string(size) + "x" + std::to_string(size);
      const std::filesystem::path folder = std::filesystem::path(argv[2]) / "hicolor" / sized / "apps";
      std::error_code ignored;
      std::filesystem::create_directories(folder, ignored);
      const std::vector<std::uint8_t> png = EncodeRgbaPng(DrawIcon(size), size);
      if (png.empty() || !WriteFile((folder / "quorvel.png").string(), png)) {
        std::fprintf(stderr, "%s: cannot write %s/quorvel.png\n", argv[0], folder.c_str());
        return 1;
      }
    }
  }
  return 0;
}
