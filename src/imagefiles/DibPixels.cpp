/*
 * Parses and checks the DIB header, fills in the colour masks and turns stored rows into TColor32
 * rasters. ReadDibHeader runs ParseDibHeader, DibMaskBytesAfterHeader, DibSupported with the
 * embedded rules, SetDibMasks and DibPaletteEntries in turn, and records where the colour table
 * starts and how many bytes the header, masks and table take. DecodeDibRows builds a TDibPalette
 * and a TDibRowConverter from that record and writes each stored row into its display row.
 * DecodeMaskRows unpacks a 1-bit mask the same way into one byte a pixel.
 */
#include "imagefiles/DibPixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imagefiles/ByteOrder.h"
#include "imagefiles/MaskChannel.h"

// The plain 32-bit path copies the stored blue, green, red and alpha bytes straight into TColor32
// words, which gives the right channels only with this byte order.
static_assert(std::endian::native == std::endian::little, "32-bit pixels are copied as little-endian words");

bool ParseDibHeader(const std::uint8_t* data, std::size_t size, TDibHeader& h) {
  // Resetting first leaves the fields a core header lacks at their defaults: BI_RGB, no colours
  // used and 4-byte palette entries.
  h = TDibHeader();
  if (size < 4) return false;
  h.HeaderSize = GetU32LE(data);
  // A core header has unsigned 16-bit sizes, no compression field and 3-byte palette entries.
  if (h.HeaderSize == kDibCoreHeaderSize) {
    if (size < kDibCoreHeaderSize) return false;
    h.Width = GetU16LE(data + 4);
    h.Height = GetU16LE(data + 6);
    h.Planes = GetU16LE(data + 8);
    h.BitCount = GetU16LE(data + 10);
    h.PaletteEntrySize = 3;
    return true;
  }
  if (h.HeaderSize < kDibInfoHeaderSize || size < kDibInfoHeaderSize) return false;
  h.Width = GetI32LE(data + 4);
  const std::int32_t height = GetI32LE(data + 8);
  h.TopDown = height < 0;
  // Widening before negating keeps the most negative height in range: -2147483648 becomes
  // 2147483648 rows.
  h.Height = h.TopDown ? -std::int64_t(height) : height;
  h.Planes = GetU16LE(data + 12);
  h.BitCount = GetU16LE(data + 14);
  h.Compression = GetU32LE(data + 16);
  h.ColorsUsed = GetU32LE(data + 32);
  return true;
}

std::uint32_t DibMaskBytesAfterHeader(const TDibHeader& h) {
  if (h.Compression != BI_BITFIELDS || h.HeaderSize >= kDibMasksEnd) return 0;
  // With BI_BITFIELDS, a 40-byte header is followed by 12 mask bytes, and a 44-byte one by 8.
  return kDibMasksEnd - std::max(h.HeaderSize, kDibInfoHeaderSize);
}

void SetDibMasks(TDibHeader& h, const std::uint8_t* bytes40) {
  if (h.Compression == BI_BITFIELDS) {
    // bytes40 is offset 40 from the header's start, inside the header or just past it.
    for (int i = 0; i < 3; ++i) h.Masks[i] = GetU32LE(bytes40 + 4 * i);
  } else if (h.BitCount == 16) {
    h.Masks[0] = 0x7C00, h.Masks[1] = 0x03E0, h.Masks[2] = 0x001F;
  } else if (h.BitCount == 32) {
    h.Masks[0] = 0xFF0000, h.Masks[1] = 0xFF00, h.Masks[2] = 0xFF;
  }
}

bool DibSupported(const TDibHeader& h, TDibSource source) {
  const bool file = source == TDibSource::BmpFile;
  // A file checks only its planes field. An embedded DIB refuses a zero size and a row count that
  // would not fit in an int.
  if (file ? h.Planes != 1 : h.Width == 0 || h.Height == 0 || h.Height > INT32_MAX) return false;
  if (h.Width < 0) return false;
  // Run-length data is defined bottom-up only.
  const bool runLength = file && !h.TopDown;
  switch (h.BitCount) {
    case 1:
    case 24:
      return h.Compression == BI_RGB;
    case 4:
      return h.Compression == BI_RGB || (runLength && h.Compression == BI_RLE4);
    case 8:
      return h.Compression == BI_RGB || (runLength && h.Compression == BI_RLE8);
    case 16:
    case 32:
      return h.Compression == BI_RGB || h.Compression == BI_BITFIELDS;
    default:
      return false;
  }
}

std::uint64_t DibPaletteEntries(const TDibHeader& h) {
  // Up to 8 bits, a zero count means a full table, so 8 bits gives 256 entries and 1 bit gives 2.
  if (h.BitCount <= 8 && h.ColorsUsed == 0) return std::uint64_t(1) << h.BitCount;
  return h.ColorsUsed;
}

std::int64_t DibRowBytes(std::int64_t width, int bitCount) {
  // For example, width 3 at 24 bits gives 72 bits: (72 + 31) / 32 * 4 = 12 bytes, with 9 of them
  // used.
  return (width * bitCount + 31) / 32 * 4;
}

TDibPalette::TDibPalette() { std::fill(std::begin(Colors), std::end(Colors), Color32(0, 0, 0)); }

void TDibPalette::Set(const std::uint8_t* entries, std::size_t count, unsigned entrySize) {
  for (std::size_t i = 0; i < std::min<std::size_t>(count, 256); ++i) {
    const std::uint8_t* e = entries + i * entrySize;
    Colors[i] = Color32(e[2], e[1], e[0]);
  }
}

