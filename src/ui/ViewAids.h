#pragma once
// What the views offer beyond showing a raster: wheel zoom arithmetic, the
// pixel readout's numbers and the lit preview's shading.
#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>

#include "normalmath/VectorGeometry.h"
#include "platform/Bitmap32.h"
#include "platform/Bitmap64.h"
#include "platform/Resampling.h"  // the zoom limits

// ---- Zoom ----

// One wheel notch is 120 eighths of a degree; four notches double the scale.
inline constexpr double WheelDeltaPerDoubling = 480.0;

// The scale at which a raster of w x h just fits a view of viewWidth x viewHeight.
double FitScale(int w, int h, int viewWidth, int viewHeight);

// The scale after a wheel turn of angleDelta eighths of a degree: kept within
// [min(fitScale, 1/64), 32]. Scales a whole number of notches away from a
// power of two land on it exactly, so texel blocks stay whole.
float ZoomedScale(float scale, int angleDelta, double fitScale);

struct TZoomPlacement {
  float scale;
  float offsetHorz, offsetVert;
};

// New top-left corner for a raster drawn from origin at scale, so that the
// raster point under pointer stays there at newScale.
TZoomPlacement ZoomAbout(float scale, QPointF origin, QPointF pointer, float newScale);

// ---- Pixel readout ----

struct TPixelReading {
  unsigned r, g, b, a;
  TVec3 normal;    // as the map arithmetic decodes it, not normalized
  double length;   // of normal
  bool null;       // decodes to the null vector: no direction
  TVec3 unit;      // the normal normalized by the arithmetic's own routine
  double degreesFromUp;
};

// greenDown: the pixel is of a green-down map, whose decoded y is negated (0 - y).
TPixelReading ReadPixel(TColor32 pixel, bool greenDown = false);
// The readout's lines for one pixel at (x, y), headed by title when it has one.
QStringList ReadoutLines(const QString& title, int x, int y, TColor32 pixel, bool greenDown = false);
// The same for a deep map's pixel: its 16-bit values and the deep decoding.
QStringList ReadoutLines64(const QString& title, int x, int y, TColor64 pixel);

// ---- Lit preview ----

// A direction toward the light in the maps' tangent space (+x right, +y up
// the picture, +z out of it), unit length.
struct TLight {
  float x, y, z;
};

TLight DefaultLight();
// The light for a pointer at (x, y) in a view of width x height: the view
// is the hemisphere seen from above, its centre straight up, its edge low.
TLight LightFromPointer(int x, int y, int width, int height);

// Grey level of a pixel's surface lit by light: a grey albedo with Lambert
// diffuse over a small ambient term, plus a soft specular highlight.
unsigned LitGrey(TColor32 pixel, const TLight& light);
// Shades every pixel of colours (RGB32) into out, resized to match.
void ShadeLit(const QImage& colours, QImage& out, const TLight& light);
// The light that shades a green-down map's pixels as a green-up map's would
// be shaded by light: mirrored in y, as their normals are.
TLight LightForGreenDown(const TLight& light);
