#include "imagefiles/png/PngImage.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imagefiles/ByteOrder.h"
#include "imagefiles/png/PngDeflate.h"
#include "imagefiles/png/PngDeepRows.h"
#include "imagefiles/png/PngFilter.h"
#include "imagefiles/png/PngUnfilter.h"
#include "platform/Exceptions.h"
#include "platform/ProcessorFeatures.h"
#include "platform/RasterMemory.h"

const TGraphicClass TPNGObject::Class = {"TPNGObject", nullptr, [] { return std::unique_ptr<TGraphic>(new TPNGObject); }};

namespace {

// The messages users have always seen for these files, spelling included.
constexpr const char* kInvalidFileHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
constexpr const char* kUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
constexpr const char* kIHDRNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)";
constexpr const char* kInvalidCRC =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
constexpr const char* kInvalidIHDR =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) might "
    "be corrupted";
constexpr const char* kSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
constexpr const char* kUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
constexpr const char* kUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
constexpr const char* kUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
constexpr const char* kInvalidPalette = "The \"Portable Network Graphics\" image contains an invalid palette.";
constexpr const char* kMissingMultipleIDAT =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
constexpr const char* kZlibError =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
constexpr const char* kNoImageData = "This \"Portable Network Graphics\" image contains no data.";
constexpr const char* kNoSuchPaletteEntry = "There is no such palette entry.";
// Conditions the PNG standard forbids and older decoders never named.
constexpr const char* kInvalidFormat =
    "This \"Portable Network Graphics\" image uses a colour type and bit depth combination which could not be "
    "decoded.";
constexpr const char* kEmptySize = "This \"Portable Network Graphics\" image has a width or height of 0.";
constexpr const char* kUnknownFilter =
    "This \"Portable Network Graphics\" image uses an unknown filter method which could not be decoded.";
constexpr const char* kInvalidFilterType =
    "This \"Portable Network Graphics\" image contains a row with an unknown filter type.";

// The most data of a noisy stream (one that barely compresses) that the
// reader joins to inflate it whole: a 4096^2 raster's bytes, which holds such
// a map's stream in 8-bit RGB or RGBA.
constexpr std::uint64_t kNoisyJoinLimit = std::uint64_t(64) << 20;

std::atomic<std::uint64_t> InflatedWhole{0};

// Bytes from the raster allocator (zeroed, in 2 MiB pages where large): null
// when they cannot be had.
using TRasterBytes = std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)>;
TRasterBytes RasterBytes(std::size_t size) {
  return TRasterBytes(static_cast<std::uint8_t*>(AllocateRasterZeroed(size)), [](std::uint8_t* p) { std::free(p); });
}

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr std::uint32_t ChunkType(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}
constexpr std::uint32_t kIHDR = ChunkType("IHDR");
constexpr std::uint32_t kPLTE = ChunkType("PLTE");
constexpr std::uint32_t kIDAT = ChunkType("IDAT");
constexpr std::uint32_t kIEND = ChunkType("IEND");
constexpr std::uint32_t kcHRM = ChunkType("cHRM");
constexpr std::uint32_t kgAMA = ChunkType("gAMA");
constexpr std::uint32_t ktRNS = ChunkType("tRNS");

// A chunk's CRC-32 over its type and data (libdeflate's, the same sum as
// zlib's, several times faster).
std::uint32_t ChunkCrc(const std::uint8_t* type, const std::uint8_t* data, std::size_t length) {
  const std::uint32_t sum = libdeflate_crc32(0, type, 4);
  return length ? libdeflate_crc32(sum, data, length) : sum;
}

[[noreturn]] void ThrowZlib(int code) {
  throw EPNGZLIBError(std::string(kZlibError) + zError(code) + " (" + std::to_string(code) + ")");
}

enum ColorType { ctGrey = 0, ctRGB = 2, ctPalette = 3, ctGreyAlpha = 4, ctRGBAlpha = 6 };

bool ValidFormat(int colorType, int bitDepth) {
  switch (colorType) {
    case ctGrey: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case ctPalette: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case ctRGB:
    case ctGreyAlpha:
    case ctRGBAlpha: return bitDepth == 8 || bitDepth == 16;
    default: return false;
  }
}

int ChannelCount(int colorType) {
  switch (colorType) {
    case ctRGB: return 3;
    case ctGreyAlpha: return 2;
    case ctRGBAlpha: return 4;
    default: return 1;
  }
}

struct Header {
  std::uint32_t Width = 0, Height = 0;
  int BitDepth = 0, ColorType = 0, Interlace = 0;
};

// Adam7: where each pass starts and how far apart its pixels lie.
constexpr int kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kPassY0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kPassDX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int kPassDY[7] = {8, 8, 8, 4, 4, 2, 2};

