#include "imagefiles/Bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "imagefiles/ByteOrder.h"
#include "imagefiles/MaskChannel.h"
#include "platform/Exceptions.h"

static_assert(std::endian::native == std::endian::little, "pixels are moved as little-endian words");

const TGraphicClass TBitmap::Class = {"TBitmap", nullptr, [] { return std::unique_ptr<TGraphic>(new TBitmap); }};

namespace {

constexpr TColor32 kBlack = 0xFF000000;
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kLargestKnownHeader = 124;  // BITMAPV5HEADER

enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

[[noreturn]] void NotValid() { throw EInvalidGraphic("Bitmap image is not valid"); }


// Reads and drops count bytes; a stream that ends first is a read error.
void SkipBytes(TStream& stream, std::uint64_t count) {
  std::uint8_t scratch[4096];
  while (count > 0) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(count, sizeof scratch));
    stream.ReadBuffer(scratch, n);
    count -= n;
  }
}

struct MaskSet {
  MaskChannel Red, Green, Blue;
  TColor32 Color(std::uint32_t pixel) const {
    return Color32(Red.Value(pixel), Green.Value(pixel), Blue.Value(pixel));
  }
};

struct BitmapHeader {
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // always positive; TopDown tells the row order
  bool TopDown = false;
  unsigned BitCount = 0;
  std::uint32_t Compression = BI_RGB;
  std::uint32_t ColorsUsed = 0;
  std::uint32_t Masks[3] = {0, 0, 0};
  bool MasksInHeader = false;
  std::uint32_t HeaderSize = kCoreHeaderSize;
  std::uint8_t HeaderBytes40[12] = {};  // bytes 40 to 51 of a shorter header, as far as it has them
  unsigned PaletteEntrySize = 4;
};

BitmapHeader ReadInfoHeader(TStream& stream) {
  std::uint8_t sizeField[4];
  stream.ReadBuffer(sizeField, 4);
  std::uint32_t size = GetU32LE(sizeField);
  BitmapHeader h;
  if (size == kCoreHeaderSize) {
    std::uint8_t core[8];
    stream.ReadBuffer(core, sizeof core);
    h.Width = GetU16LE(core);
    h.Height = GetU16LE(core + 2);
    if (GetU16LE(core + 4) != 1) NotValid();
    h.BitCount = GetU16LE(core + 6);
    h.PaletteEntrySize = 3;
    return h;
  }
  if (size < kInfoHeaderSize) NotValid();
  std::uint8_t info[kLargestKnownHeader] = {};
  std::uint32_t kept = std::min(size, kLargestKnownHeader);
  stream.ReadBuffer(info + 4, kept - 4);
  SkipBytes(stream, size - kept);
  std::int32_t height = std::int32_t(GetU32LE(info + 8));
  h.Width = std::int32_t(GetU32LE(info + 4));
  h.Height = height < 0 ? -std::int64_t(height) : height;
  h.TopDown = height < 0;
  if (GetU16LE(info + 12) != 1) NotValid();
  h.BitCount = GetU16LE(info + 14);
  h.Compression = GetU32LE(info + 16);
  h.ColorsUsed = GetU32LE(info + 32);
  h.HeaderSize = size;
  std::memcpy(h.HeaderBytes40, info + 40, sizeof h.HeaderBytes40);
  if (size >= 52) {
    h.MasksInHeader = true;
    for (int i = 0; i < 3; ++i) h.Masks[i] = GetU32LE(info + 40 + 4 * i);
  }
  return h;
}

void CheckSupported(const BitmapHeader& h) {
  if (h.Width < 0) NotValid();
  switch (h.BitCount) {
    case 1:
      if (h.Compression != BI_RGB) NotValid();
      break;
    case 4:
      if (h.Compression != BI_RGB && h.Compression != BI_RLE4) NotValid();
      break;
    case 8:
      if (h.Compression != BI_RGB && h.Compression != BI_RLE8) NotValid();
      break;
    case 16:
    case 32:
      if (h.Compression != BI_RGB && h.Compression != BI_BITFIELDS) NotValid();
      break;
    case 24:
      if (h.Compression != BI_RGB) NotValid();
      break;
    default:
      NotValid();
  }
  // Run-length data is defined bottom-up only.
  if (h.TopDown && (h.Compression == BI_RLE8 || h.Compression == BI_RLE4)) NotValid();
}

TPixelFormat FormatOf(const BitmapHeader& h) {
  switch (h.BitCount) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 16:
      return h.Compression == BI_BITFIELDS && h.Masks[1] == 0x07E0 ? TPixelFormat::pf16bit : TPixelFormat::pf15bit;
    case 24: return TPixelFormat::pf24bit;
    default: return TPixelFormat::pf32bit;
  }
}