// FHeader and FPalette are references, so both must outlive the converter.
TDibRowConverter::TDibRowConverter(const TDibHeader& h, const TDibPalette& palette, std::int64_t pixels)
    : FHeader(h),
      FPalette(palette),
      FPlain32(h.BitCount == 32 && h.Compression == BI_RGB),
      FRed(h.Masks[0]),
      FGreen(h.Masks[1]),
      FBlue(h.Masks[2]) {
  // A table of every 16-bit value costs as much as converting that many pixels.
  if (h.BitCount == 16 && pixels > 65536) {
    FLookup16.resize(65536);
    for (std::uint32_t v = 0; v < 65536; ++v) FLookup16[v] = Masked(v);
  }
}

void TDibRowConverter::Convert(const std::uint8_t* src, TColor32* dst, std::int64_t count) const {
  const TColor32* palette = FPalette.Colors;
  switch (FHeader.BitCount) {
    case 1:
      // The most significant bit is the leftmost pixel: x = 10 reads byte 1, shifted right by 5.
      for (std::int64_t x = 0; x < count; ++x) dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
      break;
    case 4:
      // The high nibble holds the even pixel.
      for (std::int64_t x = 0; x < count; ++x) dst[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
      break;
    case 8:
      for (std::int64_t x = 0; x < count; ++x) dst[x] = palette[src[x]];
      break;
    case 16:
      if (!FLookup16.empty())
        for (std::int64_t x = 0; x < count; ++x) dst[x] = FLookup16[GetU16LE(src + 2 * x)];
      else
        for (std::int64_t x = 0; x < count; ++x) dst[x] = Masked(GetU16LE(src + 2 * x));
      break;
    case 24:
      // Stored order is blue, green, red.
      for (std::int64_t x = 0; x < count; ++x, src += 3) dst[x] = Color32(src[2], src[1], src[0]);
      break;
    case 32:
      if (FPlain32)
        // No masks: the fourth byte is the pixel's alpha, so the bytes go over as they are.
        std::memcpy(dst, src, std::size_t(count) * 4);
      else
        for (std::int64_t x = 0; x < count; ++x) dst[x] = Masked(GetU32LE(src + 4 * x));
      break;
  }
}

bool ReadDibHeader(const std::uint8_t* data, std::size_t size, TDibInfo& info) {
  info = TDibInfo();
  TDibHeader& h = info.Header;
  if (!ParseDibHeader(data, size, h) || h.HeaderSize > size) return false;
  const std::uint32_t maskBytes = DibMaskBytesAfterHeader(h);
  // The masks are read at data + 40, so the bytes up to 52 must be present before SetDibMasks
  // runs.
  if (h.Compression == BI_BITFIELDS && size < kDibMasksEnd) return false;
  if (!DibSupported(h, TDibSource::Embedded)) return false;
  SetDibMasks(h, data + 40);
  const std::uint64_t entries = DibPaletteEntries(h);
  if (entries > (h.BitCount <= 8 ? 256 : 65536)) return false;
  // For example, an 8-bit DIB with a 40-byte header and ColorsUsed 0 needs 40 + 0 + 256 * 4 = 1064
  // bytes.
  const std::uint64_t infoSize = h.HeaderSize + maskBytes + entries * h.PaletteEntrySize;
  if (infoSize > size) return false;
  info.Palette = data + h.HeaderSize + maskBytes;
  // Above 8 bits the table is stepped over but not kept.
  info.PaletteEntries = h.BitCount <= 8 ? std::size_t(entries) : 0;
  info.InfoSize = std::size_t(infoSize);
  return true;
}

bool DecodeDibRows(const TDibInfo& info, const std::uint8_t* bits, std::size_t bitsSize, std::int64_t rows,
                   TBitmap32& out) {
  const TDibHeader& h = info.Header;
  const std::int64_t width = h.Width;
  const std::int64_t stride = DibRowBytes(width, h.BitCount);
  // Comparing against bitsSize / stride avoids overflowing rows * stride: with a stride of 12 and
  // 100 bytes, at most 8 rows fit.
  if (rows <= 0 || stride <= 0 || rows > std::int64_t(bitsSize) / stride) return false;
  TBitmap32::CheckSize(width, rows);
  // The picture is decoded into a local raster and swapped into out only at the end.
  TBitmap32 image{int(width), int(rows)};
  TDibPalette palette;
  palette.Set(info.Palette, info.PaletteEntries, h.PaletteEntrySize);
  const TDibRowConverter converter(h, palette, width * rows);
  for (std::int64_t i = 0; i < rows; ++i)
    converter.Convert(bits + i * stride, image.ScanLine(int(h.TopDown ? i : rows - 1 - i)), width);
  out.Swap(image);
  return true;
}

bool DecodeMaskRows(std::int64_t width, std::int64_t rows, bool topDown, const std::uint8_t* bits,
                    std::size_t bitsSize, std::uint8_t* out) {
  const std::int64_t stride = DibRowBytes(width, 1);
  // This applies the same length check as DecodeDibRows. A set bit becomes 1 in out.
  if (rows <= 0 || stride <= 0 || rows > std::int64_t(bitsSize) / stride) return false;
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::uint8_t* src = bits + i * stride;
    std::uint8_t* dst = out + (topDown ? i : rows - 1 - i) * width;
    for (std::int64_t x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return true;
}