// Turns the unfiltered rows of every pass into raster pixels.
class RowDecoder {
public:
  // keepAlpha: alpha samples reach the pixels; key: the raw tRNS colour of a
  // 16-bit grey or an RGB image (2 or 6 bytes), whose pixels get alpha 0.
  // deep: the rows go to a deep raster instead (TPNGObject::LoadDeep), 16-bit
  // samples through gamma16 when the file has a gamma.
  RowDecoder(const Header& h, TBitmap32& image, const std::array<TColor32, 256>& lut, const std::uint8_t* gamma,
             int paletteCount, bool paletteChecked, bool keepAlpha = false,
             const std::vector<std::uint8_t>& key = {}, TBitmap64* deep = nullptr,
             const std::uint16_t* gamma16 = nullptr)
      : FHeader(h), FImage(image), FLut(lut), FGamma(gamma), FPaletteCount(paletteCount),
        FPaletteChecked(paletteChecked), FKeepAlpha(keepAlpha), FKey(key), FDeep(deep), FGamma16(gamma16) {
    if (deep) {
      FPassPixels.resize(h.Width);
      FDeepPixels.resize(h.Width);
    }
    FBitsPerPixel = h.BitDepth * ChannelCount(h.ColorType);
    FBpp = std::max(1, FBitsPerPixel / 8);
    std::size_t maxRow = RowBytes(h.Width);
    // The filtered row as inflate gives it, filter byte first; the unfiltered
    // rows each behind bpp zero bytes, the left neighbours of the first pixel.
    FIn.assign(maxRow + 1, 0);
    FInHeld.assign(maxRow + 1, 0);
    FRowA.assign(FBpp + maxRow + kUnfilterSlack, 0);
    FRowB.assign(FBpp + maxRow + kUnfilterSlack, 0);
    FRowC.assign(FBpp + maxRow + kUnfilterSlack, 0);
    if (h.Interlace) FPassPixels.resize(h.Width);
    FPass = h.Interlace ? -1 : 6;  // a plain image is Adam7's last pass with steps of 1
    if (!h.Interlace) {
      FPassWidth = h.Width;
      FPassHeight = h.Height;
      FRowLength = RowBytes(FPassWidth) + 1;
      FRow = 0;
    } else {
      NextPass();
    }
  }

  bool Done() const { return FPass >= 7; }

  // Where inflate may write next and how much the current row still needs.
  std::uint8_t* Out() { return FIn.data() + FFilled; }
  std::size_t Wanted() const { return FRowLength - FFilled; }

  void Produced(std::size_t n) {
    FFilled += n;
    if (FFilled < FRowLength) return;
    FFilled = 0;
    if (FHeld) {
      FHeld = false;
      if (FIn[0] == 4) {
        DecodePaethPair(FInHeld.data(), FIn.data());
        return;
      }
      DecodeRow(FInHeld.data());
    } else if (PairsFirst(FIn.data())) {
      // Kept until the row below it is inflated: it cannot fail on its own.
      FIn.swap(FInHeld);
      FHeld = true;
      return;
    }
    DecodeRow(FIn.data());
  }

  // The filtered bytes of every row of every pass, one after the other, as
  // FilteredBytes counts them.
  void DecodeAll(const std::uint8_t* data) {
    while (!Done()) {
      const std::size_t length = FRowLength;
      // Two Paeth rows of one pass are unfiltered together: their steps share
      // their instructions.
      if (PairsFirst(data) && data[length] == 4) {
        DecodePaethPair(data, data + length);
        data += 2 * length;
      } else {
        DecodeRow(data);
        data += length;
      }
    }
  }

  // The size of the whole inflated stream: every row of every pass with its
  // filter byte. Sizes are in 64 bits: at most 7 passes of 65535 rows of
  // 8 * 65535 + 1 bytes.
  static std::uint64_t FilteredBytes(const Header& h) {
    const std::uint64_t bits = std::uint64_t(h.BitDepth) * ChannelCount(h.ColorType);
    auto rows = [&](std::uint64_t width, std::uint64_t height) {
      return width && height ? height * ((width * bits + 7) / 8 + 1) : 0;
    };
    if (!h.Interlace) return rows(h.Width, h.Height);
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
      const std::uint64_t x0 = kPassX0[pass], y0 = kPassY0[pass], dx = kPassDX[pass], dy = kPassDY[pass];
      total += rows(h.Width > x0 ? (h.Width - x0 + dx - 1) / dx : 0, h.Height > y0 ? (h.Height - y0 + dy - 1) / dy : 0);
    }
    return total;
  }