// Reads the colour table: every entry the header announces is read (so that a
// file ending inside it is noticed), at most 256 are kept.
std::vector<TColor32> ReadPalette(TStream& stream, const BitmapHeader& h) {
  std::uint64_t count = h.ColorsUsed;
  if (h.BitCount <= 8 && count == 0) count = std::uint64_t(1) << h.BitCount;
  std::vector<TColor32> palette;
  palette.reserve(std::size_t(std::min<std::uint64_t>(count, 256)));
  std::uint8_t entries[256 * 4];
  for (std::uint64_t done = 0; done < count;) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(count - done, 256));
    stream.ReadBuffer(entries, n * h.PaletteEntrySize);
    for (std::size_t i = 0; i < n && palette.size() < 256; ++i) {
      const std::uint8_t* e = entries + i * h.PaletteEntrySize;
      palette.push_back(Color32(e[2], e[1], e[0]));
    }
    done += n;
  }
  if (h.BitCount > 8) palette.clear();
  return palette;
}

TColor32 PaletteColor(const std::vector<TColor32>& palette, unsigned index) {
  return index < palette.size() ? palette[index] : kBlack;
}

// Converts the first `count` pixels of one stored row.
class RowConverter {
public:
  RowConverter(const BitmapHeader& h, const std::vector<TColor32>& palette) : FHeader(h), FPalette(palette) {
    if (h.BitCount == 16) {
      FLookup.resize(65536);
      MaskSet masks = Masks();
      for (std::uint32_t v = 0; v < 65536; ++v) FLookup[v] = masks.Color(v);
    }
    if (h.BitCount == 32 && h.Compression == BI_BITFIELDS) FMasks = Masks();
  }

  void Convert(const std::uint8_t* src, TColor32* dst, std::int64_t count) const {
    switch (FHeader.BitCount) {
      case 1:
        for (std::int64_t x = 0; x < count; ++x)
          dst[x] = PaletteColor(FPalette, (src[x >> 3] >> (7 - (x & 7))) & 1);
        break;
      case 4:
        for (std::int64_t x = 0; x < count; ++x)
          dst[x] = PaletteColor(FPalette, (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
        break;
      case 8:
        for (std::int64_t x = 0; x < count; ++x) dst[x] = PaletteColor(FPalette, src[x]);
        break;
      case 16:
        for (std::int64_t x = 0; x < count; ++x) dst[x] = FLookup[GetU16LE(src + 2 * x)];
        break;
      case 24:
        for (std::int64_t x = 0; x < count; ++x, src += 3) dst[x] = Color32(src[2], src[1], src[0]);
        break;
      case 32:
        if (FMasks)
          for (std::int64_t x = 0; x < count; ++x) dst[x] = FMasks->Color(GetU32LE(src + 4 * x));
        else
          // No masks: the fourth byte is the pixel's alpha, so the bytes go over as they are.
          std::memcpy(dst, src, std::size_t(count) * 4);
        break;
    }
  }

private:
  MaskSet Masks() const {
    if (FHeader.Compression == BI_BITFIELDS)
      return {MaskChannel(FHeader.Masks[0]), MaskChannel(FHeader.Masks[1]), MaskChannel(FHeader.Masks[2])};
    if (FHeader.BitCount == 16) return {MaskChannel(0x7C00), MaskChannel(0x03E0), MaskChannel(0x001F)};
    return {MaskChannel(0xFF0000), MaskChannel(0xFF00), MaskChannel(0xFF)};
  }

  const BitmapHeader& FHeader;
  const std::vector<TColor32>& FPalette;
  std::vector<TColor32> FLookup;
  std::optional<MaskSet> FMasks;
};

void ReadUncompressed(TStream& stream, const BitmapHeader& h, const std::vector<TColor32>& palette,
                      TBitmap32& image) {
  const std::int64_t width = h.Width, height = h.Height;
  const std::uint64_t rowBytes = std::uint64_t((width * h.BitCount + 31) / 32 * 4);
  // Rows are read in pieces that end on a pixel at every depth (a multiple of
  // 3 and of 4 bytes), so a header's width never sizes a buffer.
  constexpr std::size_t kPiece = 3 * 4 * 4096;
  std::vector<std::uint8_t> piece(std::size_t(std::min<std::uint64_t>(rowBytes, kPiece)));
  RowConverter converter(h, palette);
  bool ended = false;
  for (std::int64_t i = 0; i < height; ++i) {
    TColor32* dst = image.ScanLine(int(h.TopDown ? i : height - 1 - i));
    std::int64_t complete = 0;
    for (std::uint64_t left = rowBytes; !ended && left > 0;) {
      const std::size_t want = std::size_t(std::min<std::uint64_t>(left, kPiece));
      const std::size_t got = stream.Read(piece.data(), want);
      const std::int64_t pixels = std::min<std::int64_t>(width - complete, std::int64_t(got) * 8 / h.BitCount);
      converter.Convert(piece.data(), dst + complete, pixels);
      complete += pixels;
      left -= got;
      ended = got < want;
    }
    std::fill(dst + complete, dst + width, kBlack);
  }
}

// RLE8 and RLE4: pixels the data never reaches stay black; nothing is written
// outside the picture, whatever the data says.
void ReadRunLength(TStream& stream, const BitmapHeader& h, const std::vector<TColor32>& palette,
                   TBitmap32& image) {
  image.Clear(kBlack);
  std::int64_t available = std::max<std::int64_t>(stream.Remaining(), 0);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(available));
  data.resize(stream.Read(data.data(), data.size()));

  const bool four = h.BitCount == 4;
  const std::int64_t width = h.Width, height = h.Height;
  std::int64_t x = 0, y = 0;  // y counts from the bottom row
  auto put = [&](unsigned index) {
    if (x < width && y < height) image.ScanLine(int(height - 1 - y))[x] = PaletteColor(palette, index);
    ++x;
  };
  const std::size_t size = data.size();
  std::size_t p = 0;
  while (p + 1 < size && y < height) {
    unsigned count = data[p], value = data[p + 1];
    p += 2;
    if (count > 0) {
      for (unsigned k = 0; k < count && x < width; ++k) put(four ? ((k & 1) ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (p + 1 >= size) break;
      x += data[p];
      y += data[p + 1];
      p += 2;
    } else {
      std::size_t bytes = four ? (value + 1) / 2 : value;
      for (unsigned k = 0; k < value; ++k) {
        std::size_t at = p + (four ? k / 2 : k);
        if (at >= size) break;
        put(four ? ((k & 1) ? data[at] & 15 : data[at] >> 4) : data[at]);
      }
      p += (bytes + 1) & ~std::size_t(1);
    }
  }
}

}  // namespace

void TBitmap::LoadFromStream(TStream& stream) {
  const std::int64_t start = stream.Position();
  std::uint8_t fileHeader[kFileHeaderSize];
  std::size_t got = stream.Read(fileHeader, sizeof fileHeader);
  if (got == 0) {
    FImage = TBitmap32();
    FPixelFormat = TPixelFormat::pfDevice;
    return;
  }
  if (got < sizeof fileHeader) throw EReadError();
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') NotValid();
  const std::uint32_t pixelOffset = GetU32LE(fileHeader + 10);

  BitmapHeader h = ReadInfoHeader(stream);
  CheckSupported(h);
  if (h.Compression == BI_BITFIELDS && !h.MasksInHeader) {
    // The masks take bytes 40 to 51 of the header; whatever of them a shorter
    // header leaves out follows it, as after the 40-byte one.
    std::uint8_t masks[12] = {};
    const std::uint32_t inHeader = h.HeaderSize > kInfoHeaderSize ? h.HeaderSize - kInfoHeaderSize : 0;
    for (std::uint32_t i = 0; i < inHeader; ++i) masks[i] = h.HeaderBytes40[i];
    stream.ReadBuffer(masks + inHeader, sizeof masks - inHeader);
    for (int i = 0; i < 3; ++i) h.Masks[i] = GetU32LE(masks + 4 * i);
  }
  const std::int64_t headersEnd = stream.Position();
  std::vector<TColor32> palette = ReadPalette(stream, h);
  // The pixel offset wins when it is plausible: it skips gaps after the
  // colour table and corrects an OS/2 table shorter than its bit count says.
  if (pixelOffset != 0 && start + std::int64_t(pixelOffset) >= headersEnd) stream.Seek(start + pixelOffset);

  TBitmap32 image;
  if (h.Width > 0 && h.Height > 0) {
    TBitmap32::CheckSize(h.Width, h.Height);
    image.SetSize(int(h.Width), int(h.Height));
    if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4)
      ReadRunLength(stream, h, palette, image);
    else
      ReadUncompressed(stream, h, palette, image);
  }
  FImage.Swap(image);
  FPixelFormat = FormatOf(h);
}

void TBitmap::SaveToStream(TStream& stream) { WriteRaster(FImage, stream); }

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  FImage = source.FImage;
  FPixelFormat = source.FPixelFormat;
}

