#include "imagefiles/Bitmap.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "imagefiles/ByteOrder.h"
#include "imagefiles/DibPixels.h"
#include "platform/Exceptions.h"

static_assert(std::endian::native == std::endian::little, "pixels are moved as little-endian words");

const TGraphicClass TBitmap::Class = {"TBitmap", nullptr, [] { return std::unique_ptr<TGraphic>(new TBitmap); }};

namespace {

constexpr TColor32 kBlack = 0xFF000000;
constexpr std::uint32_t kFileHeaderSize = 14;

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

// The info header and the colour masks: the whole header is read (what lies
// past a version-5 header is skipped), then whatever of the masks' bytes 40 to
// 51 a shorter header leaves out, as after the 40-byte one.
TDibHeader ReadInfoHeader(TStream& stream) {
  std::uint8_t bytes[kDibLargestHeaderSize] = {};
  stream.ReadBuffer(bytes, 4);
  const std::uint32_t size = GetU32LE(bytes);
  if (size != kDibCoreHeaderSize && size < kDibInfoHeaderSize) NotValid();
  const std::uint32_t kept = std::min(size, kDibLargestHeaderSize);
  stream.ReadBuffer(bytes + 4, kept - 4);
  SkipBytes(stream, size - kept);
  TDibHeader h;
  ParseDibHeader(bytes, kept, h);
  if (!DibSupported(h, TDibSource::BmpFile)) NotValid();
  if (const std::uint32_t missing = DibMaskBytesAfterHeader(h)) stream.ReadBuffer(bytes + kDibMasksEnd - missing, missing);
  SetDibMasks(h, bytes + 40);
  return h;
}

TPixelFormat FormatOf(const TDibHeader& h) {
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
// file ending inside it is noticed), at most 256 are kept, and only up to 8 bits.
TDibPalette ReadPalette(TStream& stream, const TDibHeader& h) {
  const std::uint64_t count = DibPaletteEntries(h);
  TDibPalette palette;
  std::uint8_t entries[256 * 4];
  for (std::uint64_t done = 0; done < count;) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(count - done, 256));
    stream.ReadBuffer(entries, n * h.PaletteEntrySize);
    if (done == 0 && h.BitCount <= 8) palette.Set(entries, n, h.PaletteEntrySize);
    done += n;
  }
  return palette;
}

void ReadUncompressed(TStream& stream, const TDibHeader& h, const TDibPalette& palette, TBitmap32& image) {
  const std::int64_t width = h.Width, height = h.Height;
  const std::uint64_t rowBytes = std::uint64_t((width * h.BitCount + 31) / 32 * 4);
  // Rows are read in pieces that end on a pixel at every depth (a multiple of
  // 3 and of 4 bytes), so a header's width never sizes a buffer.
  constexpr std::size_t kPiece = 3 * 4 * 4096;
  std::vector<std::uint8_t> piece(std::size_t(std::min<std::uint64_t>(rowBytes, kPiece)));
  const TDibRowConverter converter(h, palette, width * height);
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
void ReadRunLength(TStream& stream, const TDibHeader& h, const TDibPalette& palette, TBitmap32& image) {
  image.Clear(kBlack);
  std::int64_t available = std::max<std::int64_t>(stream.Remaining(), 0);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(available));
  data.resize(stream.Read(data.data(), data.size()));

  const std::int64_t height = h.Height;
  ForEachRunLengthSpan(data.data(), data.size(), h.BitCount == 4, h.Width, height,
                       [&](std::int64_t row, std::int64_t x, std::int64_t count, auto index) {
                         TColor32* line = image.ScanLine(int(height - 1 - row)) + x;
                         for (std::int64_t k = 0; k < count; ++k) line[k] = palette.Colors[index(k)];
                       });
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

  TDibHeader h = ReadInfoHeader(stream);
  const std::int64_t headersEnd = stream.Position();
  const TDibPalette palette = ReadPalette(stream, h);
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
  // Only a 32-bit row without masks carries its alpha over.
  FFileAlpha = h.BitCount == 32 && h.Compression == BI_RGB ? TFileAlpha::KeptUnlessZero : TFileAlpha::None;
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
  PutU32LE(header + 14, kDibInfoHeaderSize);
  PutU32LE(header + 18, std::uint32_t(width));
  PutU32LE(header + 22, std::uint32_t(height));
  PutU16LE(header + 26, 1);
  PutU16LE(header + 28, 32);
  PutU32LE(header + 34, std::uint32_t(imageSize));
  stream.WriteBuffer(header, sizeof header);
}