private:
  std::size_t RowBytes(std::uint32_t width) const {
    return std::size_t((std::uint64_t(width) * FBitsPerPixel + 7) / 8);
  }

  void NextPass() {
    for (;;) {
      ++FPass;
      if (FPass >= 7) return;
      std::uint32_t x0 = kPassX0[FPass], y0 = kPassY0[FPass], dx = kPassDX[FPass], dy = kPassDY[FPass];
      FPassWidth = FHeader.Width > x0 ? (FHeader.Width - x0 + dx - 1) / dx : 0;
      FPassHeight = FHeader.Height > y0 ? (FHeader.Height - y0 + dy - 1) / dy : 0;
      if (FPassWidth == 0 || FPassHeight == 0) continue;  // an empty pass has no rows at all
      FRowLength = RowBytes(FPassWidth) + 1;
      FRow = 0;
      std::fill(FRowB.begin(), FRowB.end(), 0);  // the row above the first one counts as zeros
      return;
    }
  }

  // Unfilters one row (filter byte first) against the row above and converts
  // it into the raster. The raster row is written only once `filtered` has
  // been read, so the filtered bytes may lie in the raster's own memory, at or
  // after its row.
  void DecodeRow(const std::uint8_t* filtered) {
    if (!UnfilterRow(filtered[0], FBpp, filtered + 1, FRowB.data() + FBpp, FRowA.data() + FBpp, FRowLength - 1))
      throw EPngError(kInvalidFilterType);
    EmitRow();
  }

  // Whether a row (filter byte first) may be unfiltered with the row below it
  // when that one's filter type is Paeth too: it is Paeth, not its pass's last
  // row, and of 8-bit RGB or RGBA, whose rows cannot fail in conversion, so
  // that each failure comes where it would row by row.
  bool PairsFirst(const std::uint8_t* filtered) const {
    return filtered[0] == 4 && FRow + 1 < FPassHeight && (FBpp == 3 || FBpp == 4) && FHeader.BitDepth == 8;
  }

  // Two rows of the pass, both with filter type 4; the first is emitted from
  // FRowA, then the second, swapped in from FRowC.
  void DecodePaethPair(const std::uint8_t* first, const std::uint8_t* second) {
    UnfilterPaethPair(FBpp, first + 1, second + 1, FRowB.data() + FBpp, FRowA.data() + FBpp, FRowC.data() + FBpp,
                      FRowLength - 1);
    EmitRow();
    FRowA.swap(FRowC);
    EmitRow();
  }

  // Converts the unfiltered row in FRowA into the raster, which then becomes
  // the row above the next.
  void EmitRow() {
    std::uint8_t* cur = FRowA.data() + FBpp;
    std::uint32_t y = FHeader.Interlace ? kPassY0[FPass] + FRow * kPassDY[FPass] : FRow;
    if (FDeep) {
      ConvertDeep(cur, FPassWidth);
      TColor64* line = FDeep->ScanLine(int(y));
      std::uint32_t x = kPassX0[FPass], dx = kPassDX[FPass];
      for (std::uint32_t i = 0; i < FPassWidth; ++i, x += dx) line[x] = FDeepPixels[i];
    } else if (!FHeader.Interlace) {
      Convert(cur, FImage.ScanLine(int(y)), FPassWidth);
    } else {
      Convert(cur, FPassPixels.data(), FPassWidth);
      TColor32* line = FImage.ScanLine(int(y));
      std::uint32_t x = kPassX0[FPass], dx = kPassDX[FPass];
      for (std::uint32_t i = 0; i < FPassWidth; ++i, x += dx) line[x] = FPassPixels[i];
    }
    FRowA.swap(FRowB);
    if (++FRow >= FPassHeight) {
      if (FHeader.Interlace) NextPass();
      else FPass = 7;
    }
  }

  void Convert(const std::uint8_t* s, TColor32* d, std::uint32_t n) {
    const std::uint8_t* g = FGamma;
    switch (FHeader.ColorType) {
      case ctGrey:
        if (FHeader.BitDepth == 16) {
          for (std::uint32_t i = 0; i < n; ++i) d[i] = FLut[s[2 * i]];
        } else {
          ConvertIndexed(s, d, n);
        }
        break;
      case ctPalette:
        if (FPaletteChecked) CheckIndices(s, n);
        ConvertIndexed(s, d, n);
        break;
      case ctGreyAlpha: {
        const int step = FHeader.BitDepth == 16 ? 4 : 2;
        for (std::uint32_t i = 0; i < n; ++i) d[i] = FLut[s[std::size_t(i) * step]];
        break;
      }
      case ctRGB:
        if (FHeader.BitDepth == 16) ConvertRGB<6>(s, d, n, g);
        else ConvertRGB<3>(s, d, n, g);
        break;
      case ctRGBAlpha:
        if (FHeader.BitDepth == 16) ConvertRGB<8>(s, d, n, g);
        else ConvertRGB<4>(s, d, n, g);
        break;
    }
    if (FKeepAlpha) KeepAlphaOf(s, d, n);
  }

  // 16-bit samples whole; fewer bits through the 8-bit conversion, widened.
  void ConvertDeep(const std::uint8_t* s, std::uint32_t n) {
    if (FHeader.BitDepth == 16) {
      const std::uint8_t* key = FKeepAlpha && !FKey.empty() ? FKey.data() : nullptr;
      Png16RowToDeep(s, FDeepPixels.data(), n, FHeader.ColorType, FGamma16, FKeepAlpha, key);
      return;
    }
    Convert(s, FPassPixels.data(), n);
    for (std::uint32_t i = 0; i < n; ++i) FDeepPixels[i] = Widen32(FPassPixels[i]);
  }

  // The transparency that the colour conversion leaves out: alpha samples and
  // the key colours the table can't hold. Samples of 16 bits keep their high byte.
  void KeepAlphaOf(const std::uint8_t* s, TColor32* d, std::uint32_t n) const {
    const int sample = FHeader.BitDepth == 16 ? 2 : 1;
    if (FHeader.ColorType == ctGreyAlpha || FHeader.ColorType == ctRGBAlpha) {
      const int channels = FHeader.ColorType == ctGreyAlpha ? 2 : 4;
      const std::uint8_t* a = s + (channels - 1) * sample;
      for (std::uint32_t i = 0; i < n; ++i, a += channels * sample) d[i] = (d[i] & 0xFFFFFF) | (TColor32(*a) << 24);
    } else if (!FKey.empty() && (FHeader.ColorType == ctRGB || FHeader.BitDepth == 16)) {
      const std::size_t step = FHeader.ColorType == ctRGB ? 3 * std::size_t(sample) : 2;
      for (std::uint32_t i = 0; i < n; ++i, s += step) {
        bool match = true;
        for (std::size_t k = 0; k < step && match; ++k) {
          // 8-bit samples compare with the key's low byte.
          std::size_t keyByte = sample == 2 ? k : 2 * k + 1;
          match = s[k] == FKey[keyByte] && (sample == 2 || FKey[2 * k] == 0);
        }
        if (match) d[i] &= 0xFFFFFF;
      }
    }
  }

  template <int Step>
  static void ConvertRGB(const std::uint8_t* s, TColor32* d, std::uint32_t n, const std::uint8_t* g) {
    // 16-bit samples keep their most significant byte, the first one stored.
    constexpr int kGreen = Step >= 6 ? 2 : 1, kBlue = Step >= 6 ? 4 : 2;
    if (!g && Step <= 4) {
      SamplesToPixels(Step, s, d, n);
    } else if (!g) {
      for (std::uint32_t i = 0; i < n; ++i, s += Step) d[i] = Color32(s[0], s[kGreen], s[kBlue]);
    } else {
      for (std::uint32_t i = 0; i < n; ++i, s += Step) d[i] = Color32(g[s[0]], g[s[kGreen]], g[s[kBlue]]);
    }
  }

  // Samples of 1, 2, 4 or 8 bits looked up in the 256-entry table.
  void ConvertIndexed(const std::uint8_t* s, TColor32* d, std::uint32_t n) {
    switch (FHeader.BitDepth) {
      case 8:
        for (std::uint32_t i = 0; i < n; ++i) d[i] = FLut[s[i]];
        break;
      case 4:
        for (std::uint32_t i = 0; i < n; ++i) d[i] = FLut[(s[i >> 1] >> (4 - 4 * (i & 1))) & 15];
        break;
      case 2:
        for (std::uint32_t i = 0; i < n; ++i) d[i] = FLut[(s[i >> 2] >> (6 - 2 * (i & 3))) & 3];
        break;
      case 1:
        for (std::uint32_t i = 0; i < n; ++i) d[i] = FLut[(s[i >> 3] >> (7 - (i & 7))) & 1];
        break;
    }
  }

  void CheckIndices(const std::uint8_t* s, std::uint32_t n) const {
    const int depth = FHeader.BitDepth;
    if ((1 << depth) <= FPaletteCount) return;  // every index the depth can hold is in the palette
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint64_t bit = std::uint64_t(i) * depth;
      int index = (s[bit >> 3] >> (8 - depth - int(bit & 7))) & ((1 << depth) - 1);
      if (index >= FPaletteCount) throw EPngError(kNoSuchPaletteEntry);
    }
  }

  const Header& FHeader;
  TBitmap32& FImage;
  const std::array<TColor32, 256>& FLut;
  const std::uint8_t* FGamma;
  int FPaletteCount;
  bool FPaletteChecked;
  bool FKeepAlpha;
  std::vector<std::uint8_t> FKey;
  int FBitsPerPixel = 0, FBpp = 1;
  std::vector<std::uint8_t> FIn;           // the filtered row inflate fills
  std::vector<std::uint8_t> FInHeld;       // a Paeth row waiting for the row below it
  bool FHeld = false;
  std::vector<std::uint8_t> FRowA, FRowB;  // the unfiltered row and the one above it
  std::vector<std::uint8_t> FRowC;         // the second row of a Paeth pair
  std::vector<TColor32> FPassPixels;
  TBitmap64* FDeep;
  const std::uint16_t* FGamma16;
  std::vector<TColor64> FDeepPixels;
  int FPass = 0;
  std::uint32_t FPassWidth = 0, FPassHeight = 0, FRow = 0;
  std::size_t FRowLength = 0, FFilled = 0;
};

