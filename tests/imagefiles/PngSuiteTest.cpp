// The PngSuite conformance files: every valid file decodes to the pixels a
// second decoder (Qt's, over libpng) gives, and every corrupt one fails with
// its message.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imagefiles/png/PngImage.h"
#include "imagefiles/PictureFormats.h"
#include "platform/Exceptions.h"

namespace {

namespace fs = std::filesystem;
const fs::path kSuite = fs::path(QUORVEL_TESTDATA) / "pngsuite";

std::vector<std::uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The gAMA value of a file, found by walking its chunks; 0 without one.
std::uint32_t GammaOf(const std::vector<std::uint8_t>& f) {
  auto be = [&](std::size_t i) {
    return std::uint32_t(f[i]) << 24 | std::uint32_t(f[i + 1]) << 16 | std::uint32_t(f[i + 2]) << 8 | f[i + 3];
  };
  for (std::size_t pos = 8; pos + 8 <= f.size();) {
    std::uint32_t len = be(pos);
    if (std::memcmp(&f[pos + 4], "gAMA", 4) == 0 && len >= 4) return be(pos + 8);
    pos += 12 + std::size_t(len);
  }
  return 0;
}

TEST(PngSuite, EveryValidFileMatchesASecondDecoder) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png" || name[0] == 'x') continue;
    SCOPED_TRACE(name);
    ++files;
    TPNGObject png;
    ASSERT_NO_THROW(png.LoadFromFile(entry.path().string()));
    // Qt misplaces pixels of 16-bit RGB files with a tRNS colour; those two
    // are checked against their stored samples below.
    if (name == "tbbn2c16.png" || name == "tbgn2c16.png") continue;
    QImage ref(QString::fromStdString(entry.path().string()));
    ASSERT_FALSE(ref.isNull());
    // 16 bits per channel, so that 16-bit samples can be cut to their high byte.
    ref = ref.convertToFormat(QImage::Format_RGBA64);
    ASSERT_EQ(png.Width(), ref.width());
    ASSERT_EQ(png.Height(), ref.height());

    std::uint32_t g = GammaOf(ReadAll(entry.path()));
    int table[256];
    for (int v = 0; v < 256; ++v)
      table[v] = g ? int(std::nearbyint(255.0 * std::pow(v / 255.0, 100000.0 / (2.2 * g)))) : v;

    int mismatches = 0;
    for (int y = 0; y < ref.height(); ++y) {
      const QRgba64* line = reinterpret_cast<const QRgba64*>(ref.constScanLine(y));
      for (int x = 0; x < ref.width(); ++x) {
        // Qt does not keep the colour of fully transparent pixels; those
        // are checked against the stored samples below.
        if (line[x].alpha() == 0) continue;
        TColor32 want = Color32(table[line[x].red() >> 8], table[line[x].green() >> 8], table[line[x].blue() >> 8]);
        TColor32 got = png.Image().Pixel(x, y);
        if (got != want && ++mismatches <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": got " << std::hex << got << " want " << want;
      }
    }
  }
  EXPECT_GT(files, 150);
}

// Pixels of a tRNS colour keep their stored colour (after gAMA), opaque; the
// 16-bit samples were unfiltered by hand.
TEST(PngSuite, TransparentColourKeepsItsStoredValue) {
  struct Case {
    const char* file;
    int x, y;
    TColor32 want;
  } cases[] = {
      // 16-bit RGB, tRNS white, gAMA 100000: samples e3e3, c9c9 and ffff.
      {"tbbn2c16.png", 14, 2, 0xFFF2F2F2},
      {"tbbn2c16.png", 15, 2, 0xFFE5E5E5},
      {"tbbn2c16.png", 24, 0, 0xFFFFFFFF},
      {"tbbn2c16.png", 27, 1, 0xFFFFFFFF},
      {"tbgn2c16.png", 14, 2, 0xFFF2F2F2},
      {"tbgn2c16.png", 24, 0, 0xFFFFFFFF},
      {"tbbn0g04.png", 0, 0, 0xFFFFFFFF},  // 4-bit grey, tRNS 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TPNGObject png;
    png.LoadFromFile((kSuite / c.file).string());
    EXPECT_EQ(png.Image().Pixel(c.x, c.y), c.want);
  }
}

struct CorruptCase {
  const char* file;
  const char* message;
};

const char* const kHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
const char* const kCrc =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
const char* const kFormat =
    "This \"Portable Network Graphics\" image uses a colour type and bit depth combination which could not be "
    "decoded.";

const CorruptCase kCorrupt[] = {
    {"xs1n0g01.png", kHeader},
    {"xs2n0g01.png", kHeader},
    {"xs4n0g01.png", kHeader},
    {"xs7n0g01.png", kHeader},
    {"xcrn0g04.png", kHeader},
    {"xlfn0g04.png", kHeader},
    {"xhdn0g08.png", kCrc},
    {"xcsn0g01.png", kCrc},
    {"xc1n0g08.png", kFormat},
    {"xc9n2c08.png", kFormat},
    {"xd0n2c08.png", kFormat},
    {"xd3n2c08.png", kFormat},
    {"xd9n2c08.png", kFormat},
    {"xdtn0g01.png", "This \"Portable Network Graphics\" image contains no data."},
};

TEST(PngSuite, EveryCorruptFileFailsWithItsMessageAndLeavesTheRaster) {
  int listed = 0;
  for (const auto& entry : fs::directory_iterator(kSuite))
    if (entry.path().filename().string()[0] == 'x') ++listed;
  EXPECT_EQ(listed, int(std::size(kCorrupt))) << "a corrupt file of the suite has no expected message";

  for (const CorruptCase& c : kCorrupt) {
    SCOPED_TRACE(c.file);
    TBitmap32 raster(2, 2);
    raster.Clear(0x80112233);
    try {
      LoadMapFromFile(raster, (kSuite / c.file).string());
      ADD_FAILURE() << "loaded";
    } catch (const EPngError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(raster.Width(), 2);
    EXPECT_EQ(raster.Pixel(1, 1), 0x80112233u);
  }
}

}  // namespace