void TBitmap::WriteRaster(const TBitmap32& raster, TStream& stream) {
  if (raster.Empty()) return;
  WriteHeader(raster.Width(), raster.Height(), stream);
  const std::size_t rowBytes = std::size_t(raster.Width()) * 4;
  for (int y = raster.Height() - 1; y >= 0; --y) stream.WriteBuffer(raster.ScanLine(y), rowBytes);
}

void TBitmap::WriteHeader(int rasterWidth, int rasterHeight, TStream& stream) {
  const std::uint64_t width = std::uint64_t(rasterWidth), height = std::uint64_t(rasterHeight);
  const std::uint64_t imageSize = 4 * width * height;
  if (imageSize + 54 > 0xFFFFFFFFu) throw EInvalidGraphic("The picture is too large for a BMP file");

  std::uint8_t header[54] = {'B', 'M'};
  PutU32LE(header + 2, std::uint32_t(54 + imageSize));
  PutU32LE(header + 10, 54);
  PutU32LE(header + 14, kInfoHeaderSize);
  PutU32LE(header + 18, std::uint32_t(width));
  PutU32LE(header + 22, std::uint32_t(height));
  PutU16LE(header + 26, 1);
  PutU16LE(header + 28, 32);
  PutU32LE(header + 34, std::uint32_t(imageSize));
  stream.WriteBuffer(header, sizeof header);
}