struct InflateStream {
  z_stream Z{};
  bool Open = false;
  InflateStream() {
    int rc = inflateInit(&Z);
    if (rc != Z_OK) ThrowZlib(rc);
    Open = true;
  }
  ~InflateStream() {
    if (Open) inflateEnd(&Z);
  }
};

class PngReader {
public:
  PngReader(TStream& stream, TBitmap32& image, bool keepAlpha = false, TBitmap64* deep = nullptr)
      : FStream(stream), FImage(image), FKeepAlpha(keepAlpha), FDeep(deep) {}

  int BitDepth() const { return FHeader.BitDepth; }

  // Whether the file has an alpha channel or tRNS transparency.
  bool HasTransparency() const {
    return FHeader.ColorType == ctGreyAlpha || FHeader.ColorType == ctRGBAlpha || FHaveTransparency;
  }

  void Run() {
    std::uint8_t signature[8];
    if (FStream.Read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
      throw EPNGInvalidFileHeader(kInvalidFileHeader);
    bool first = true;
    for (;;) {
      std::uint8_t head[8];
      std::size_t got = FStream.Read(head, 8);
      if (got != 8) throw EPngUnexpectedEnd(kUnexpectedEnd);
      std::uint32_t length = GetU32BE(head);
      std::uint32_t type = GetU32BE(head + 4);
      if (first && type != kIHDR) throw EPNGIHDRNotFirst(kIHDRNotFirst);
      first = false;
      if (type == kcHRM) {
        // Skipped unread: neither its data nor its CRC is looked at.
        std::int64_t next = FStream.Position() + std::int64_t(length) + 4;
        FStream.Seek(std::min(next, FStream.Size()));
        continue;
      }
      // A length beyond what the file holds can only end early; refuse it
      // before allocating anything.
      if (std::int64_t(length) + 4 > FStream.Remaining()) throw EPngUnexpectedEnd(kUnexpectedEnd);
      FData.resize(length);
      std::uint8_t crc[4];
      if (FStream.Read(FData.data(), length) != length || FStream.Read(crc, 4) != 4)
        throw EPngUnexpectedEnd(kUnexpectedEnd);
      if (ChunkCrc(head + 4, FData.data(), length) != GetU32BE(crc)) throw EPngInvalidCRC(kInvalidCRC);

      if (FDecoder && !FDecoder->Done() && type != kIDAT) throw EPNGMissingMultipleIDAT(kMissingMultipleIDAT);
      switch (type) {
        case kIHDR:
          if (!FHaveHeader) ReadHeader();
          break;
        case kPLTE: ReadPalette(); break;
        case ktRNS: ReadTransparency(); break;
        case kgAMA:
          if (length >= 4) FGammaValue = GetU32BE(FData.data());
          break;
        case kIDAT: ReadImageData(); break;
        case kIEND:
          if (!FDecoder) throw EPNGNoImageData(kNoImageData);
          return;
        default:
          if (!(type & 0x20000000)) throw EPNGUnknownCriticalChunk(kUnknownCriticalChunk);
          break;  // ancillary: read, checked, ignored
      }
    }
  }

private:
  void ReadHeader() {
    if (FData.size() < 13) throw EPngInvalidIHDR(kInvalidIHDR);
    const std::uint8_t* d = FData.data();
    FHeader.Width = GetU32BE(d);
    FHeader.Height = GetU32BE(d + 4);
    FHeader.BitDepth = d[8];
    FHeader.ColorType = d[9];
    FHeader.Interlace = d[12];
    if (FHeader.Width > 65535 || FHeader.Height > 65535) throw EPNGSizeExceeds(kSizeExceeds);
    if (d[10] != 0) throw EPNGUnknownCompression(kUnknownCompression);
    if (FHeader.Interlace > 1) throw EPNGUnknownInterlace(kUnknownInterlace);
    if (!ValidFormat(FHeader.ColorType, FHeader.BitDepth)) throw EPngError(kInvalidFormat);
    if (d[11] != 0) throw EPngError(kUnknownFilter);
    if (FHeader.Width == 0 || FHeader.Height == 0) throw EPngError(kEmptySize);
    TBitmap32::CheckSize(FHeader.Width, FHeader.Height);
    FHaveHeader = true;
  }

  void ReadPalette() {
    if (FData.size() % 3 != 0 || FData.size() > 256 * 3) throw EPNGInvalidPalette(kInvalidPalette);
    if (FDecoder) return;  // too late to change pixels already decoded
    FPaletteCount = int(FData.size() / 3);
    std::memcpy(FPalette.data(), FData.data(), FData.size());
  }

  void ReadTransparency() {
    if (FData.size() > 256) throw EPNGInvalidPalette(kInvalidPalette);
    if (FDecoder) return;
    FHaveTransparency = true;
    if (FKeepAlpha) FTransparency = FData;
  }

  void BuildTables() {
    const std::uint8_t* g = nullptr;
    if (FGammaValue != 0) {
      const long double exponent = 100000.0L / (2.2L * (long double)FGammaValue);
      for (int v = 0; v < 256; ++v) {
        long double x = 255.0L * std::pow((long double)v / 255.0L, exponent);
        FGamma[v] = std::uint8_t(std::clamp<long double>(std::nearbyint(x), 0, 255));  // ties to even
      }
      g = FGamma;
    }
    auto gm = [g](int v) { return g ? g[v] : std::uint8_t(v); };
    FLut.fill(Color32(0, 0, 0));
    if (FHeader.ColorType == ctPalette) {
      for (int i = 0; i < FPaletteCount; ++i)
        FLut[i] = Color32(gm(FPalette[3 * i]), gm(FPalette[3 * i + 1]), gm(FPalette[3 * i + 2]));
    } else {
      // Grey: samples below 8 bits spread evenly over 0..255; 8 and 16-bit
      // samples (the latter by their high byte) index the table directly.
      int depth = FHeader.BitDepth < 8 ? FHeader.BitDepth : 8;
      int top = (1 << depth) - 1;
      for (int v = 0; v <= top; ++v) {
        int grey = gm(v * 255 / top);
        FLut[v] = Color32(grey, grey, grey);
      }
    }
    FGammaTable = g;
    if (!FKeepAlpha || !FHaveTransparency) return;
    if (FHeader.ColorType == ctPalette) {
      for (std::size_t i = 0; i < FTransparency.size(); ++i)
        FLut[i] = (FLut[i] & 0xFFFFFF) | (TColor32(FTransparency[i]) << 24);
    } else if (FHeader.ColorType == ctGrey && FHeader.BitDepth < 16 && FTransparency.size() >= 2) {
      const unsigned key = (unsigned(FTransparency[0]) << 8) | FTransparency[1];
      if (key < (1u << FHeader.BitDepth)) FLut[key] &= 0xFFFFFF;
    }
  }

  void ReadImageData() {
    if (!FHaveHeader) throw EPngInvalidIHDR(kInvalidIHDR);
    if (!FDecoder) {
      BuildTables();
      if (FDeep)
        FDeep->SetSize(int(FHeader.Width), int(FHeader.Height));
      else
        FImage.SetSize(int(FHeader.Width), int(FHeader.Height));
      FInflate = std::make_unique<InflateStream>();
      std::vector<std::uint8_t> key;
      const bool keyed = FHeader.ColorType == ctRGB ? FTransparency.size() >= 6
                                                    : FHeader.ColorType == ctGrey && FTransparency.size() >= 2;
      if (FKeepAlpha && keyed) key.assign(FTransparency.begin(), FTransparency.begin() + (FHeader.ColorType == ctRGB ? 6 : 2));
      if (FDeep && FHeader.BitDepth == 16 && FGammaValue != 0) {
        FGamma16.resize(65536);
        BuildGamma16(FGammaValue, FGamma16.data());
      }
      FDecoder = std::make_unique<RowDecoder>(FHeader, FImage, FLut, FGammaTable, FPaletteCount,
                                              FHeader.ColorType == ctPalette && FHaveTransparency, FKeepAlpha, key,
                                              FDeep, FGamma16.empty() ? nullptr : FGamma16.data());
    }
    if (FDecoder->Done()) return;  // further image data is not needed
    if (!FTriedWhole) {
      FTriedWhole = true;
      if (InflateWhole()) return;
    }
    z_stream& z = FInflate->Z;
    z.next_in = FData.data();
    z.avail_in = uInt(FData.size());
    while (z.avail_in > 0 && !FDecoder->Done()) {
      // Never ask inflate for more than the current row still needs.
      std::size_t wanted = FDecoder->Wanted();
      z.next_out = FDecoder->Out();
      z.avail_out = uInt(wanted);
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t produced = wanted - z.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END) ThrowZlib(rc);
      if (produced) FDecoder->Produced(produced);
      if (rc == Z_STREAM_END && !FDecoder->Done()) throw EPNGMissingMultipleIDAT(kMissingMultipleIDAT);
    }
  }

