// Metafiles made by the tools people use (Inkscape, gnuplot, fig2dev), drawn
// and compared with Inkscape's rendering of the same file over white.
// tools/make-metafile-references.sh makes both from the sources beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "imagefiles/PictureFormats.h"
#include "platform/Bitmap32.h"

namespace {

const std::filesystem::path kFolder = std::filesystem::path(QUORVEL_TESTDATA) / "metafiles";

// A pixel agrees when each channel lies within 64 of the range that the other
// picture's 3 x 3 neighbourhood spans: blends of neighbouring colours
// (anti-aliasing) and one-pixel placement pass, missing or extra ink doesn't.
bool Agrees(const TBitmap32& a, const TBitmap32& other, int x, int y, int width, int height) {
  unsigned lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy)
    for (int xx = std::max(0, x - 1); xx <= std::min(width - 1, x + 1); ++xx) {
      const TColor32 p = other.Pixel(xx, yy);
      const unsigned c[3] = {RedComponent(p), GreenComponent(p), BlueComponent(p)};
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], c[i]);
        hi[i] = std::max(hi[i], c[i]);
      }
    }
  const TColor32 p = a.Pixel(x, y);
  const unsigned c[3] = {RedComponent(p), GreenComponent(p), BlueComponent(p)};
  for (int i = 0; i < 3; ++i)
    if (c[i] + 64 < lo[i] || c[i] > hi[i] + 64) return false;
  return true;
}

// The share of pixels, in per cent, where either picture disagrees with the other.
double PercentOff(const TBitmap32& ours, const TBitmap32& reference) {
  const int width = std::min(ours.Width(), reference.Width()), height = std::min(ours.Height(), reference.Height());
  long off = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (!Agrees(ours, reference, x, y, width, height) || !Agrees(reference, ours, x, y, width, height)) ++off;
  return 100.0 * double(off) / (double(width) * height);
}

TEST(RealMetafiles, AgreeWithInkscapesRendering) {
  struct Case {
    const char* File;
    double MaxPercentOff;
  };
  const Case cases[] = {
      {"inkscape-scene.emf", 1},  // shapes, a dashed curve, a clip path, text
      {"inkscape-scene.wmf", 1},
      {"inkscape-text.emf", 1},  // five faces, bold, italic, accents, rotated text
      {"inkscape-text.wmf", 1},
      {"fig2dev-drawing.emf", 1},  // Inkscape draws the geometric dash style as dots; the rest agrees
      // Inkscape gets two things of gnuplot's files wrong, so these hold to
      // what they reach: it draws text aligned to its bottom (TA_BOTTOM) one
      // descent too high, and lines thinner than a pixel as light grey where
      // the platform draws one full pixel (the dotted grid).
      {"gnuplot-chart.emf", 2},
      // And it fills with a monochrome brush as a fixed pink dot pattern,
      // not the brush's bits in the text and background colours.
      {"gnuplot-bars.emf", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    TBitmap32 ours, reference;
    LoadMapFromFile(ours, (kFolder / c.File).string());
    LoadMapFromFile(reference, (kFolder / (std::string(c.File) + ".png")).string());
    EXPECT_LE(std::abs(ours.Width() - reference.Width()), 1);
    EXPECT_LE(std::abs(ours.Height() - reference.Height()), 1);
    const double off = PercentOff(ours, reference);
    EXPECT_LE(off, c.MaxPercentOff);
    RecordProperty(c.File, std::to_string(off));
  }
}

}  // namespace
