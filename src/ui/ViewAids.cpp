/*
 * Holds the arithmetic behind the views. Wheel zoom works on a log2 scale that snaps to quarter
 * powers of two, and ZoomAbout moves the origin so the raster point under the pointer stays put.
 * The pixel readout decodes a 32-bit pixel with the map arithmetic's own routines, decodes a
 * 16-bit pixel with its own offset, and formats both as text lines. The lit preview turns a
 * pointer position into a light, then greys each pixel with a Lambert and specular model; ShadeLit
 * computes the half vector once per image and shares it across all pixels.
 */
#include "ui/ViewAids.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// ---- Zoom ----

double FitScale(int w, int h, int viewWidth, int viewHeight) {
  // A degenerate size gives 1.0 instead of a division by zero or a negative scale.
  if (w <= 0 || h <= 0 || viewWidth <= 0 || viewHeight <= 0) return 1.0;
  // The smaller ratio lets both sides fit: 1000x500 in an 800x800 view gives min(0.8, 1.6) = 0.8.
  return std::min(double(viewWidth) / w, double(viewHeight) / h);
}

float ZoomedScale(float scale, int angleDelta, double fitScale) {
  // When the fit scale is below the smallest zoom, the fit scale becomes the lower limit, so the
  // whole raster can still be shown.
  const double lowest = std::min(fitScale, double(SmallestZoomScale));
  // A notch of 120 adds 0.25 to the level: scale 1 plus one notch gives 2^0.25, about 1.189.
  double level = std::log2(double(scale)) + angleDelta / WheelDeltaPerDoubling;
  // Whole notches from a power of two come back to quarter powers exactly.
  const double quarter = std::round(level * 4) / 4;
  // The snap absorbs the float rounding of the stored scale, so four notches from 1 land on
  // exactly 2 instead of drifting.
  if (std::abs(level - quarter) < 1e-4) level = quarter;
  // Clamping comes after snapping, so the limits need not be quarter powers.
  const double next = std::clamp(std::exp2(level), lowest, double(MaxZoomScale));
  return float(next);
}

TZoomPlacement ZoomAbout(float scale, QPointF origin, QPointF pointer, float newScale) {
  // scale must be nonzero. From scale 1 to 2 with origin 0 and pointer 100, the new origin is 100
  // - 100 * 2 = -100, which puts raster point 100 back at -100 + 100 * 2 = 100.
  const double ratio = double(newScale) / double(scale);
  return {newScale, float(pointer.x() - (pointer.x() - origin.x()) * ratio),
          float(pointer.y() - (pointer.y() - origin.y()) * ratio)};
}

// ---- Pixel readout ----

TPixelReading ReadPixel(TColor32 pixel, bool greenDown) {
  TPixelReading r{};
  r.r = RedComponent(pixel);
  r.g = GreenComponent(pixel);
  r.b = BlueComponent(pixel);
  r.a = AlphaComponent(pixel);
  r.normal = PixelToVec3(pixel);
  // Subtracting from 0 gives +0 for a zero y, where unary minus would give -0.
  if (greenDown) r.normal.y = 0.0f - r.normal.y;
  const TVec3& n = r.normal;
  // The sum is taken in double so the shown length is not float-rounded.
  r.length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
  // A null reading leaves unit and degreesFromUp at their zero initial values.
  r.null = SameVec3(n, ZeroVec3);
  if (!r.null) {
    // The same routines and roundings the repair uses for its angles.
    r.unit = NormalizedVec3(n);
    const float cosine = float(CosBetween(UnitZ, n));
    const float radians = float(ArcCosine(cosine));
    r.degreesFromUp = double(float(RadiansToDegrees(radians)));
  }
  return r;
}

QStringList ReadoutLines(const QString& title, int x, int y, TColor32 pixel, bool greenDown) {
  const TPixelReading r = ReadPixel(pixel, greenDown);
  QStringList lines;
  auto fixed = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
  // The title and its two-space gap appear only when a title is given.
  lines << (title.isEmpty() ? QString() : title + "  ") + QString("x %1  y %2").arg(x).arg(y);
  lines << QString("RGBA %1 %2 %3 %4").arg(r.r).arg(r.g).arg(r.b).arg(r.a);
  lines << QString("n (%1, %2, %3)  |n| %4")
               .arg(fixed(r.normal.x, 0), fixed(r.normal.y, 0), fixed(r.normal.z, 0), fixed(r.length, 2));
  if (r.null) {
    lines << "null vector: no direction";
  } else {
    lines << QString("unit (%1, %2, %3)").arg(fixed(r.unit.x, 3), fixed(r.unit.y, 3), fixed(r.unit.z, 3));
    lines << QString("%1\u00B0 from straight up").arg(fixed(r.degreesFromUp, 1));
  }
  return lines;
}