  // Inflates the whole image at once when the stream is sound: the IDAT chunks
  // that follow this first one directly are read ahead (their CRCs checked),
  // and libdeflate must turn their joined data into exactly the bytes of the
  // image's rows. Then the rows are decoded, with the same failures in the
  // same order as chunk by chunk, and the chunk after the run is next. In any
  // other case nothing is kept and the file is read on chunk by chunk with
  // zlib, which meets each fault where it always has; this only costs time.
  bool InflateWhole() {
    if (!PngWholeBuffersAllowed()) return false;
    // A stream that barely compresses would hold a second copy of nearly the
    // picture's size while it is read. Stored rows (data at least 15/16 of
    // the rows' bytes) inflate about as fast chunk by chunk, so they are left
    // to zlib; noise (from 3/4 to 15/16) inflates twice as fast whole, and is
    // joined up to kNoisyJoinLimit, beyond which the largest maps' jobs could
    // not spare the copy.
    const std::uint64_t size = RowDecoder::FilteredBytes(FHeader);
    const std::uint64_t joinable = std::uint64_t(FData.size()) + std::uint64_t(FStream.Remaining());
    if (joinable > size / 4 * 3 && (joinable >= size / 16 * 15 || joinable > kNoisyJoinLimit)) return false;
    const std::int64_t resume = FStream.Position();
    // The run's data joined, in one pass, in a buffer that the rest of the
    // file bounds: only the pages written are ever taken, in 2 MiB pages as a
    // raster's (in 4 KiB pages their faults cost a third of a noisy 4096^2
    // map's reading). Where even the address space is refused, chunk by
    // chunk reads it.
    TRasterBytes joined(nullptr, nullptr);
    std::size_t total = FData.size();
    std::int64_t after = resume;
    for (;;) {
      std::uint8_t head[8], crc[4];
      if (FStream.Read(head, 8) != 8 || GetU32BE(head + 4) != kIDAT) break;
      const std::uint32_t length = GetU32BE(head);
      if (std::int64_t(length) + 4 > FStream.Remaining()) break;  // chunk by chunk meets it
      if (!joined) {
        joined = RasterBytes(FData.size() + std::size_t(FStream.Remaining()));
        if (!joined) {
          FStream.Seek(resume);
          return false;
        }
        std::memcpy(joined.get(), FData.data(), FData.size());
      }
      std::uint8_t* data = joined.get() + total;
      if (FStream.Read(data, length) != length || FStream.Read(crc, 4) != 4 ||
          ChunkCrc(head + 4, data, length) != GetU32BE(crc)) {
        FStream.Seek(resume);  // chunk by chunk meets it
        return false;
      }
      total += length;
      after = FStream.Position();
    }
    FStream.Seek(after);
    const std::uint8_t* in = joined ? joined.get() : FData.data();

    // The inflated rows go to the end of the raster's own memory where they
    // fit (a row of 8-bit RGB is smaller than its pixels): each is read
    // before the pixels of its own row are written, which never reach the
    // next row's bytes. Otherwise, or interlaced, to a buffer of their own.
    // So do 16-bit RGB rows in a deep raster's.
    std::uint8_t* const raster =
        FDeep ? reinterpret_cast<std::uint8_t*>(FDeep->Bits()) : reinterpret_cast<std::uint8_t*>(FImage.Bits());
    const std::uint64_t rasterBytes =
        FDeep ? std::uint64_t(FDeep->PixelCount()) * sizeof(TColor64) : std::uint64_t(FImage.PixelCount()) * sizeof(TColor32);
    const bool inRaster = !FHeader.Interlace && size <= rasterBytes;
    // Taken as the joined stream is, in 2 MiB pages the kernel hands over
    // zeroed (a zeroing of its own took as long as inflating 16-bit rows).
    TRasterBytes own(nullptr, nullptr);
    if (!inRaster) {
      own = RasterBytes(std::size_t(size));
      if (!own) throw std::bad_alloc();
    }
    std::uint8_t* out = inRaster ? raster + (rasterBytes - size) : own.get();
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) throw std::bad_alloc();
    std::size_t used = 0;
    if (libdeflate_zlib_decompress_ex(inflater.get(), in, total, out, std::size_t(size), &used, nullptr) !=
        LIBDEFLATE_SUCCESS) {
      FStream.Seek(resume);
      return false;
    }
    InflatedWhole.fetch_add(1, std::memory_order_relaxed);
    FDecoder->DecodeAll(out);
    return true;
  }

  TBufferedReadStream FStream;
  TBitmap32& FImage;
  std::vector<std::uint8_t> FData;
  Header FHeader;
  bool FHaveHeader = false;
  std::array<std::uint8_t, 768> FPalette{};
  int FPaletteCount = 0;
  bool FHaveTransparency = false;
  bool FKeepAlpha = false;
  std::vector<std::uint8_t> FTransparency;
  std::uint32_t FGammaValue = 0;
  std::uint8_t FGamma[256]{};
  const std::uint8_t* FGammaTable = nullptr;
  std::array<TColor32, 256> FLut{};
  std::unique_ptr<InflateStream> FInflate;
  std::unique_ptr<RowDecoder> FDecoder;
  TBitmap64* FDeep;
  std::vector<std::uint16_t> FGamma16;
  bool FTriedWhole = false;
};

