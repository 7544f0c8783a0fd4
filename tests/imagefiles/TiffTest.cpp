// The TIFF reader and writer. The files are made here with libtiff itself, in
// every layout the reader takes, so each case shows which layout fails.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "imagefiles/TiffImage.h"
#include "platform/Bitmap64.h"

namespace {

// Reads the whole file into a byte buffer through stream iterators. A file that cannot be opened
// gives an empty buffer, because the iterators then start at the end.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One layout the tests write and read back. The sample count is Colours plus one when Alpha is
// set. Bits is 8 or 16 in every listed case. Tiled picks 16 x 16 tiles over 5-row strips, Planar
// stores each sample in its own plane, and Name labels the compression in trace output.
struct TiffCase {
  const char* Name;
  int Colours;  // 1 grey, 3 RGB
  bool Alpha;
  int Bits;
  bool Tiled;
  bool Planar;
  std::uint16_t Compression;
  bool MinIsWhite = false;  // grey stored with 0 as white
};

// 37 is 2 x 16 + 5 and 19 is 16 + 3, so the last tile column holds 5 pixels and the last tile row
// 3.
constexpr int kWidth = 37, kHeight = 19;  // tiles of 16 leave partial tiles on both edges

// The sample value that a case stores at (x, y) for sample s, at the file's depth.
unsigned StoredSample(const TiffCase& c, int x, int y, int s) {
  // Mixing x, y and the sample index makes neighbouring pixels and samples differ, and the mask
  // fits the value to the depth. For example, x 1, y 0, s 0 gives 1004, which is stored as 236 at
  // 8 bits and 1004 at 16 bits.
  const unsigned v = unsigned(x * 997 + y * 331 + s * 12345 + 7);
  return c.Bits == 8 ? v & 0xFF : v & 0xFFFF;
}

// The pixel a deep raster should hold.
TColor64 ExpectedPixel(const TiffCase& c, int x, int y) {
  // 8-bit samples go through Widen8 before comparison with the deep raster; 16-bit samples are
  // compared as stored.
  const auto wide = [&](int s) {
    const unsigned v = StoredSample(c, x, y, s);
    return c.Bits == 8 ? Widen8(v) : v;
  };
  // Alpha is the sample right after the colours (index 1 for grey, 3 for RGB), as MakeTiff writes
  // it. Without alpha the expected pixel is opaque, 65535.
  const unsigned alpha = c.Alpha ? wide(c.Colours) : 65535;
  if (c.Colours == 3) return Color64(wide(0), wide(1), wide(2), alpha);
  unsigned grey = wide(0);
  // Min-is-white grey is inverted on the 16-bit scale, so a stored 0 is expected as 65535.
  if (c.MinIsWhite) grey = 65535 - grey;
  return Color64(grey, grey, grey, alpha);
}

// Writes the case's file with libtiff.
void MakeTiff(const TiffCase& c, const std::string& path) {
  // All tags below are set before the first tile or scanline is written, since libtiff lays out
  // the data from them.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const int spp = c.Colours + (c.Alpha ? 1 : 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.Bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  const std::uint16_t photometric =
      c.Colours == 3 ? PHOTOMETRIC_RGB : c.MinIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.Compression);
  if (c.Alpha) {
    // The one extra sample is declared as unassociated alpha, so the colour samples are stored
    // without premultiplying.
    const std::uint16_t kind[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kind);
  }
  // For separate planes each sample is its own plane, written in turn, with one sample per pixel
  // in the buffer. Chunky files have one plane holding spp interleaved samples per pixel.
  const int bytes = c.Bits / 8;
  const int planes = c.Planar ? spp : 1;
  const int perPixel = c.Planar ? 1 : spp;
  // The index `at` counts samples, not bytes, so a 16-bit sample lands at byte at * 2. It is
  // copied in the machine's byte order, the order libtiff takes for data handed to it.
  const auto put = [&](std::vector<std::uint8_t>& buf, std::size_t at, unsigned v) {
    if (bytes == 1) {
      buf[at] = std::uint8_t(v);
    } else {
      const std::uint16_t w = std::uint16_t(v);
      std::memcpy(&buf[at * 2], &w, 2);
    }
  };
  if (c.Tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // The buffer holds one full 16 x 16 tile of one plane, or of all samples when chunky. Edge
    // tiles are still written whole.
    std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(tif)));
    for (int p = 0; p < planes; ++p)
      for (int y0 = 0; y0 < kHeight; y0 += 16)
        for (int x0 = 0; x0 < kWidth; x0 += 16) {
          // Zeroing each tile keeps the padding past the right and bottom edges at 0 instead of
          // the previous tile's samples.
          std::fill(tile.begin(), tile.end(), 0);
          // The bounds are clamped to the image, so for the tile at x0 32, y0 16 only x 32..36 and
          // y 16..18 are filled. The offset within the tile is (y - y0) * 16 + (x - x0).
          for (int y = y0; y < std::min(y0 + 16, kHeight); ++y)
            for (int x = x0; x < std::min(x0 + 16, kWidth); ++x)
              for (int s = 0; s < perPixel; ++s)
                put(tile, std::size_t(((y - y0) * 16 + (x - x0)) * perPixel + s),
                    StoredSample(c, x, y, c.Planar ? p : s));
          // The last argument chooses the plane; for chunky files it is always 0. A negative
          // return means the write failed.
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), std::uint32_t(x0), std::uint32_t(y0), 0, std::uint16_t(p)), 0);
        }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);  // several strips, the last one short
    std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize(tif)));
    // Each plane is written completely, top row to bottom, before the next, as libtiff's scanline
    // writer needs for separate planes. With 19 rows at 5 a strip, each plane fills 4 strips, the
    // last of 4 rows.
    for (int p = 0; p < planes; ++p)
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
          for (int s = 0; s < perPixel; ++s) put(row, std::size_t(x * perPixel + s), StoredSample(c, x, y, c.Planar ? p : s));
        // TIFFWriteScanline returns 1 on success and -1 on failure.
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), std::uint16_t(p)), 1);
      }
  }
  // Closing flushes the last strip or tile and writes the directory; until then the file is
  // incomplete.
  TIFFClose(tif);
}