QStringList ReadoutLines64(const QString& title, int x, int y, TColor64 pixel) {
  // Red and green are centred by subtracting 32639, and blue is taken as z unchanged; a red of
  // 32639 reads as x = 0.
  const double nx = double(RedComponent64(pixel)) - 32639.0, ny = double(GreenComponent64(pixel)) - 32639.0,
               nz = double(BlueComponent64(pixel));
  const double length = std::sqrt((nx * nx + ny * ny) + nz * nz);
  auto fixed = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
  QStringList lines;
  lines << (title.isEmpty() ? QString() : title + "  ") + QString("x %1  y %2").arg(x).arg(y);
  lines << QString("RGBA16 %1 %2 %3 %4")
               .arg(RedComponent64(pixel))
               .arg(GreenComponent64(pixel))
               .arg(BlueComponent64(pixel))
               .arg(AlphaComponent64(pixel));
  lines << QString("n (%1, %2, %3)  |n| %4").arg(fixed(nx, 0), fixed(ny, 0), fixed(nz, 0), fixed(length, 2));
  if (length == 0) {
    lines << "null vector: no direction";
  } else {
    lines << QString("unit (%1, %2, %3)").arg(fixed(nx / length, 5), fixed(ny / length, 5), fixed(nz / length, 5));
    // min(1.0, …) keeps acos inside its domain when rounding pushes the cosine just above 1.
    lines << QString("%1\u00B0 from straight up").arg(fixed(std::acos(std::min(1.0, nz / length)) * 57.29577951308232, 2));
  }
  return lines;
}

// ---- Lit preview ----

namespace {

constexpr float Albedo = 0.72f;
constexpr float Ambient = 0.14f;
constexpr float Specular = 0.22f;

TLight Normalized(float x, float y, float z) {
  const float length = std::sqrt(x * x + y * y + z * z);
  return {x / length, y / length, z / length};
}

// The half vector between the light and a viewer straight above.
TLight HalfVector(const TLight& light) { return Normalized(light.x, light.y, light.z + 1.0f); }

inline unsigned Shade(unsigned red, unsigned green, unsigned blue, const TLight& l, const TLight& h) {
  // Red and green are centred on 127 and blue is z. The vector is not normalized; the dot products
  // are scaled by inverse instead.
  const float nx = float(int(red) - 127), ny = float(int(green) - 127), nz = float(blue);
  const float squared = nx * nx + ny * ny + nz * nz;
  float value = Albedo * Ambient;
  // A null pixel gets the ambient term only.
  if (squared > 0) {
    const float inverse = 1.0f / std::sqrt(squared);
    const float diffuse = (nx * l.x + ny * l.y + nz * l.z) * inverse;
    // A surface facing away from the light gets no diffuse and no highlight.
    if (diffuse > 0) {
      float highlight = std::max(0.0f, (nx * h.x + ny * h.y + nz * h.z) * inverse);
      highlight *= highlight;  // a soft lobe: the 16th power
      highlight *= highlight;
      highlight *= highlight;
      highlight *= highlight;
      // With an up normal and an overhead light: 0.72*0.14 + 0.72*0.86 + 0.22 = 0.94, which
      // becomes grey 240.
      value += Albedo * (1.0f - Ambient) * diffuse + Specular * highlight;
    }
  }
  return unsigned(std::min(255.0f, value * 255.0f + 0.5f));
}

}  // namespace

TLight LightForGreenDown(const TLight& light) {
  return {light.x, 0.0f - light.y, light.z};
}

TLight DefaultLight() { return Normalized(-1.0f, 1.0f, 1.4142135f); }

TLight LightFromPointer(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return DefaultLight();
  // Pixel centres map into (-1, 1), with y flipped so up on screen is +y: x 99 of 100 gives 0.99.
  float lx = 2.0f * (float(x) + 0.5f) / float(width) - 1.0f;
  float ly = 1.0f - 2.0f * (float(y) + 0.5f) / float(height);
  float rim = lx * lx + ly * ly;
  // Points outside the unit disc, such as the view's corners, are pulled onto its rim.
  if (rim > 1.0f) {
    const float scale = 1.0f / std::sqrt(rim);
    lx *= scale;
    ly *= scale;
    rim = 1.0f;
  }
  // Never quite at the horizon, so that a flat map keeps some light.
  const float lz = std::max(0.1f, std::sqrt(std::max(0.0f, 1.0f - rim)));
  // The 0.1 floor breaks unit length at the rim, so the vector is normalized again.
  return Normalized(lx, ly, lz);
}

unsigned LitGrey(TColor32 pixel, const TLight& light) {
  return Shade(RedComponent(pixel), GreenComponent(pixel), BlueComponent(pixel), light, HalfVector(light));
}

void ShadeLit(const QImage& colours, QImage& out, const TLight& light) {
  // The buffer is reallocated only on a size or format mismatch, so repeated shading reuses it.
  if (out.size() != colours.size() || out.format() != QImage::Format_RGB32)
    out = QImage(colours.size(), QImage::Format_RGB32);
  if (out.isNull()) return;
  const TLight half = HalfVector(light);
  for (int y = 0; y < colours.height(); ++y) {
    // Reads each scanline as 32-bit words, so colours must hold 32-bit pixels.
    const auto* src = reinterpret_cast<const std::uint32_t*>(colours.constScanLine(y));
    auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
    for (int x = 0; x < colours.width(); ++x) {
      const std::uint32_t c = src[x];
      const unsigned grey = Shade(RedComponent(c), GreenComponent(c), BlueComponent(c), light, half);
      // Multiplying by 0x010101 copies the grey into the red, green and blue bytes; the alpha byte
      // is set opaque.
      dst[x] = 0xFF000000u | grey * 0x010101u;
    }
  }
}