// Collects deflate's output and sends it out in IDAT chunks of 65535 bytes.
class ChunkWriter {
public:
  explicit ChunkWriter(TStream& stream) : FStream(stream) {}

  void Chunk(std::uint32_t type, const std::uint8_t* data, std::uint32_t length) {
    std::uint8_t head[8], tail[4];
    PutU32BE(head, length);
    PutU32BE(head + 4, type);
    uLong sum = crc32(0, head + 4, 4);
    if (length) sum = crc32_z(sum, data, length);  // a null buffer would reset the sum
    PutU32BE(tail, std::uint32_t(sum));
    FStream.WriteBuffer(head, 8);
    if (length) FStream.WriteBuffer(data, length);
    FStream.WriteBuffer(tail, 4);
  }

private:
  TStream& FStream;
};

}  // namespace

namespace {
std::atomic<bool> WholeBuffers{true};
}  // namespace

std::uint64_t PngStreamsInflatedWhole() {
  return InflatedWhole.load(std::memory_order_relaxed);
}

bool PngWholeBuffersAllowed() {
  return WholeBuffers.load(std::memory_order_relaxed);
}

void AllowPngWholeBuffers(bool allow) {
  WholeBuffers.store(allow, std::memory_order_relaxed);
}

void TPNGObject::LoadFromStream(TStream& stream) {
  // Decode into a picture of our own so that a failure leaves FImage as it was.
  TBitmap32 image;
  PngReader reader(stream, image, KeepAlpha);
  reader.Run();
  FImage.Swap(image);
  FHasTransparency = reader.HasTransparency();
}

