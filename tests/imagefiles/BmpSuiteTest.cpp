// Every file of the BMP Suite with its expected outcome: the good files match
// their reference renderings, the questionable and bad ones decode or fail
// with a clear message, and none of them crashes or reads out of bounds.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <set>

#include "imagefiles/PictureFormats.h"
#include "platform/Exceptions.h"

namespace {

// Root of the suite's files: the g, q and b folders hold the pictures and ref/ holds the PNG
// renderings that Matches rows compare against.
const std::string kSuite = std::string(QUORVEL_TESTDATA) + "/bmpsuite/";

// Each value stands for one exact string, given by Describe. The test passes only when that string
// equals what Load returns, so a wrong outcome shows up as a plain string mismatch.
enum class Outcome {
  Matches,      // decodes to the red, green and blue of the reference PNG
  Decodes,      // decodes; no reference to compare with
  NotValid,     // "Bitmap image is not valid"
  ReadError,    // "Stream read error"
  TooLarge,  // beyond the raster size gate: 3000000 x 2000000
};

struct SuiteFile {
  const char* File;
  Outcome Expected;
  const char* Reference = nullptr;  // in ref/
};

// Every file in g, q and b must have a row here, because the test fails on any file it finds with
// no row. Several rows share one reference where the file stores the same picture in another
// layout.
const SuiteFile kFiles[] = {
    // Good files.
    {"g/pal1.bmp", Outcome::Matches, "pal1.png"},
    {"g/pal1bg.bmp", Outcome::Matches, "pal1bg.png"},
    {"g/pal1wb.bmp", Outcome::Matches, "pal1.png"},
    {"g/pal4.bmp", Outcome::Matches, "pal4.png"},
    {"g/pal4gs.bmp", Outcome::Matches, "pal4gs.png"},
    {"g/pal4rle.bmp", Outcome::Matches, "pal4.png"},
    {"g/pal8-0.bmp", Outcome::Matches, "pal8.png"},
    {"g/pal8.bmp", Outcome::Matches, "pal8.png"},
    {"g/pal8gs.bmp", Outcome::Matches, "pal8gs.png"},
    {"g/pal8nonsquare.bmp", Outcome::Matches, "pal8nonsquare-e.png"},
    {"g/pal8os2.bmp", Outcome::Matches, "pal8.png"},
    {"g/pal8rle.bmp", Outcome::Matches, "pal8.png"},
    {"g/pal8topdown.bmp", Outcome::Matches, "pal8.png"},
    {"g/pal8v4.bmp", Outcome::Matches, "pal8.png"},
    {"g/pal8v5.bmp", Outcome::Matches, "pal8.png"},
    {"g/pal8w124.bmp", Outcome::Matches, "pal8w124.png"},
    {"g/pal8w125.bmp", Outcome::Matches, "pal8w125.png"},
    {"g/pal8w126.bmp", Outcome::Matches, "pal8w126.png"},
    {"g/rgb16-565.bmp", Outcome::Matches, "rgb16-565.png"},
    {"g/rgb16-565pal.bmp", Outcome::Matches, "rgb16-565.png"},
    {"g/rgb16.bmp", Outcome::Matches, "rgb16.png"},
    {"g/rgb16bfdef.bmp", Outcome::Matches, "rgb16.png"},
    {"g/rgb24.bmp", Outcome::Matches, "rgb24.png"},
    {"g/rgb24pal.bmp", Outcome::Matches, "rgb24.png"},
    {"g/rgb32.bmp", Outcome::Matches, "rgb24.png"},
    {"g/rgb32bf.bmp", Outcome::Matches, "rgb24.png"},
    {"g/rgb32bfdef.bmp", Outcome::Matches, "rgb24.png"},

    // Questionable files.
    {"q/pal1huffmsb.bmp", Outcome::NotValid},
    {"q/pal1p1.bmp", Outcome::Matches, "pal1p1.png"},
    {"q/pal2.bmp", Outcome::NotValid},
    {"q/pal2color.bmp", Outcome::NotValid},
    {"q/pal4rlecut.bmp", Outcome::Matches, "pal4rlecut-b.png"},
    {"q/pal4rletrns.bmp", Outcome::Matches, "pal4rletrns-b.png"},
    {"q/pal8offs.bmp", Outcome::Matches, "pal8.png"},
    {"q/pal8os2-hs.bmp", Outcome::Decodes},
    {"q/pal8os2-sz.bmp", Outcome::Decodes},
    {"q/pal8os2sp.bmp", Outcome::Decodes},
    {"q/pal8os2v2-16.bmp", Outcome::NotValid},
    {"q/pal8os2v2-40sz.bmp", Outcome::Decodes},
    {"q/pal8os2v2-sz.bmp", Outcome::Decodes},
    {"q/pal8os2v2.bmp", Outcome::Decodes},
    {"q/pal8oversizepal.bmp", Outcome::Matches, "pal8.png"},
    {"q/pal8rlecut.bmp", Outcome::Matches, "pal8rlecut-b.png"},
    {"q/pal8rletrns.bmp", Outcome::Matches, "pal8rletrns-b.png"},
    {"q/rgb16-231.bmp", Outcome::Matches, "rgb16-231.png"},
    {"q/rgb16-3103.bmp", Outcome::Matches, "rgb16-3103.png"},
    {"q/rgb16faketrns.bmp", Outcome::Matches, "rgb16faketrns.png"},
    {"q/rgb24jpeg.bmp", Outcome::NotValid},
    {"q/rgb24largepal.bmp", Outcome::Matches, "rgb24.png"},
    {"q/rgb24lprof.bmp", Outcome::Matches, "rgb24.png"},
    {"q/rgb24png.bmp", Outcome::NotValid},
    {"q/rgb24prof.bmp", Outcome::Matches, "rgb24.png"},
    {"q/rgb24prof2.bmp", Outcome::Decodes},  // its colour profile, which is not applied, changes the colours
    {"q/rgb24rle24.bmp", Outcome::NotValid},
    {"q/rgb32-111110.bmp", Outcome::Decodes},
    {"q/rgb32-7187.bmp", Outcome::Matches, "rgb32-7187.png"},
    {"q/rgb32-xbgr.bmp", Outcome::Matches, "rgb24.png"},
    {"q/rgb32fakealpha.bmp", Outcome::Matches, "rgb24.png"},
    {"q/rgb32h52.bmp", Outcome::Matches, "rgb24.png"},
    {"q/rgba16-1924.bmp", Outcome::Matches, "rgba16-1924.png"},
    {"q/rgba16-4444.bmp", Outcome::Matches, "rgba16-4444.png"},
    {"q/rgba16-5551.bmp", Outcome::Matches, "rgba16-5551.png"},
    {"q/rgba32-1.bmp", Outcome::Matches, "rgba32.png"},
    {"q/rgba32-1010102.bmp", Outcome::Matches, "rgba32-1010102.png"},
    {"q/rgba32-2.bmp", Outcome::Matches, "rgba32.png"},
    {"q/rgba32-61754.bmp", Outcome::Matches, "rgba32-61754.png"},
    {"q/rgba32-81284.bmp", Outcome::Matches, "rgba32-81284.png"},
    {"q/rgba32abf.bmp", Outcome::NotValid},
    {"q/rgba32h56.bmp", Outcome::Matches, "rgba32.png"},
    {"q/rgba64.bmp", Outcome::NotValid},

    // Bad files.
    {"b/badbitcount.bmp", Outcome::NotValid},
    {"b/badbitssize.bmp", Outcome::Decodes},
    {"b/baddens1.bmp", Outcome::Decodes},
    {"b/baddens2.bmp", Outcome::Decodes},
    {"b/badfilesize.bmp", Outcome::Decodes},
    {"b/badheadersize.bmp", Outcome::Decodes},  // a 66-byte info header: 40 or more is accepted
    {"b/badpalettesize.bmp", Outcome::ReadError},
    {"b/badplanes.bmp", Outcome::NotValid},
    {"b/badrle.bmp", Outcome::Decodes},
    {"b/badrle4.bmp", Outcome::Decodes},
    {"b/badrle4bis.bmp", Outcome::Decodes},
    {"b/badrle4ter.bmp", Outcome::Decodes},
    {"b/badrlebis.bmp", Outcome::Decodes},
    {"b/badrleter.bmp", Outcome::Decodes},
    {"b/badwidth.bmp", Outcome::NotValid},
    {"b/pal8badindex.bmp", Outcome::Decodes},
    {"b/reallybig.bmp", Outcome::TooLarge},
    {"b/rgb16-880.bmp", Outcome::Matches, "rgb16-880.png"},
    {"b/rletopdown.bmp", Outcome::NotValid},
    {"b/shortfile.bmp", Outcome::Decodes},
};

// The texts for NotValid, ReadError and TooLarge must equal the caught exception's what() word for
// word, limits and sizes included.
std::string Describe(Outcome o) {
  switch (o) {
    case Outcome::Matches: return "matches its reference";
    case Outcome::Decodes: return "decodes";
    case Outcome::NotValid: return "Bitmap image is not valid";
    case Outcome::ReadError: return "Stream read error";
    case Outcome::TooLarge: return "Picture too large: 3000000 x 2000000 pixels (the limit is 16384 x 16384)";
  }
  // Only reached for a value outside the listed enumerators. It gives an empty string, which no
  // Load result equals.
  return {};
}

// What loading the file gives, and the first pixel that differs from the reference.
std::string Load(const SuiteFile& f) {
  // Filled by LoadMapFromFile. It is only read once the load has returned without throwing.
  TBitmap32 raster;
  // The three caught exception types become their message, so the loop goes on to the next file.
  // Any other exception leaves Load and fails the test as a whole.
  try {
    LoadMapFromFile(raster, kSuite + f.File);
  } catch (const EInvalidGraphic& e) {
    return e.what();
  } catch (const EReadError& e) {
    return e.what();
  } catch (const EOutOfMemory& e) {
    return e.what();
  }
  // No Outcome describes an empty raster, so a load that gives nothing always fails its row.
  if (raster.Empty()) return "empty picture";
  if (!f.Reference) return "decodes";
  // The reference is decoded by Qt's own PNG reader, which is independent of the code under test.
  QImage ref(QString::fromStdString(kSuite + "ref/" + f.Reference));
  if (ref.isNull()) return std::string("reference unreadable: ") + f.Reference;
  // ARGB32 makes each scanline a run of 0xAARRGGBB words, the same packing as TColor32. For
  // example, 0x80112233 has alpha 0x80 and red, green and blue 0x11, 0x22 and 0x33. So the two can
  // be compared as plain integers.
  ref = ref.convertToFormat(QImage::Format_ARGB32);
  // A size mismatch reports the decoded size, so the row shows what the reader produced.
  if (ref.width() != raster.Width() || ref.height() != raster.Height())
    return "size " + std::to_string(raster.Width()) + "x" + std::to_string(raster.Height());
  for (int y = 0; y < ref.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(ref.constScanLine(y));
    for (int x = 0; x < ref.width(); ++x) {
      // Where the reference is fully transparent its colour says nothing.
      if (qAlpha(line[x]) == 0) continue;
      // The 0xFFFFFF mask drops alpha on both sides, so only red, green and blue must agree. A
      // decoded pixel with a different alpha still matches.
      if ((line[x] & 0xFFFFFF) != (raster.Pixel(x, y) & 0xFFFFFF)) {
        // 96 bytes hold the longest possible message: two coordinates and two six-digit hex
        // colours. snprintf cuts the text at the buffer's end in any case.
        char text[96];
        std::snprintf(text, sizeof text, "pixel %d,%d is %06X, reference %06X", x, y,
                      raster.Pixel(x, y) & 0xFFFFFF, line[x] & 0xFFFFFF);
        // Only the first differing pixel, in row order, is reported.
        return text;
      }
    }
  }
  return "matches its reference";
}

}  // namespace

// Two checks run here: each listed file gives its expected result, and no file in the suite
// folders goes without a row.
TEST(BmpSuite, EveryFileHasItsExpectedOutcome) {
  std::set<std::string> listed;
  for (const SuiteFile& f : kFiles) {
    // Ties any failure below to the row's file name.
    SCOPED_TRACE(f.File);
    // Keeps each row's path in the same "folder/name" form that the directory walk below builds,
    // so the two can be matched.
    listed.insert(f.File);
    // A failure prints both strings, the actual result beside the expected text.
    EXPECT_EQ(Load(f), Describe(f.Expected));
  }
  // A file added to the suite needs its own row.
  for (const char* folder : {"g", "q", "b"})
    for (const auto& entry : std::filesystem::directory_iterator(kSuite + folder))
      EXPECT_TRUE(listed.count(std::string(folder) + "/" + entry.path().filename().string()))
          << entry.path() << " has no row";
}
