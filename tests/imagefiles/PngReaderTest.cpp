// The PNG reader on small files built chunk by chunk: each failure and its
// exact message, the pixel rules, and the raster left alone on failure.
#include <gtest/gtest.h>

#include <functional>

#include "PngTestSupport.h"
#include "imagefiles/PictureFormats.h"
#include "platform/Exceptions.h"

namespace {

using namespace pngtest;

// One 2x1 8-bit grey image with the given rows (filter byte included).
Bytes GreyRows(const Bytes& raw) { return Chunk("IDAT", Zlib(raw)); }
// The header shared by most cases: a 2x1 image of 8-bit samples with colour type 0 (grey). The
// fifth, sixth and seventh arguments of Ihdr are the interlace, compression and filter fields,
// judging by the cases that set them.
const Bytes kGrey2x1 = Ihdr(2, 1, 8, 0);
// One filter byte 0 followed by the samples 10 and 20, so a good file holding it decodes to the
// greys 10 and 20.
const Bytes kRow2x1 = GreyRows({0, 10, 20});

// The format name, in its double quotes, as it is spliced into most of the expected messages.
const std::string kPng = "\"Portable Network Graphics\"";

// One file that must fail: the name tags the trace, the bytes are the whole file, and the message
// must equal what() exactly.
struct FailCase {
  const char* name;
  Bytes file;
  std::string message;
};

std::vector<FailCase> FailCases() {
  // The signature with no chunk after it.
  Bytes sig = Png({});
  Bytes truncatedLength = Png({kGrey2x1});
  // A single byte after the IHDR chunk, fewer than the four that a chunk length needs, so the end
  // comes inside a length.
  truncatedLength.push_back(0);
  Bytes tooLong = Png({kGrey2x1});
  // Announces 1000 data bytes, but only the type and three bytes follow.
  PutBE32(tooLong, 1000);
  tooLong.insert(tooLong.end(), {'I', 'D', 'A', 'T', 1, 2, 3});
  // The compressed form of the row in kRow2x1, cut into pieces below to spread it over several
  // IDAT chunks.
  Bytes z = Zlib({0, 10, 20});
  Bytes brokenZlib = z;
  brokenZlib[0] = 0x79;  // not deflate, and the header check fails
  // 257 palette entries is one more than 256. The 257 tRNS bytes are tested against a full
  // 256-entry palette, so only the tRNS length is out of range.
  Bytes bigPalette(257 * 3, 0), bigTrns(257, 255);
  // In the short-stream case the IHDR asks for 2 rows of 1+2 bytes, 6 bytes in all, but the stream
  // holds only the 3 bytes of one row. In the palette case index 2 is past the two entries, and
  // with a tRNS this is an error rather than black.
  return {
      {"short signature", {137, 80, 78, 71},
       "The file being readed is not a valid " + kPng +
           " image because it contains an invalid header. This file may be corruped, try obtaining it again."},
      {"signature alone", sig,
       "This " + kPng + " image is invalid because the decoder found an unexpected end of the file."},
      {"end inside a length", truncatedLength,
       "This " + kPng + " image is invalid because the decoder found an unexpected end of the file."},
      {"length beyond the file", tooLong,
       "This " + kPng + " image is invalid because the decoder found an unexpected end of the file."},
      {"IHDR not first", Png({Gama(45455), kGrey2x1, kRow2x1, Iend()}),
       "This " + kPng + " image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)"},
      {"bad CRC of an ancillary chunk", Png({kGrey2x1, Chunk("tEXt", {'a', 0, 'b'}, true), kRow2x1, Iend()}),
       "This " + kPng + " image is not valid because it contains invalid pieces of data (crc error)"},
      {"short IHDR", Png({Chunk("IHDR", Bytes(12, 1)), kRow2x1, Iend()}),
       "The " + kPng +
           " image could not be loaded because one of its main piece of data (ihdr) might be corrupted"},
      {"empty IHDR", Png({Chunk("IHDR", {}), kRow2x1, Iend()}),
       "The " + kPng +
           " image could not be loaded because one of its main piece of data (ihdr) might be corrupted"},
      {"width 65536", Png({Ihdr(65536, 1, 8, 0), kRow2x1, Iend()}),
       "This " + kPng +
           " image is not supported because either it's width or height exceeds the maximum size, which is 65535 "
           "pixels length."},
      {"height 65536", Png({Ihdr(1, 65536, 8, 0), kRow2x1, Iend()}),
       "This " + kPng +
           " image is not supported because either it's width or height exceeds the maximum size, which is 65535 "
           "pixels length."},
      {"compression 1", Png({Ihdr(2, 1, 8, 0, 0, 1), kRow2x1, Iend()}),
       "This " + kPng + " image is encoded with an unknown compression scheme which could not be decoded."},
      {"interlace 2", Png({Ihdr(2, 1, 8, 0, 2), kRow2x1, Iend()}),
       "This " + kPng + " image uses an unknown interlace scheme which could not be decoded."},
      {"unknown critical chunk", Png({kGrey2x1, Chunk("QUUX", {1}), kRow2x1, Iend()}),
       "This " + kPng + " image contains an unknown critical part which could not be decoded."},
      {"PLTE not a multiple of 3", Png({Ihdr(2, 1, 8, 3), Chunk("PLTE", Bytes(4, 0)), kRow2x1, Iend()}),
       "The " + kPng + " image contains an invalid palette."},
      {"PLTE of 257 entries", Png({Ihdr(2, 1, 8, 3), Chunk("PLTE", bigPalette), kRow2x1, Iend()}),
       "The " + kPng + " image contains an invalid palette."},
      {"tRNS of 257 bytes",
       Png({Ihdr(2, 1, 8, 3), Chunk("PLTE", Bytes(256 * 3, 0)), Chunk("tRNS", bigTrns), kRow2x1, Iend()}),
       "The " + kPng + " image contains an invalid palette."},
      {"IDAT parts not consecutive",
       Png({kGrey2x1, Chunk("IDAT", Bytes(z.begin(), z.begin() + 3)), Chunk("tEXt", {'a', 0}),
            Chunk("IDAT", Bytes(z.begin() + 3, z.end())), Iend()}),
       "This " + kPng + " image is invalid because it has missing image parts."},
      {"zlib stream too short for the rows", Png({Ihdr(2, 2, 8, 0), kRow2x1, Iend()}),
       "This " + kPng + " image is invalid because it has missing image parts."},
      {"zlib data error", Png({kGrey2x1, Chunk("IDAT", brokenZlib), Iend()}),
       "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error "
       "(-3)"},
      {"IEND without IDAT", Png({kGrey2x1, Iend()}), "This " + kPng + " image contains no data."},
      {"palette index beyond the palette, with tRNS",
       Png({Ihdr(2, 1, 8, 3), Chunk("PLTE", {1, 2, 3, 4, 5, 6}), Chunk("tRNS", {0}),
            GreyRows({0, 1, 2}), Iend()}),
       "There is no such palette entry."},
      {"no IEND after the image", Png({kGrey2x1, kRow2x1}),
       "This " + kPng + " image is invalid because the decoder found an unexpected end of the file."},
      // What the standard forbids and the classic messages never named.
      {"grey at 3 bits", Png({Ihdr(2, 1, 3, 0), kRow2x1, Iend()}),
       "This " + kPng + " image uses a colour type and bit depth combination which could not be decoded."},
      {"RGB at 4 bits", Png({Ihdr(2, 1, 4, 2), kRow2x1, Iend()}),
       "This " + kPng + " image uses a colour type and bit depth combination which could not be decoded."},
      {"palette at 16 bits", Png({Ihdr(2, 1, 16, 3), kRow2x1, Iend()}),
       "This " + kPng + " image uses a colour type and bit depth combination which could not be decoded."},
      {"width 0", Png({Ihdr(0, 1, 8, 0), kRow2x1, Iend()}), "This " + kPng + " image has a width or height of 0."},
      {"filter method 1", Png({Ihdr(2, 1, 8, 0, 0, 0, 1), kRow2x1, Iend()}),
       "This " + kPng + " image uses an unknown filter method which could not be decoded."},
      {"row filter type 5", Png({kGrey2x1, GreyRows({5, 10, 20}), Iend()}),
       "This " + kPng + " image contains a row with an unknown filter type."},
  };
}

// The raster starts as 2x1 filled with 0x01020304. After each failed load its width and a pixel
// must be unchanged, so a failure may not resize or paint it. Only EPngError is caught, so any
// other exception type ends the test.
TEST(PngReader, EachFailureHasItsMessageAndLeavesTheRaster) {
  for (const FailCase& c : FailCases()) {
    SCOPED_TRACE(c.name);
    TBitmap32 raster(2, 1);
    raster.Clear(0x01020304);
    try {
      LoadMapFromMemory(raster, c.file.data(), c.file.size(), "png");
      // Reached only when the load threw nothing.
      ADD_FAILURE() << "loaded";
    } catch (const EPngError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(raster.Width(), 2);
    EXPECT_EQ(raster.Pixel(1, 0), 0x01020304u);
  }
}

// 65535 passes the per-side limit, but 65535x65535 RGB is about 4.3e9 pixels. Only EOutOfMemory is
// accepted, although the single row given is far too little data, so this size check must come
// before any missing-data error.
TEST(PngReader, SizeBeyondTheRasterGateFailsBeforeAllocating) {
  EXPECT_THROW(Decode(Png({Ihdr(65535, 65535, 8, 2), kRow2x1, Iend()})), EOutOfMemory);
}

// Every file here must still yield the greys 10 and 20 of kRow2x1, whatever extra or oddly split
// chunks surround it.
TEST(PngReader, ChunksThatAreSkippedOrIgnored) {
  const TColor32 want[2] = {Color32(10, 10, 10), Color32(20, 20, 20)};
  // Split after its first byte, with an empty IDAT between the pieces.
  Bytes z = Zlib({0, 10, 20});
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"cHRM is skipped unread, bad CRC and all", Png({kGrey2x1, Chunk("cHRM", Bytes(32, 7), true), kRow2x1, Iend()})},
      {"unknown ancillary chunk", Png({kGrey2x1, Chunk("quUx", {1, 2}), kRow2x1, Iend()})},
      {"IDAT split in three, one empty",
       Png({kGrey2x1, Chunk("IDAT", Bytes(z.begin(), z.begin() + 1)), Chunk("IDAT", {}),
            Chunk("IDAT", Bytes(z.begin() + 1, z.end())), Iend()})},
      {"image data after the image is complete", Png({kGrey2x1, kRow2x1, Chunk("IDAT", {9, 9, 9}), Iend()})},
      {"bytes after IEND", [] {
         // One stray byte after IEND.
         Bytes f = Png({kGrey2x1, kRow2x1, Iend()});
         f.push_back(0);
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decode throws on failure, so a throw here fails the case.
    TBitmap32 b = Decode(c.file);
    ASSERT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Pixel(0, 0), want[0]);
    EXPECT_EQ(b.Pixel(1, 0), want[1]);
  }
}

// Each case gives a header, an optional PLTE or tRNS chunk, and the raw rows with their filter
// bytes.
TEST(PngReader, SampleDepthsAndColourTypes) {
  struct Case {
    const char* name;
    Bytes header;
    Bytes extra;  // PLTE or tRNS before the image data
    Bytes rows;
    // Expected pixels in row-major order, as 0xAARRGGBB with alpha always 0xFF. For example, 200,
    // 100, 50 becomes 0xFFC86432. Low depths are spread over 0..255: 2-bit value 1 becomes 0x55
    // and 4-bit 7 becomes 0x77.
    std::vector<TColor32> want;
  } cases[] = {
      {"1-bit grey", Ihdr(3, 1, 1, 0), {}, {0, 0b10100000}, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
      {"2-bit grey spread evenly", Ihdr(4, 1, 2, 0), {}, {0, 0b00011011},
       {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
      {"4-bit grey", Ihdr(2, 1, 4, 0), {}, {0, 0x7F}, {0xFF777777, 0xFFFFFFFF}},
      {"16-bit grey keeps the high byte", Ihdr(1, 1, 16, 0), {}, {0, 0x12, 0xFF}, {0xFF121212}},
      {"16-bit RGB keeps the high bytes", Ihdr(1, 1, 16, 2), {}, {0, 0x12, 0xFF, 0x34, 0x80, 0x56, 0x01},
       {0xFF123456}},
      {"grey with alpha: alpha dropped", Ihdr(1, 1, 8, 4), {}, {0, 0x40, 0x00}, {0xFF404040}},
      {"RGBA: colour as stored, not composed", Ihdr(2, 1, 8, 6), {}, {0, 200, 100, 50, 0, 10, 20, 30, 128},
       {0xFFC86432, 0xFF0A141E}},
      {"16-bit RGBA", Ihdr(1, 1, 16, 6), {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0xFF010305}},
      {"palette, 2 bits", Ihdr(3, 1, 2, 3), Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}), {0, 0b10010000},
       {0xFF070809, 0xFF040506, 0xFF010203}},
      {"palette index beyond the palette, no tRNS: black", Ihdr(2, 1, 8, 3), Chunk("PLTE", {1, 2, 3}), {0, 0, 7},
       {0xFF010203, 0xFF000000}},
      {"tRNS colour is not composed", Ihdr(2, 1, 8, 2), Chunk("tRNS", {0, 200, 0, 100, 0, 50}),
       {0, 200, 100, 50, 1, 2, 3}, {0xFFC86432, 0xFF010203}},
      {"Sub, Up, Average and Paeth rows", Ihdr(2, 4, 8, 0), {},
       {1, 10, 5, 2, 1, 1, 3, 4, 4, 4, 0, 2}, {0xFF0A0A0A, 0xFF0F0F0F, 0xFF0B0B0B, 0xFF101010, 0xFF090909,
                                                0xFF101010, 0xFF090909, 0xFF121212}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without an extra chunk, none is inserted. GreyRows only wraps the rows in one IDAT, whatever
    // the colour type.
    TBitmap32 b = c.extra.empty() ? Decode(Png({c.header, GreyRows(c.rows), Iend()}))
                                  : Decode(Png({c.header, c.extra, GreyRows(c.rows), Iend()}));
    // Checking the count first keeps the loop below from indexing past Bits().
    ASSERT_EQ(b.PixelCount(), std::int64_t(c.want.size()));
    // Filter case traced: Sub gives 10 and 10+5=15. Up gives 10+1=11 and 15+1=16. Average gives
    // 4+(0+11)/2=9 and 4+(9+16)/2=16. Paeth picks the pixel above both times, giving 0+9=9 and
    // 2+16=18.
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(b.Bits()[i], c.want[i]) << "pixel " << i;
  }
}

// Adam7 on a 3x3 image: pass 1 holds (0,0), pass 4 (2,0), pass 5 (0,2) and
// (2,2), pass 6 (1,0) and (1,2), pass 7 row 1. Passes 2 and 3 are empty and
// have no rows at all.
TEST(PngReader, InterlacedPixelsLandInTheirPlaces) {
  // Passes 1, 4, 5, 6, 6, 7, each row with filter byte 0.
  Bytes rows = {0, 1, 0, 2, 0, 3, 4, 0, 6, 0, 7, 0, 8, 9, 10};
  // Fifth Ihdr argument 1 selects Adam7. The stream is pass 1 (0,1), pass 4 (0,2), pass 5 (0,3,4),
  // pass 6 rows (0,6) and (0,7), then pass 7 (0,8,9,10).
  TBitmap32 b = Decode(Png({Ihdr(3, 3, 8, 0, 1), GreyRows(rows), Iend()}));
  // Row 0 holds 1 from pass 1, 6 from pass 6 and 2 from pass 4. Row 1 holds all of pass 7, and row
  // 2 holds 3, 7 and 4.
  const int want[9] = {1, 6, 2, 8, 9, 10, 3, 7, 4};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(b.Bits()[i], Color32(want[i], want[i], want[i])) << "pixel " << i;
}

// A 256-pixel ramp whose grey equals its x, decoded under several gAMA values.
TEST(PngReader, GammaRule) {
  Bytes ramp = {0};
  for (int v = 0; v < 256; ++v) ramp.push_back(std::uint8_t(v));
  auto load = [&](std::uint32_t g) {
    return Decode(Png({Ihdr(256, 1, 8, 0), Gama(g), GreyRows(ramp), Iend()}));
  };
  // A gamma of 0 and 45455 must both leave every value unchanged. By the rule
  // 255*(v/255)^(100000/(2.2*g)) used in the suite test, 45455 gives an exponent of about 1.00001.
  for (std::uint32_t g : {0u, 45455u}) {
    SCOPED_TRACE(g);
    TBitmap32 b = load(g);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(b.Pixel(v, 0), Color32(v, v, v)) << v;
  }
  TBitmap32 b = load(100000);
  // With g=100000 the exponent is 1/2.2: 128/255 raised to it is about 0.731, giving 186, and 64
  // gives about 0.5335, giving 136. The ends 0 and 255 stay fixed.
  EXPECT_EQ(b.Pixel(128, 0), Color32(186, 186, 186));
  EXPECT_EQ(b.Pixel(64, 0), Color32(136, 136, 136));
  EXPECT_EQ(b.Pixel(0, 0), Color32(0, 0, 0));
  EXPECT_EQ(b.Pixel(255, 0), Color32(255, 255, 255));

  // Palette entries go through the same table; alpha values never do.
  TBitmap32 p = Decode(Png({Ihdr(1, 1, 8, 3), Gama(100000), Chunk("PLTE", {128, 64, 0}), Chunk("tRNS", {7}),
                            GreyRows({0, 0}), Iend()}));
  // The palette colour 128, 64, 0 maps through the same table to 186, 136, 0. The tRNS value 7
  // does not darken the result.
  EXPECT_EQ(p.Pixel(0, 0), Color32(186, 136, 0));
}

// The pixel has alpha 0, yet it must keep its stored colour 100, 150, 200 rather than mix with the
// white the raster held.
TEST(PngReader, TransparentPixelsIgnoreWhatTheRasterHeld) {
  Bytes file = Png({Ihdr(1, 1, 8, 6), GreyRows({0, 100, 150, 200, 0}), Iend()});
  // A raster of the image's size and a larger 3x3 one must both end as 1x1 holding only the
  // decoded pixel.
  for (int size : {1, 3}) {
    SCOPED_TRACE(size);
    TBitmap32 raster(size, size);
    raster.Clear(0xFFFFFFFF);
    LoadMapFromMemory(raster, file.data(), file.size(), "png");
    ASSERT_EQ(raster.Width(), 1);
    EXPECT_EQ(raster.Pixel(0, 0), Color32(100, 150, 200));
  }
}

}  // namespace