bool TPNGObject::TakeFileAlpha(std::vector<std::uint8_t>& plane) {
  plane.clear();
  if (!KeepAlpha || !FHasTransparency) return false;
  const std::int64_t n = FImage.PixelCount();
  plane.resize(std::size_t(n));
  TColor32* p = FImage.Bits();
  for (std::int64_t i = 0; i < n; ++i) {
    plane[std::size_t(i)] = std::uint8_t(p[i] >> 24);
    p[i] |= 0xFF000000u;
  }
  return true;
}

int TPNGObject::LoadDeep(TStream& stream, TBitmap64& raster, bool keepAlpha) {
  TBitmap32 unused;
  TBitmap64 image;
  PngReader reader(stream, unused, keepAlpha, &image);
  reader.Run();
  raster.Swap(image);
  return reader.BitDepth();
}

void TPNGObject::WriteRaster(const TBitmap32& raster, TStream& stream) {
  WriteRaster(raster, stream, false);
}

void TPNGObject::WriteRaster(const TBitmap32& raster, TStream& stream, bool withAlpha) {
  if (raster.Empty()) throw EInvalidGraphic("An empty picture cannot be saved as PNG");
  TPngRowWriter writer(stream, raster.Width(), raster.Height(), withAlpha);
  writer.WriteRows(raster.Bits(), raster.Height());
  writer.Finish();
}

void TPNGObject::WriteDeep(const TBitmap64& raster, TStream& stream, bool alpha) {
  if (raster.Empty()) throw EInvalidGraphic("An empty picture cannot be saved as PNG");
  TPngRowWriter writer(stream, raster.Width(), raster.Height(), alpha, 16);
  writer.WritePixels64(raster.Bits(), raster.PixelCount());
  writer.Finish();
}

struct TPngRowWriter::State {
  static constexpr std::size_t kChunk = 65535;
  // Rows go to the compressor in pieces of at most this many pixels.
  static constexpr std::uint32_t kPiece = 16384;
  State(TStream& stream, int width, std::size_t pixelBytes = 3,
        TPngDeflater::Kind kind = TPngDeflater::Kind::Level7)
      : Writer(stream),
        Width(std::uint32_t(width)),
        Bytes(unsigned(pixelBytes)),
        Row(1 + std::size_t(std::min(Width, kPiece)) * pixelBytes + kFilterSlack),
        Deflater(kChunk, [this](const std::uint8_t* data, std::size_t size) {
          Writer.Chunk(kIDAT, data, std::uint32_t(size));
        }, kind) {}

  ChunkWriter Writer;
  std::uint32_t Width;
  unsigned Bytes;  // a pixel's: 3 for RGB, 4 for RGBA (6 and 8 at 16 bits)
  std::uint32_t Column = 0;  // where the next pixel goes in its row
  TColor32 Left = 0;  // the pixel before the next one in its row
  TColor64 Left64 = 0;
  bool Alpha = false;
  std::vector<std::uint8_t> Row;
  TPngDeflater Deflater;

