#include "imagefiles/DibPixels.h"

#include "imagefiles/ByteOrder.h"
#include "imagefiles/MaskChannel.h"

#include <bit>

namespace {

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;


}  // namespace

std::int64_t DibRowBytes(std::int64_t width, int bitCount) {
  return (width * bitCount + 31) / 32 * 4;
}

bool ReadDibHeader(const std::uint8_t* data, std::size_t size, TDibHeader& h) {
  h = TDibHeader();
  if (size < 4) return false;
  std::uint64_t headerSize = GetU32LE(data);
  std::uint64_t maskBytes = 0;
  std::uint64_t clrUsed = 0;
  if (headerSize == 12) {
    if (size < 12) return false;
    h.Width = GetU16LE(data + 4);
    h.Height = GetU16LE(data + 6);
    h.BitCount = int(GetU16LE(data + 10));
    h.PaletteEntrySize = 3;
  } else if (headerSize >= 40) {
    if (headerSize > size) return false;
    h.Width = GetI32LE(data + 4);
    h.Height = GetI32LE(data + 8);
    h.BitCount = int(GetU16LE(data + 14));
    h.Compression = GetU32LE(data + 16);
    clrUsed = GetU32LE(data + 32);
    if (h.Compression == BI_BITFIELDS) {
      // The masks sit at bytes 40 to 51 whatever the header size says; a
      // header shorter than that is followed by the rest of them.
      const std::uint8_t* masks = data + 40;
      if (headerSize < 52) {
        maskBytes = 52 - headerSize;
        if (size < 52) return false;
      }
      h.Masks[0] = GetU32LE(masks);
      h.Masks[1] = GetU32LE(masks + 4);
      h.Masks[2] = GetU32LE(masks + 8);
    }
  } else {
    return false;
  }
  if (h.Width <= 0 || h.Height == 0 || h.Height == INT32_MIN) return false;
  switch (h.BitCount) {
    case 1: case 4: case 8: case 24:
      if (h.Compression != BI_RGB) return false;
      break;
    case 16: case 32:
      if (h.Compression != BI_RGB && h.Compression != BI_BITFIELDS) return false;
      break;
    default:
      return false;
  }
  if (h.Compression == BI_RGB) {
    if (h.BitCount == 16) {
      h.Masks[0] = 0x7C00; h.Masks[1] = 0x03E0; h.Masks[2] = 0x001F;
    } else if (h.BitCount == 32) {
      h.Masks[0] = 0xFF0000; h.Masks[1] = 0xFF00; h.Masks[2] = 0xFF;
    }
  }
  std::uint64_t entries = clrUsed;
  if (h.BitCount <= 8) {
    if (entries == 0) entries = std::uint64_t(1) << h.BitCount;
    if (entries > 256) return false;
  } else if (entries > 65536) {
    return false;
  }
  std::uint64_t infoSize = headerSize + maskBytes + entries * h.PaletteEntrySize;
  if (infoSize > size) return false;
  h.Palette = data + headerSize + maskBytes;
  h.PaletteEntries = h.BitCount <= 8 ? std::size_t(entries) : 0;
  h.InfoSize = std::size_t(infoSize);
  return true;
}

bool DecodeDibRows(const TDibHeader& h, const std::uint8_t* bits, std::size_t bitsSize, std::int64_t rows,
                   TBitmap32& out) {
  const std::int64_t width = h.Width;
  const std::int64_t stride = DibRowBytes(width, h.BitCount);
  if (rows <= 0 || stride <= 0 || rows > std::int64_t(bitsSize) / stride) return false;
  TBitmap32::CheckSize(width, rows);
  TBitmap32 image{int(width), int(rows)};
  const bool topDown = h.Height < 0;

  TColor32 palette[256] = {};
  for (std::size_t i = 0; i < h.PaletteEntries; ++i) {
    const std::uint8_t* e = h.Palette + i * h.PaletteEntrySize;
    palette[i] = Color32(e[2], e[1], e[0]);
  }
  // Indices past a short colour table read as black, never past the table.
  for (std::size_t i = h.PaletteEntries; i < 256; ++i) palette[i] = Color32(0, 0, 0);
  const MaskChannel red(h.Masks[0]), green(h.Masks[1]), blue(h.Masks[2]);
  const bool plain32 = h.BitCount == 32 && h.Compression == BI_RGB;

  for (std::int64_t i = 0; i < rows; ++i) {
    const std::uint8_t* src = bits + i * stride;
    TColor32* dst = image.ScanLine(int(topDown ? i : rows - 1 - i));
    switch (h.BitCount) {
      case 1:
        for (std::int64_t x = 0; x < width; ++x) dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (std::int64_t x = 0; x < width; ++x) dst[x] = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        break;
      case 8:
        for (std::int64_t x = 0; x < width; ++x) dst[x] = palette[src[x]];
        break;
      case 16:
        for (std::int64_t x = 0; x < width; ++x) {
          std::uint32_t v = GetU16LE(src + 2 * x);
          dst[x] = Color32(red.Value(v), green.Value(v), blue.Value(v));
        }
        break;
      case 24:
        for (std::int64_t x = 0; x < width; ++x, src += 3) dst[x] = Color32(src[2], src[1], src[0]);
        break;
      case 32:
        if (plain32) {
          for (std::int64_t x = 0; x < width; ++x, src += 4) dst[x] = Color32(src[2], src[1], src[0], src[3]);
        } else {
          for (std::int64_t x = 0; x < width; ++x) {
            std::uint32_t v = GetU32LE(src + 4 * x);
            dst[x] = Color32(red.Value(v), green.Value(v), blue.Value(v));
          }
        }
        break;
    }
  }
  out.Swap(image);
  return true;
}

bool DecodeMaskRows(std::int64_t width, std::int64_t rows, bool topDown, const std::uint8_t* bits,
                    std::size_t bitsSize, std::uint8_t* out) {
  const std::int64_t stride = DibRowBytes(width, 1);
  if (rows <= 0 || stride <= 0 || rows > std::int64_t(bitsSize) / stride) return false;
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::uint8_t* src = bits + i * stride;
    std::uint8_t* dst = out + (topDown ? i : rows - 1 - i) * width;
    for (std::int64_t x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return true;
}
