// Metafiles made by the tools people use (Inkscape, gnuplot, fig2dev), drawn
// and compared with Inkscape's and LibreOffice's renderings of the same file
// over white. tools/make-metafile-references.sh makes the files and Inkscape's
// pictures from the sources beside them, tools/make-libreoffice-references.sh
// LibreOffice's (<file>.libreoffice.png); make-text-samples.py there writes
// the text samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "imagefiles/PictureFormats.h"
#include "imagefiles/metafile/MetafileFonts.h"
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

// Both references of a file, as far as each exists.
struct TReferences {
  TBitmap32 Inkscape, LibreOffice;
};

TReferences ReferencesOf(const std::string& file) {
  TReferences r;
  for (auto [picture, suffix] : {std::pair{&r.Inkscape, ".png"}, std::pair{&r.LibreOffice, ".libreoffice.png"}}) {
    const std::filesystem::path path = kFolder / (file + suffix);
    if (std::filesystem::exists(path)) LoadMapFromFile(*picture, path.string());
  }
  return r;
}

TEST(RealMetafiles, AgreeWithTheNearerReference) {
  struct Case {
    const char* File;
    double MaxPercentOff;  // from the nearer of the two references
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
    TBitmap32 ours;
    LoadMapFromFile(ours, (kFolder / c.File).string());
    const TReferences references = ReferencesOf(c.File);
    double nearest = 100;
    for (auto [reference, name] : {std::pair{&references.Inkscape, "inkscape"},
                                   std::pair{&references.LibreOffice, "libreoffice"}}) {
      if (reference->Empty()) continue;
      EXPECT_LE(std::abs(ours.Width() - reference->Width()), 1) << name;
      EXPECT_LE(std::abs(ours.Height() - reference->Height()), 1) << name;
      const double off = PercentOff(ours, *reference);
      nearest = std::min(nearest, off);
      RecordProperty(std::string(c.File) + " " + name, std::to_string(off));
    }
    EXPECT_LE(nearest, c.MaxPercentOff);
  }
}

// Where the ink is, whatever its edges: the share of one picture's dark
// pixels (below half brightness) that have a dark pixel of the other within
// two pixels, in per cent. Anti-aliasing and a pixel of placement pass; a
// word in the wrong order or a letter of the wrong shape doesn't.
double InkFound(const TBitmap32& ours, const TBitmap32& other) {
  auto dark = [](const TBitmap32& b, int x, int y) {
    const TColor32 p = b.Pixel(x, y);
    return RedComponent(p) * 299 + GreenComponent(p) * 587 + BlueComponent(p) * 114 < 128 * 1000;
  };
  const int width = std::min(ours.Width(), other.Width()), height = std::min(ours.Height(), other.Height());
  long ink = 0, found = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!dark(ours, x, y)) continue;
      ++ink;
      bool near = false;
      for (int yy = std::max(0, y - 2); yy <= std::min(height - 1, y + 2) && !near; ++yy)
        for (int xx = std::max(0, x - 2); xx <= std::min(width - 1, x + 2) && !near; ++xx) near = dark(other, xx, yy);
      found += near;
    }
  return ink ? 100.0 * double(found) / double(ink) : 100;
}

// Right-to-left lines in the order they are seen, Arabic joined, digits and
// Latin words inside them, and a line per script (from another face where the
// selected one lacks it): their ink where LibreOffice puts it, both ways.
TEST(RealMetafiles, TextSamplesAgreeWithLibreOffice) {
  struct Case {
    const char* File;
    double MinPercentFound;
    char32_t Needs = 0;  // a character from outside DejaVu and Liberation that the reference shows
  };
  const Case cases[] = {
      {"text-hebrew.emf", 90},
      {"text-arabic.emf", 90},
      {"text-mixed.emf", 90},
      // LibreOffice draws the last line of this one (Hebrew, Arabic and
      // digits) as "42" and a scrap of Arabic only; the rest agrees.
      {"text-scripts.emf", 85, U'\u0915'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    if (c.Needs && !FindFallbackFace(TFontRequest{"Arial"}, c.Needs)) {
      std::cout << "[  SKIPPED ] " << c.File << ": no installed face has U+" << std::hex << unsigned(c.Needs)
                << std::dec << " (scripts/install-deps.sh installs fonts-noto-core)\n";
      continue;
    }
    TBitmap32 ours;
    LoadMapFromFile(ours, (kFolder / c.File).string());
    const TReferences references = ReferencesOf(c.File);
    ASSERT_FALSE(references.LibreOffice.Empty());
    const double ourInk = InkFound(ours, references.LibreOffice), theirs = InkFound(references.LibreOffice, ours);
    EXPECT_GE(ourInk, c.MinPercentFound);
    EXPECT_GE(theirs, c.MinPercentFound);
    RecordProperty(std::string(c.File) + " ours found", std::to_string(ourInk));
    RecordProperty(std::string(c.File) + " theirs found", std::to_string(theirs));
  }
}

// Every line of the many-script sample shows: in the selected face, in one
// that has its script, or as boxes where the machine has none.
TEST(RealMetafiles, EveryScriptLineShows) {
  TBitmap32 picture;
  LoadMapFromFile(picture, (kFolder / "text-scripts.emf").string());
  for (int baseline : {30, 60, 90, 120, 150, 180, 230}) {
    SCOPED_TRACE(baseline);
    int ink = 0;
    for (int y = baseline - 18; y <= baseline + 4; ++y)
      for (int x = 0; x < picture.Width(); ++x) ink += (picture.Pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_GT(ink, 300);
  }
}

}  // namespace