// 2 colour kinds x 2 alpha x 2 depths x 2 tilings x 2 plane layouts make 32 layouts. Minus the 4
// planar grey ones without alpha, that leaves 28, each under 4 compressions: 112 cases, plus the 2
// min-is-white ones for 114.
std::vector<TiffCase> LayoutCases() {
  std::vector<TiffCase> cases;
  const std::pair<const char*, std::uint16_t> compressions[] = {
      {"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW}, {"deflate", COMPRESSION_ADOBE_DEFLATE},
      {"packbits", COMPRESSION_PACKBITS}};
  for (int colours : {1, 3})
    for (bool alpha : {false, true})
      for (int bits : {8, 16})
        for (bool tiled : {false, true})
          for (bool planar : {false, true}) {
            if (planar && colours == 1 && !alpha) continue;  // one sample has no planes to separate
            for (const auto& [name, compression] : compressions)
              cases.push_back({name, colours, alpha, bits, tiled, planar, compression});
          }
  // Only these two set MinIsWhite. The first is the plainest layout; the second adds alpha, 16
  // bits, tiles and LZW.
  cases.push_back({"min-is-white", 1, false, 8, false, false, COMPRESSION_NONE, true});
  cases.push_back({"min-is-white", 1, true, 16, true, false, COMPRESSION_LZW, true});
  return cases;
}

// For example "lzw rgb+alpha 16-bit tiles planar" or "none grey 8-bit strips chunky".
std::string Describe(const TiffCase& c) {
  return std::string(c.Name) + (c.Colours == 3 ? " rgb" : " grey") + (c.Alpha ? "+alpha " : " ") +
         std::to_string(c.Bits) + "-bit " + (c.Tiled ? "tiles" : "strips") + (c.Planar ? " planar" : " chunky");
}

// Every case's file is read twice, by ReadTiff from memory into a 64-bit raster and by
// LoadMapFromFile into a 32-bit raster. Both must match the expected pixel everywhere.
TEST(Tiff, ReadsEveryLayoutIntoBothRasters) {
  ScratchFolder dir;
  for (const TiffCase& c : LayoutCases()) {
    SCOPED_TRACE(Describe(c));
    // Every case reuses one path; opening it with "w" in MakeTiff replaces the previous case's
    // file.
    const std::string path = dir.File("case.tif");
    MakeTiff(c, path);
    const Bytes bytes = ReadAll(path);

    TBitmap64 deep;
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    const TTiffInfo info = ReadTiff(stream, deep);
    EXPECT_EQ(info.BitsPerSample, c.Bits);
    EXPECT_EQ(info.HasAlpha, c.Alpha);
    ASSERT_EQ(deep.Width(), kWidth);
    ASSERT_EQ(deep.Height(), kHeight);

    TBitmap32 narrow;
    LoadMapFromFile(narrow, path);
    ASSERT_EQ(narrow.Width(), kWidth);

    // Only the first three wrong pixels are reported, so a broken layout does not flood the
    // output; the full count is checked after the loop.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const TColor64 want = ExpectedPixel(c, x, y);
        // The 32-bit raster is held to Narrow64 of the same expected pixel, so both loaders must
        // agree on the conversion.
        if (deep.Pixel(x, y) != want || narrow.Pixel(x, y) != Narrow64(want)) {
          if (wrong++ < 3)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << deep.Pixel(x, y) << " / "
                          << narrow.Pixel(x, y) << " instead of " << want;
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

// The bytes of the case's file, or of a file that `extra` describes and writes.
Bytes MadeFile(const TiffCase& c, const std::function<void(TIFF*)>& extra = nullptr) {
  ScratchFolder dir;
  const std::string path = dir.File("f.tif");
  if (!extra) {
    MakeTiff(c, path);
    return ReadAll(path);
  }
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  extra(tif);
  TIFFClose(tif);
  return ReadAll(path);
}

// A 4 x 4 file of one strip with the given description and zeroed samples.
Bytes Described(int bits, int spp, std::uint16_t photometric, std::uint16_t format = SAMPLEFORMAT_UINT) {
  // The empty case is ignored here, because `extra` is always given.
  return MadeFile({}, [&](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (photometric == PHOTOMETRIC_PALETTE) {
      // A palette file needs a colour map of 2^bits entries per channel, 256 for 8 bits. Zeros
      // suffice, since only the photometric value is refused.
      std::vector<std::uint16_t> map(std::size_t(1) << bits, 0);
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // A zero-filled strip of the size libtiff computes for these tags is written as strip 0. Each
    // file therefore carries image data, and the refusal comes from the description alone.
    std::vector<std::uint8_t> strip(std::size_t(TIFFStripSize(tif)), 0);
    TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
  });
}

// Returns the thrown exception's message, or an empty string when the load succeeds. The 2 x 2
// raster of a known colour shows whether a refusal touched it.
std::string LoadMessage(const Bytes& bytes) {
  TBitmap32 raster(2, 2);
  raster.Clear(0x12345678);
  std::string message;
  try {
    LoadMapFromMemory(raster, bytes.data(), bytes.size(), "tif");
  } catch (const std::exception& e) {
    message = e.what();
  }
  // A refusal leaves the raster as it was.
  EXPECT_EQ(raster.Width(), 2);
  EXPECT_EQ(raster.Pixel(1, 1), 0x12345678u);
  return message;
}

TEST(Tiff, RefusesWhatItDoesNotReadWithOneMessageEach) {
  // An uncompressed-free 16-bit RGB file in deflate strips; its first 32 data bytes are
  // overwritten below.
  Bytes deflate = MadeFile({"deflate", 3, false, 16, false, false, COMPRESSION_ADOBE_DEFLATE});
  // The first strip follows the 8-byte header: damage its compressed bytes.
  Bytes damaged = deflate;
  for (std::size_t i = 8; i < 40; ++i) damaged[i] = 0xA5;
  // Starts as an uncompressed 8-bit grey file; one tag value is replaced in place below.
  Bytes unknownCodec = Described(8, 1, PHOTOMETRIC_MINISBLACK);
  {
    // Compression 0x7A7A, which no codec claims, in place of 1 (none).
    const std::uint8_t tag[] = {0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    // The first occurrence of the byte pattern is taken. The test stops if the pattern is absent,
    // and bytes 8 and 9 of the match are the ones replaced.
    auto at = std::search(unknownCodec.begin(), unknownCodec.end(), std::begin(tag), std::end(tag));
    ASSERT_NE(at, unknownCodec.end());
    at[8] = 0x7A;
    at[9] = 0x7A;
  }
  // Each case pairs a file with the exact message the loader must raise. Different faults may
  // share one message, such as float and signed samples.
  const struct {
    const char* Name;
    Bytes File;
    const char* Message;
  } cases[] = {
      {"not a TIFF", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "TIFF image is not valid"},
      {"header alone", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, "TIFF image is not valid"},
      {"damaged deflate data", damaged, "TIFF error: the image data cannot be decoded"},
      {"unknown compression", unknownCodec, "TIFF error: the image's compression cannot be decoded"},
      {"float samples", Described(32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP),
       "TIFF error: only unsigned integer samples are read"},
      {"signed samples", Described(16, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT),
       "TIFF error: only unsigned integer samples are read"},
      {"4-bit grey", Described(4, 1, PHOTOMETRIC_MINISBLACK), "TIFF error: only 8 and 16 bits per sample are read"},
      {"32-bit RGB", Described(32, 3, PHOTOMETRIC_RGB), "TIFF error: only 8 and 16 bits per sample are read"},
      {"palette", Described(8, 1, PHOTOMETRIC_PALETTE), "TIFF error: only grey and RGB images are read"},
      {"CMYK", Described(8, 4, PHOTOMETRIC_SEPARATED), "TIFF error: only grey and RGB images are read"},
      {"RGB of two samples", Described(8, 2, PHOTOMETRIC_RGB),
       "TIFF error: the image has an unsupported number of samples per pixel"},
      {"grey of nine samples", Described(8, 9, PHOTOMETRIC_MINISBLACK),
       "TIFF error: the image has an unsupported number of samples per pixel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Capturing stderr around each load makes anything printed there during the load fail the
    // check below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadMessage(c.File), c.Message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // libtiff's own reports never reach the terminal
  }
}

// A zero-length stream raises nothing: the 3 x 3 raster is emptied and BitsPerSample reports 0.
TEST(Tiff, EmptyFileIsAnEmptyPicture) {
  TBitmap64 deep(3, 3);
  TReadOnlyMemoryStream stream(nullptr, 0);
  const TTiffInfo info = ReadTiff(stream, deep);
  EXPECT_TRUE(deep.Empty());
  EXPECT_EQ(info.BitsPerSample, 0);
}

TBitmap64 Pattern(int width, int height) {
  TBitmap64 r(width, height);
  // A fixed seed and a 64-bit linear congruential step make the pattern the same on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::int64_t i = 0; i < r.PixelCount(); ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Smooth runs and noise, so the predictor's wrap-around is exercised both ways.
    r.Bits()[i] = (i % 7 == 0) ? state : Color64(unsigned(i * 40) & 0xFFFF, 65535 - unsigned(i & 0xFFFF), 32639,
                                                  unsigned(state >> 48));
  }
  return r;
}

// Returns a 16-bit tag's value, or libtiff's default for it when the file lacks the tag.
std::uint16_t Tag16(TIFF* tif, ttag_t tag) {
  std::uint16_t v = 0;
  TIFFGetFieldDefaulted(tif, tag, &v);
  return v;
}

TEST(Tiff, WriterRoundTripsSixteenBitsWithAndWithoutAlpha) {
  ScratchFolder dir;
  // 300 x 1000 at 6 or 8 bytes a pixel: several strips, the last one short.
  const TBitmap64 source = Pattern(300, 1000);
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    // Both the ".tif" and ".tiff" extensions are saved through the same writer.
    const std::string path = dir.File(alpha ? "a.tif" : "b.tiff");
    SaveDeepMapToTiff(source, path, alpha);

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(Tag16(tif, TIFFTAG_COMPRESSION), COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(Tag16(tif, TIFFTAG_PREDICTOR), PREDICTOR_HORIZONTAL);
    EXPECT_EQ(Tag16(tif, TIFFTAG_BITSPERSAMPLE), 16);
    EXPECT_EQ(Tag16(tif, TIFFTAG_SAMPLESPERPIXEL), alpha ? 4 : 3);
    EXPECT_EQ(Tag16(tif, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
    EXPECT_GT(TIFFNumberOfStrips(tif), 1u);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    // Defaulted, the extra-samples count is 0 for a file without alpha, so both branches can be
    // checked the same way.
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    EXPECT_EQ(extraCount, alpha ? 1 : 0);
    if (alpha && extraCount == 1) {
      EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    }
    // libtiff's own decoder agrees with ours on the first row.
    std::vector<std::uint16_t> row(std::size_t(TIFFScanlineSize(tif)) / 2);
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), 1);
    const int n = alpha ? 4 : 3;
    EXPECT_EQ(row[0], RedComponent64(source.Pixel(0, 0)));
    // n * 299 + 2 is the blue sample of the last pixel, column 299: index 1198 with alpha, 899
    // without.
    EXPECT_EQ(row[std::size_t(n) * 299 + 2], BlueComponent64(source.Pixel(299, 0)));
    TIFFClose(tif);

    TBitmap64 back;
    const TTiffInfo info = LoadTiffFile(path, back);
    EXPECT_EQ(info.BitsPerSample, 16);
    EXPECT_EQ(info.HasAlpha, alpha);
    ASSERT_EQ(back.Width(), 300);
    ASSERT_EQ(back.Height(), 1000);
    int wrong = 0;
    for (std::int64_t i = 0; i < source.PixelCount(); ++i) {
      // A file written without alpha reads back opaque, so the expected pixel has its top 16 bits
      // set to 0xFFFF.
      const TColor64 want = alpha ? source.Bits()[i] : (source.Bits()[i] | (TColor64(0xFFFF) << 48));
      wrong += back.Bits()[i] != want;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Two writes of the same raster must give the same bytes, so nothing but the pixels and the alpha
// flag reaches the file.
TEST(Tiff, WriterBytesDependOnThePixelsAlone) {
  const TBitmap64 source = Pattern(61, 77);
  TMemoryStream a, b;
  WriteTiff(source, a, true);
  WriteTiff(source, b, true);
  EXPECT_EQ(a.Bytes(), b.Bytes());
  // The header is byte-order "II", so the first byte is 'I' whatever the host.
  EXPECT_EQ(a.Bytes()[0], 'I');  // little-endian on every machine
}

TEST(Tiff, SaveMapToFileWritesTheWidenedRasterAndLoadsItBack) {
  ScratchFolder dir;
  TBitmap32 map(5, 3);
  for (int i = 0; i < 15; ++i) map.Bits()[i] = Color32(unsigned(i * 17), 127, unsigned(255 - i), 200);
  for (const char* name : {"m.tif", "m.TIFF"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SaveFormatFor(name), TSaveFormat::Tiff);
    SaveMapToFile(map, dir.File(name));
    TBitmap64 deep;
    EXPECT_EQ(LoadTiffFile(dir.File(name), deep).BitsPerSample, 16);
    // Pixel (4, 2) is index 14: red 14 x 17 = 238 and blue 255 - 14 = 241. Green 127 is expected
    // as 32639, that is 127 x 257, and the alpha of 200 is not kept: the deep pixel is opaque.
    EXPECT_EQ(deep.Pixel(4, 2), Color64(Widen8(14 * 17), 32639, Widen8(241), 65535));
    TBitmap32 back;
    LoadMapFromFile(back, dir.File(name));
    ASSERT_EQ(back.Width(), 5);
    // Alpha comes back as 255, matching the opaque file.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(back.Bits()[i], map.Bits()[i] | 0xFF000000u) << i;
  }
  // An empty raster leaves an empty file, which loads as an empty picture.
  SaveMapToFile(TBitmap32(), dir.File("empty.tif"));
  EXPECT_TRUE(ReadAll(dir.File("empty.tif")).empty());
  TBitmap32 empty(2, 2);
  LoadMapFromFile(empty, dir.File("empty.tif"));
  EXPECT_TRUE(empty.Empty());
}

// A stream that takes `room` bytes and then fails as a full disk does.
class TFullStream final : public TStream {
public:
  explicit TFullStream(std::size_t room) : FRoom(room) {}
  std::size_t Read(void*, std::size_t) override { return 0; }
  void Write(const void* buffer, std::size_t count) override {
    if (FPosition + count > FRoom) throw EWriteError();
    FBytes.Seek(std::int64_t(FPosition));
    FBytes.Write(buffer, count);
    FPosition += count;
  }
  std::int64_t Size() const override { return FBytes.Size(); }
  std::int64_t Position() const override { return std::int64_t(FPosition); }
  void Seek(std::int64_t position) override { FPosition = std::size_t(position); }

private:
  std::size_t FRoom, FPosition = 0;
  TMemoryStream FBytes;
};

TEST(Tiff, WriteFailuresAreStreamWriteErrors) {
  const TBitmap64 source = Pattern(200, 700);
  // Rooms from 0 to 200000 make the stream fill at different points of the file. Each failure must
  // surface as EWriteError with the stream's own message.
  for (std::size_t room : {std::size_t(0), std::size_t(5), std::size_t(5000), std::size_t(200000)}) {
    SCOPED_TRACE(room);
    TFullStream full(room);
    EXPECT_EQ(MessageOf<EWriteError>([&] { WriteTiff(source, full, false); }), "Stream write error");
  }
  // Through the save machinery, onto a device that is always full.
  if (std::ifstream("/dev/full").good()) {
    EXPECT_EQ(MessageOf<EWriteError>([&] { SaveDeepMapToTiff(source, "/dev/full", false); }), "Stream write error");
  }
}

// A stream that, like a pipe, takes bytes in order and cannot seek.
class TPipeStream final : public TStream {
public:
  std::size_t Read(void*, std::size_t) override { return 0; }
  void Write(const void* buffer, std::size_t count) override {
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    Bytes.insert(Bytes.end(), b, b + count);
  }
  std::int64_t Size() const override { return std::int64_t(Bytes.size()); }
  std::int64_t Position() const override { return std::int64_t(Bytes.size()); }
  void Seek(std::int64_t) override { throw EWriteError(); }
  ::Bytes Bytes;
};

// The writer must produce its whole file in one forward pass, and the file must read back bit for
// bit, alpha included, since it was written with alpha.
TEST(Tiff, WritesOntoAStreamThatCannotSeek) {
  const TBitmap64 source = Pattern(40, 30);
  TPipeStream pipe;
  WriteTiff(source, pipe, true);
  TReadOnlyMemoryStream in(pipe.Bytes.data(), pipe.Bytes.size());
  TBitmap64 back;
  ReadTiff(in, back);
  ASSERT_EQ(back.PixelCount(), source.PixelCount());
  EXPECT_TRUE(std::equal(back.Bits(), back.Bits() + back.PixelCount(), source.Bits()));
}

}  // namespace