  // Sub-filters count pixels of bytes each into the stream: straight into
  // the compressor's where the piece fits there (with slack bytes the filter
  // may write past its end), through the row buffer where it does not.
  // filter(pixels, n, rowStart, d) writes n pixels' bytes at d.
  template <class Pixel, class Filter>
  void Write(const Pixel* pixels, std::int64_t count, std::size_t bytes, std::size_t slack, Filter filter) {
    while (count > 0) {
      const std::size_t head = Column == 0 ? 1 : 0;
      std::uint32_t n = std::uint32_t(std::min<std::int64_t>({count, Width - Column, kPiece}));
      std::size_t room;
      std::uint8_t* const start = Deflater.Room(room);
      const bool inPlace = room >= head + bytes + slack;
      if (inPlace) n = std::uint32_t(std::min<std::size_t>(n, (room - head - slack) / bytes));
      std::uint8_t* const begin = inPlace ? start : Row.data();
      std::uint8_t* d = begin;
      if (head) *d++ = 1;  // Sub
      filter(pixels, n, head != 0, d);
      d += bytes * n;
      if (inPlace)
        Deflater.Commit(std::size_t(d - begin));
      else
        Deflater.Write(begin, std::size_t(d - begin));
      Column = Column + n == Width ? 0 : Column + n;
      pixels += n;
      count -= n;
    }
  }
};

TPngRowWriter::TPngRowWriter(TStream& stream, int width, int height) : F(new State(stream, width)) {
  WriteHeader(stream, width, height, 8, 2);
}

TPngRowWriter::TPngRowWriter(TStream& stream, int width, int height, bool withAlpha)
    : F(new State(stream, width, withAlpha ? 4 : 3)) {
  WriteHeader(stream, width, height, 8, withAlpha ? 6 : 2);
}

TPngRowWriter::TPngRowWriter(TStream& stream, int width, int height, bool withAlpha, int bitDepth)
    // 16-bit rows are twice the bytes and barely compress: the Runs kind, on
    // every core, rather than level 7's serial compressor.
    : F(new State(stream, width, withAlpha ? 8 : 6, TPngDeflater::Kind::Runs)) {
  F->Alpha = withAlpha;
  WriteHeader(stream, width, height, bitDepth, withAlpha ? 6 : 2);
}

void TPngRowWriter::WriteHeader(TStream& stream, int width, int height, int bitDepth, int colorType) {
  stream.WriteBuffer(kSignature, 8);
  std::uint8_t ihdr[13];
  PutU32BE(ihdr, std::uint32_t(width));
  PutU32BE(ihdr + 4, std::uint32_t(height));
  ihdr[8] = std::uint8_t(bitDepth);
  ihdr[9] = std::uint8_t(colorType);  // 2 RGB, 6 RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  F->Writer.Chunk(kIHDR, ihdr, 13);
}

TPngRowWriter::~TPngRowWriter() = default;

void TPngRowWriter::WriteRows(const TColor32* rows, int count) {
  WritePixels(rows, std::int64_t(count) * F->Width);
}

void TPngRowWriter::WritePixels(const TColor32* pixels, std::int64_t count) {
  State& s = *F;
  s.Write(pixels, count, s.Bytes, kFilterSlack,
          [&s](const TColor32* p, std::uint32_t n, bool rowStart, std::uint8_t* d) {
            if (rowStart) s.Left = 0;
            s.Left = s.Bytes == 4 ? FilterSubRgba(p, n, s.Left, d) : FilterSubRgb(p, n, s.Left, d);
          });
}

void TPngRowWriter::WritePixels64(const TColor64* pixels, std::int64_t count) {
  State& s = *F;
  s.Write(pixels, count, s.Alpha ? 8 : 6, 0, [&s](const TColor64* p, std::uint32_t n, bool rowStart, std::uint8_t* d) {
    if (rowStart) s.Left64 = 0;
    s.Left64 = FilterSub16(p, n, s.Left64, s.Alpha, d);
  });
}

void TPngRowWriter::Finish() {
  F->Deflater.Finish([this](const std::uint8_t* data, std::size_t size) {
    if (size) F->Writer.Chunk(kIDAT, data, std::uint32_t(size));
  });
  F->Writer.Chunk(kIEND, nullptr, 0);
}

TColor32 FilterSubRgbPortable(const TColor32* pixels, std::uint32_t n, TColor32 left, std::uint8_t* out) {
  unsigned pr = RedComponent(left), pg = GreenComponent(left), pb = BlueComponent(left);
  for (std::uint32_t x = 0; x < n; ++x) {
    const TColor32 c = pixels[x];
    const unsigned r = RedComponent(c), g = GreenComponent(c), b = BlueComponent(c);
    out[0] = std::uint8_t(r - pr);
    out[1] = std::uint8_t(g - pg);
    out[2] = std::uint8_t(b - pb);
    out += 3;
    pr = r, pg = g, pb = b;
  }
  return n ? pixels[n - 1] : left;
}

TColor32 FilterSubRgba(const TColor32* pixels, std::uint32_t n, TColor32 left, std::uint8_t* out) {
  TColor32 before = left;
  for (std::uint32_t x = 0; x < n; ++x) {
    const TColor32 c = pixels[x];
    out[0] = std::uint8_t(RedComponent(c) - RedComponent(before));
    out[1] = std::uint8_t(GreenComponent(c) - GreenComponent(before));
    out[2] = std::uint8_t(BlueComponent(c) - BlueComponent(before));
    out[3] = std::uint8_t((c >> 24) - (before >> 24));
    out += 4;
    before = c;
  }
  return before;
}

TColor32 FilterSubRgb(const TColor32* pixels, std::uint32_t n, TColor32 left, std::uint8_t* out) {
  return ProcessorFeatures().avx2 ? FilterSubRgbAvx2(pixels, n, left, out) : FilterSubRgbPortable(pixels, n, left, out);
}
