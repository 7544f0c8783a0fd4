// The JPEG reader and writer over libjpeg: round trips, the writer's settings,
// greyscale through the 236-level map, and failures.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "SameRaster.h"
#include "TestBytes.h"
#include "imagefiles/JpegImage.h"
#include "imagefiles/PictureFormats.h"
#include "platform/Exceptions.h"

namespace {

// Runs the writer into a memory stream and hands back the finished file bytes, so tests can
// inspect or re-decode them.
Bytes Write(const TBitmap32& raster) {
  TMemoryStream stream;
  TJPEGImage::WriteRaster(raster, stream);
  return stream.Bytes();
}

// Decodes through the generic loader with the "jpg" type into a default raster, so the result's
// size comes only from the file.
TBitmap32 Read(const Bytes& file) {
  TBitmap32 raster;
  LoadMapFromMemory(raster, file.data(), file.size(), "jpg");
  return raster;
}

// A smooth picture, so that the coding loss stays small everywhere.
TBitmap32 Gradient(int w, int h) {
  // The last argument alternates 0 and 1 by column, yet the round trip expects every decoded pixel
  // to have alpha 255. The std::max(1, w - 1) guard keeps width or height 1 from dividing by zero:
  // for w = 61, x = 60 gives red 40 + 9000 / 60 = 190.
  TBitmap32 r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      r.SetPixel(x, y, Color32(40 + 150 * x / std::max(1, w - 1), 200 - 120 * y / std::max(1, h - 1), 128, x & 1));
  return r;
}

// Encodes with libjpeg directly: rows of the given colour space, plus any
// extra setup after the defaults.
template <typename Setup>
Bytes Encode(int w, int h, int components, J_COLOR_SPACE space, const std::vector<std::uint8_t>& pixels,
             Setup setup) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  // With the standard error manager and no longjmp handler, any libjpeg error here ends the
  // process instead of throwing, so encoder setups must be valid.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and grows it as needed; it is copied out and released with
  // std::free only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = space;
  // The defaults depend on in_color_space, so they must be set after it.
  jpeg_set_defaults(&c);
  // Runs after the defaults so the caller's changes (quality, scan scripts, sampling) override
  // them.
  setup(c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Each row starts at next_scanline * w * components bytes; for w = 20 and three components,
    // scanline 2 starts at byte 120. The const_cast is needed only because libjpeg takes non-const
    // rows.
    JSAMPROW row = const_cast<std::uint8_t*>(&pixels[std::size_t(c.next_scanline) * w * components]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // Copies the bytes before the compressor is destroyed and the buffer freed.
  Bytes file(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

// Packs each pixel as three bytes, red, green, blue, in raster order, matching input_components 3
// with JCS_RGB.
std::vector<std::uint8_t> RGBRows(const TBitmap32& r) {
  std::vector<std::uint8_t> px;
  for (std::int64_t i = 0; i < r.PixelCount(); ++i) {
    px.push_back(std::uint8_t(RedComponent(r.Bits()[i])));
    px.push_back(std::uint8_t(GreenComponent(r.Bits()[i])));
    px.push_back(std::uint8_t(BlueComponent(r.Bits()[i])));
  }
  return px;
}

// Compares only the three low bytes (shifts 0, 8 and 16), so any difference in the top byte is
// ignored; both rasters must hold the same number of pixels.
int MaxDifference(const TBitmap32& a, const TBitmap32& b) {
  int worst = 0;
  for (std::int64_t i = 0; i < a.PixelCount(); ++i)
    for (int s = 0; s < 24; s += 8)
      worst = std::max(worst, std::abs(int((a.Bits()[i] >> s) & 255) - int((b.Bits()[i] >> s) & 255)));
  return worst;
}

// libjpeg's own decode with the reader's settings, as plain RGB rows (grey
// files through the 236-colour one-pass quantizer and its map).
TBitmap32 ReferenceDecode(const Bytes& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  // These three settings are the ones the reader is expected to use; any difference would change
  // the decoded bytes.
  d.dct_method = JDCT_FLOAT;
  d.do_block_smoothing = TRUE;
  d.do_fancy_upsampling = TRUE;
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
  if (grey) {
    // A grey file goes through the one-pass quantizer with Floyd–Steinberg dithering. The output
    // is then indices into a map of up to 236 grey levels rather than sample values.
    d.quantize_colors = TRUE;
    d.desired_number_of_colors = 236;
    d.dither_mode = JDITHER_FS;
    d.two_pass_quantize = FALSE;
  } else {
    // Colour files are asked for RGB output, so each row holds three bytes per pixel.
    d.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&d);
  TBitmap32 out(int(d.output_width), int(d.output_height));
  std::vector<std::uint8_t> row(std::size_t(d.output_width) * d.output_components);
  while (d.output_scanline < d.output_height) {
    int y = int(d.output_scanline);
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&d, &p, 1);
    for (JDIMENSION x = 0; x < d.output_width; ++x) {
      if (grey) {
        // A one-component map has a single row, so colormap[0] turns each index back into its grey
        // level.
        unsigned v = d.colormap[0][row[x]];
        out.SetPixel(int(x), y, Color32(v, v, v));
      } else {
        out.SetPixel(int(x), y, Color32(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
      }
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

TEST(Jpeg, RoundTripKeepsSizeAndLosesOnlyCodingDetail) {
  // Covers a 1 x 1 picture, single rows and columns, and sizes that are not whole 16-pixel blocks,
  // so partial blocks at the edges are exercised.
  for (auto [w, h] : {std::pair{61, 37}, {1, 1}, {40, 1}, {1, 40}, {17, 16}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    TBitmap32 original = Gradient(w, h);
    Bytes file = Write(original);
    TBitmap32 back = Read(file);
    ASSERT_EQ(back.Width(), w);
    ASSERT_EQ(back.Height(), h);
    for (std::int64_t i = 0; i < back.PixelCount(); ++i) ASSERT_EQ(AlphaComponent(back.Bits()[i]), 255u);
    // A smooth gradient at quality 100 should stay within 10 levels on every channel.
    EXPECT_LE(MaxDifference(original, back), 10);
    // A second decoder agrees on what was written.
    QImage q;
    // QImage's own JPEG decoder must also accept the file and report the same size.
    ASSERT_TRUE(q.loadFromData(file.data(), int(file.size()), "JPEG"));
    EXPECT_EQ(q.width(), w);
    EXPECT_EQ(q.height(), h);
  }
}

TEST(Jpeg, WriterSettings) {
  TBitmap32 r = Gradient(20, 9);
  Bytes file = Write(r);
  // The same rows handed over as RGB with exactly the stated settings.
  Bytes reference = Encode(20, 9, 3, JCS_RGB, RGBRows(r), [](jpeg_compress_struct& c) {
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, 100, TRUE);
  });
  EXPECT_TRUE(SameBytes(file, reference));

  // SOI, then JFIF 1.01 with density unit 0 and densities 1 and 1.
  ASSERT_GE(file.size(), 20u);
  // After FF D8 comes APP0: length 16, "JFIF\0", version 1.01, unit 0, densities 1 and 1, and no
  // thumbnail.
  EXPECT_TRUE(SameBytes(Bytes(file.begin(), file.begin() + 20),
                        Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  // Walk the markers: baseline frame with 2x2, 1x1, 1x1 sampling, tables of 1,
  // nothing progressive, no restart interval, no comment, no Adobe marker.
  bool sawFrame = false;
  int tables = 0;
  // Each segment after SOI is FF, a marker byte and a big-endian length that counts itself but not
  // the marker. So the next segment starts at at + 2 + len.
  for (std::size_t at = 2; at + 4 <= file.size();) {
    ASSERT_EQ(file[at], 0xFF);
    int marker = file[at + 1];
    std::size_t len = std::size_t(file[at + 2]) << 8 | file[at + 3];
    const std::uint8_t* d = &file[at + 4];
    EXPECT_NE(marker, 0xC2);  // progressive
    EXPECT_NE(marker, 0xDD);  // restart interval
    EXPECT_NE(marker, 0xFE);  // comment
    EXPECT_NE(marker, 0xEE);  // Adobe
    if (marker == 0xDB) {
      // A DQT payload (len - 2 bytes) holds 65-byte tables: one precision/id byte, then 64
      // entries. At quality 100 every entry is 1, and two tables give len = 132.
      for (std::size_t i = 0; i + 65 <= len - 2; i += 65) {
        EXPECT_EQ(d[i] >> 4, 0);  // 8-bit entries
        for (int k = 1; k <= 64; ++k) EXPECT_EQ(d[i + k], 1);
        ++tables;
      }
    }
    if (marker == 0xC0) {
      sawFrame = true;
      // Frame layout: d[0] is the precision, d[5] the component count, then 3 bytes per component
      // from d[6] (id, sampling, table). So d[7], d[10] and d[13] are the sampling bytes, and 0x22
      // means luminance at 2 x 2.
      EXPECT_EQ(d[0], 8);
      EXPECT_EQ(d[5], 3);
      EXPECT_EQ(d[7], 0x22);
      EXPECT_EQ(d[10], 0x11);
      EXPECT_EQ(d[13], 0x11);
    }
    // Entropy-coded data follows the SOS header without a length, so the walk stops there.
    if (marker == 0xDA) break;
    at += 2 + len;
  }
  EXPECT_TRUE(sawFrame);
  EXPECT_EQ(tables, 2);
}

TEST(Jpeg, EmptyFileLoadsEmpty) {
  TBitmap32 raster(4, 4);
  // Zero bytes leave the pre-sized 4 x 4 raster empty rather than untouched.
  LoadMapFromMemory(raster, "", 0, "jpg");
  EXPECT_TRUE(raster.Empty());
}

TEST(Jpeg, GreyscaleTakesItsLevelsFromTheQuantizerMap) {
  const int w = 64, h = 8;
  std::vector<std::uint8_t> grey(w * h);
  // Each row ramps 0, 4, …, 252 across its 64 columns.
  for (int i = 0; i < w * h; ++i) grey[i] = std::uint8_t((i % w) * 4);
  Bytes file = Encode(w, h, 1, JCS_GRAYSCALE, grey, [](jpeg_compress_struct&) {});
  TBitmap32 b = Read(file);
  ASSERT_EQ(b.Width(), w);
  std::set<unsigned> levels;
  // Rounds i * 255 / 235 to the nearest value, since 117 is half of 235. Example: i = 118 gives
  // 30207 / 235 = 128.
  for (int i = 0; i < 236; ++i) levels.insert(unsigned((i * 255 + 117) / 235));
  std::set<unsigned> seen;
  for (std::int64_t i = 0; i < b.PixelCount(); ++i) {
    TColor32 c = b.Bits()[i];
    ASSERT_EQ(RedComponent(c), GreenComponent(c));
    ASSERT_EQ(RedComponent(c), BlueComponent(c));
    ASSERT_EQ(AlphaComponent(c), 255u);
    ASSERT_TRUE(levels.count(RedComponent(c))) << RedComponent(c);
    seen.insert(RedComponent(c));
  }
  // The 236-level map leaves some of the 256 values out; a ramp over the whole
  // range uses many levels but can't reach them all.
  EXPECT_GT(seen.size(), 40u);
  // The middle column is 32, whose input is 128; dithering may move it a few levels.
  EXPECT_NEAR(int(RedComponent(b.Pixel(w / 2, h / 2))), 128, 6);
}

TEST(Jpeg, ProgressiveFilesLoad) {
  TBitmap32 r = Gradient(33, 19);
  Bytes file = Encode(33, 19, 3, JCS_RGB, RGBRows(r), [](jpeg_compress_struct& c) {
    // Quality 100 without forcing baseline tables, then libjpeg's standard progressive scan
    // script.
    jpeg_set_quality(&c, 100, FALSE);
    jpeg_simple_progression(&c);
  });
  TBitmap32 back = Read(file);
  ASSERT_EQ(back.Width(), 33);
  EXPECT_LE(MaxDifference(r, back), 8);
}

void ExpectDecodesAsLibjpeg(const Bytes& file) {
  TBitmap32 ours = Read(file), want = ReferenceDecode(file);
  // Requires every pixel to be identical to the reference decode, not merely close.
  EXPECT_TRUE(SameRaster(ours, want));
}

// The file cut just before the header of scan n (counted from 1).
Bytes CutBeforeScan(const Bytes& whole, int n) {
  // Byte stuffing keeps FF DA out of entropy data, so each match is a scan header. If fewer than n
  // scans exist, the loop stops at size - 1 and only the last byte is dropped.
  std::size_t cut = 0;
  for (int scans = 0; cut + 1 < whole.size(); ++cut)
    if (whole[cut] == 0xFF && whole[cut + 1] == 0xDA && ++scans == n) break;
  return Bytes(whole.begin(), whole.begin() + cut);
}

TEST(Jpeg, DecodesExactlyAsLibjpegWithTheStatedSettings) {
  TBitmap32 r = Gradient(45, 29);
  std::vector<std::uint8_t> grey(45 * 29);
  // i * 7 wraps modulo 256, giving a busy grey texture.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(i * 7);
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"baseline 4:2:0", Write(r)},
      {"progressive", Encode(45, 29, 3, JCS_RGB, RGBRows(r), [](jpeg_compress_struct& c) {
         jpeg_set_quality(&c, 60, FALSE);
         jpeg_simple_progression(&c);
       })},
      {"progressive, cut short: block smoothing fills in", {}},
      {"greyscale", Encode(45, 29, 1, JCS_GRAYSCALE, grey, [](jpeg_compress_struct&) {})},
  };
  // Filled in after the array exists because it is cut from cases[1]; cutting before scan 3 keeps
  // two scans.
  cases[2].file = CutBeforeScan(cases[1].file, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectDecodesAsLibjpeg(c.file);
  }
}

// Multi-scan files keep every block until the rows come out, and the reader
// hands back the blocks the output has passed. Pictures whose block rows span
// several pages, so that pages really go, decode exactly as libjpeg decodes
// them with its own memory; block smoothing reads two rows back.
TEST(Jpeg, MultiScanFilesDecodeExactlyWhileTheirBlocksAreHandedBack) {
  // High-frequency detail, so the coefficients left in later scans are not negligible.
  auto textured = [](int w, int h) {
    TBitmap32 r(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        r.SetPixel(x, y, Color32((x * 3 + y) & 255, (x * y / 7) & 255, ((x ^ y) * 5) & 255));
    return r;
  };
  auto progressive = [](int quality, bool full) {
    return [quality, full](jpeg_compress_struct& c) {
      jpeg_set_quality(&c, quality, FALSE);
      if (full)
        for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
      jpeg_simple_progression(&c);
    };
  };
  // Three sequential scans, each with one component and all 64 coefficients (Ss 0, Se 63, no
  // approximation). This makes the file multi-scan without being progressive.
  static const jpeg_scan_info kComponentScans[] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0},
                                                   {1, {2}, 0, 63, 0, 0}};
  TBitmap32 wide = textured(700, 150), square = textured(330, 260);
  std::vector<std::uint8_t> grey(600 * 120);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t((i % 600) * (i / 600) / 9);
  const Bytes full = Encode(330, 260, 3, JCS_RGB, RGBRows(square), progressive(75, true));
  const Bytes subsampled = Encode(700, 150, 3, JCS_RGB, RGBRows(wide), progressive(50, false));
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"progressive 4:4:4", full},
      {"progressive 4:4:4, cut after the DC scan: block smoothing", CutBeforeScan(full, 2)},
      {"progressive 4:2:0", subsampled},
      {"progressive 4:2:0, cut after three scans: block smoothing", CutBeforeScan(subsampled, 4)},
      {"progressive 4:2:0, cut inside a scan", Bytes(subsampled.begin(), subsampled.begin() + subsampled.size() / 3)},
      {"sequential, a scan for each component", Encode(700, 150, 3, JCS_RGB, RGBRows(wide),
                                                       [](jpeg_compress_struct& c) {
                                                         // scan_info must stay valid until compression ends,
                                                         // which the static array ensures.
                                                         c.scan_info = kComponentScans;
                                                         c.num_scans = 3;
                                                       })},
      {"progressive greyscale", Encode(600, 120, 1, JCS_GRAYSCALE, grey, [](jpeg_compress_struct& c) {
         jpeg_simple_progression(&c);
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectDecodesAsLibjpeg(c.file);
  }
}

TEST(Jpeg, ProgressiveFileWithTooManyScansIsRefused) {
  // One DC scan, then every AC coefficient of each component in three
  // successive-approximation steps: 568 scans.
  static std::vector<jpeg_scan_info> scans;
  scans.clear();
  // One DC scan of all three components, then 3 components × 63 AC positions × 3 steps: 1 + 567 =
  // 568.
  scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int comp = 0; comp < 3; ++comp)
    for (int k = 1; k < 64; ++k) {
      // Successive approximation for one coefficient: the top bits with Al 2, then refinements
      // from 2 to 1 and from 1 to 0.
      scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 2});
      scans.push_back({1, {comp, 0, 0, 0}, k, k, 2, 1});
      scans.push_back({1, {comp, 0, 0, 0}, k, k, 1, 0});
    }
  // Guards that the file really exceeds the reader's scan limit.
  ASSERT_GT(int(scans.size()), TJPEGImage::MaxScans);
  TBitmap32 r = Gradient(8, 8);
  Bytes file = Encode(8, 8, 3, JCS_RGB, RGBRows(r), [](jpeg_compress_struct& c) {
    c.scan_info = scans.data();
    c.num_scans = int(scans.size());
  });
  TBitmap32 raster(2, 2);
  try {
    LoadMapFromMemory(raster, file.data(), file.size(), "jpg");
    ADD_FAILURE() << "loaded";
  } catch (const EJPEG& e) {
    EXPECT_STREQ(e.what(), "JPEG error: the image has more scans than can be decoded");
  }
  // The refused load must leave the pre-sized 2 x 2 raster as it was.
  EXPECT_EQ(raster.Width(), 2);
}

TEST(Jpeg, FourComponentFilesAreRefused) {
  // Every CMYK sample is 100; only the colour space matters here.
  std::vector<std::uint8_t> cmyk(8 * 8 * 4, 100);
  Bytes file = Encode(8, 8, 4, JCS_CMYK, cmyk, [](jpeg_compress_struct&) {});
  try {
    Read(file);
    ADD_FAILURE() << "loaded";
  } catch (const EJPEG& e) {
    EXPECT_STREQ(e.what(), "JPEG error: CMYK and YCCK images are not supported");
  }
}

TEST(Jpeg, DamagedFilesFailWithTheLibraryCodeAndLeaveTheRaster) {
  Bytes good = Write(Gradient(32, 32));
  Bytes noSoi = good;
  // Changing D8 to 00 breaks the start-of-image marker.
  noSoi[1] = 0x00;
  Bytes badFrame = good;
  // Find the frame header and give it 0 components.
  for (std::size_t i = 2; i + 9 < badFrame.size(); ++i)
    if (badFrame[i] == 0xFF && badFrame[i + 1] == 0xC0) {
      // From FF C0 at i: length at i + 2, precision at i + 4, height and width at i + 5 to i + 8,
      // and the component count at i + 9.
      badFrame[i + 9] = 0;
      break;
    }
  struct Case {
    const char* name;
    Bytes file;
    int code;
  } cases[] = {
      {"no start-of-image marker", noSoi, JERR_NO_SOI},
      {"a few stray bytes", {1, 2, 3}, JERR_NO_SOI},
      {"frame with no components", badFrame, JERR_EMPTY_IMAGE},
      {"header only", Bytes(good.begin(), good.begin() + 2), JERR_NO_IMAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap32 raster(3, 1);
    // Filling the raster with a known colour lets the test check afterwards that failure neither
    // resized nor repainted it.
    raster.Clear(0x11223344);
    try {
      LoadMapFromMemory(raster, c.file.data(), c.file.size(), "jpg");
      ADD_FAILURE() << "loaded";
    } catch (const EJPEG& e) {
      // Damaged files report libjpeg's numeric message code in the form "JPEG error #n".
      EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(c.code));
    }
    EXPECT_EQ(raster.Width(), 3);
    EXPECT_EQ(raster.Pixel(2, 0), 0x11223344u);
  }
}

TEST(Jpeg, DataEndingEarlyIsOnlyAWarning) {
  Bytes file = Write(Gradient(64, 64));
  // Two thirds of a baseline file stops partway through the entropy data. The reader must still
  // return the full 64 x 64 picture, fully opaque, instead of throwing.
  file.resize(file.size() * 2 / 3);
  TBitmap32 b = Read(file);
  EXPECT_EQ(b.Width(), 64);
  EXPECT_EQ(b.Height(), 64);
  for (std::int64_t i = 0; i < b.PixelCount(); ++i) ASSERT_EQ(AlphaComponent(b.Bits()[i]), 255u);
}

}  // namespace
