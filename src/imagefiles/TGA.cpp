/*
 * Reads and writes TGA pictures of types 0, 2 and 10 at 24 or 32 bits per pixel through a
 * TBitmap32. LoadFromStream parses the 18-byte header, skips the ID field, then hands the stream
 * to ReadUncompressed or ReadRunLength, which map stored rows to scanlines by the header's
 * top-down bit and paint black whatever the data never reaches. The decoded raster replaces the
 * held one by Swap only once decoding has returned. Writing goes through WriteTGA and always
 * produces an uncompressed, bottom-up type 2 file.
 */
#include "imagefiles/TGA.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/ByteOrder.h"
#include "platform/Exceptions.h"

const TGraphicClass TTGAImage::Class = {"TTGAImage", &TBitmap::Class, [] { return std::unique_ptr<TGraphic>(new TTGAImage); }};

namespace {

constexpr std::size_t kHeaderSize = 18;
// Black with a full alpha byte, given to every pixel that the file's data does not reach.
constexpr TColor32 kBlack = 0xFF000000;
// Bit 5 of header byte 17: when set, the first stored row is the top one; otherwise rows run
// bottom-up.
constexpr std::uint8_t kTopDown = 0x20;

enum : std::uint8_t { kNoImage = 0, kTrueColor = 2, kRunLengthTrueColor = 10 };

// Run-length packets are one to a few bytes each; reading them through a
// buffer keeps a large picture from costing a call per packet.
class BufferedReader {
public:
  explicit BufferedReader(TStream& stream) : FStream(stream), FBuffer(1 << 16) {}

  // Copies up to count bytes; fewer only at the end of the stream.
  std::size_t Read(std::uint8_t* dst, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      // The buffer is refilled only once used up; a refill of zero bytes ends the copy early.
      if (FPos == FLength) {
        FPos = 0;
        FLength = FStream.Read(FBuffer.data(), FBuffer.size());
        if (FLength == 0) break;
      }
      std::size_t n = std::min(count - done, FLength - FPos);
      std::memcpy(dst + done, FBuffer.data() + FPos, n);
      FPos += n;
      done += n;
    }
    return done;
  }

private:
  TStream& FStream;
  std::vector<std::uint8_t> FBuffer;
  std::size_t FPos = 0, FLength = 0;
};

TColor32 PixelColor(const std::uint8_t* p, unsigned bytesPerPixel) {
  if (bytesPerPixel == 4) return Color32(p[2], p[1], p[0], p[3]);
  return Color32(p[2], p[1], p[0]);
}

// The picture as one sequence of stored pixels, whatever the row order, so
// that run-length packets may cross rows.
class PixelSequence {
public:
  PixelSequence(TBitmap32& image, bool topDown)
      : FImage(image), FWidth(image.Width()), FTotal(image.PixelCount()), FTopDown(topDown) {}

  std::int64_t Left() const { return FTotal - FNext; }

  void Fill(TColor32 color, std::int64_t count) {
    // The clamp keeps a run that overshoots the picture from writing past it. With width 10, FNext
    // 7 and count 5, row 0 gets x 7 to 9 and row 1 gets x 0 and 1.
    count = std::min(count, Left());
    while (count > 0) {
      std::int64_t x = FNext % FWidth;
      std::int64_t n = std::min(count, FWidth - x);
      TColor32* row = Row(FNext / FWidth);
      std::fill(row + x, row + x + n, color);
      FNext += n;
      count -= n;
    }
  }

  void Put(TColor32 color) {
    if (Left() > 0) {
      Row(FNext / FWidth)[FNext % FWidth] = color;
      ++FNext;
    }
  }

private:
  TColor32* Row(std::int64_t stored) {
    // Stored row 0 is the top scanline for top-down files and scanline Height - 1 otherwise.
    return FImage.ScanLine(int(FTopDown ? stored : FImage.Height() - 1 - stored));
  }

  TBitmap32& FImage;
  std::int64_t FWidth, FTotal, FNext = 0;
  bool FTopDown;
};

void ReadRunLength(TStream& stream, TBitmap32& image, unsigned bytesPerPixel, bool topDown) {
  BufferedReader reader(stream);
  PixelSequence pixels(image, topDown);
  // Sized for the largest raw packet: 128 pixels of 4 bytes.
  std::uint8_t packet[128 * 4];
  while (pixels.Left() > 0) {
    std::uint8_t header;
    if (reader.Read(&header, 1) != 1) break;
    // The low 7 bits hold the count less one. Header 0x83 repeats one pixel 4 times; 0x03 is
    // followed by 4 literal pixels.
    const std::int64_t count = (header & 0x7F) + 1;
    if (header & 0x80) {
      if (reader.Read(packet, bytesPerPixel) != bytesPerPixel) break;
      pixels.Fill(PixelColor(packet, bytesPerPixel), count);
    } else {
      std::size_t got = reader.Read(packet, std::size_t(count) * bytesPerPixel);
      // A literal packet cut short still stores its whole pixels before decoding stops.
      for (std::size_t i = 0; i + bytesPerPixel <= got; i += bytesPerPixel) pixels.Put(PixelColor(packet + i, bytesPerPixel));
      if (got < std::size_t(count) * bytesPerPixel) break;
    }
  }
  // After the data ends or a read comes up short, the rest of the picture is black.
  pixels.Fill(kBlack, pixels.Left());
}

void ReadUncompressed(TStream& stream, TBitmap32& image, unsigned bytesPerPixel, bool topDown) {
  const int width = image.Width(), height = image.Height();
  const std::size_t rowBytes = std::size_t(width) * bytesPerPixel;
  std::vector<std::uint8_t> buffer(bytesPerPixel == 3 ? rowBytes : 0);
  bool ended = false;
  for (int i = 0; i < height; ++i) {
    TColor32* row = image.ScanLine(topDown ? i : height - 1 - i);
    std::size_t complete = 0;
    if (!ended) {
      // A 32-bit row has the raster's own byte order and is read in place.
      std::uint8_t* target = bytesPerPixel == 4 ? reinterpret_cast<std::uint8_t*>(row) : buffer.data();
      std::size_t got = stream.Read(target, rowBytes);
      // A partial last pixel is dropped. After the first short row, `ended` makes every later row
      // wholly black.
      complete = got / bytesPerPixel;
      if (bytesPerPixel == 3)
        for (std::size_t x = 0; x < complete; ++x) row[x] = PixelColor(target + 3 * x, 3);
      ended = got < rowBytes;
    }
    std::fill(row + complete, row + width, kBlack);
  }
}

void WriteTGA(const TBitmap32& raster, unsigned depth, TStream& stream) {
  // The header holds width and height as 16-bit fields.
  if (raster.Width() > 0xFFFF || raster.Height() > 0xFFFF)
    throw ETGAException("The picture is too large for a TGA file (more than 65535 pixels wide or high)");
  const bool empty = raster.Empty();
  const unsigned width = empty ? 0 : unsigned(raster.Width()), height = empty ? 0 : unsigned(raster.Height());
  std::uint8_t header[kHeaderSize] = {};
  // All other header bytes stay zero, so there is no ID, no colour map and descriptor 0. That
  // means bottom-up, hence the loop from the last scanline.
  header[2] = kTrueColor;
  PutU16LE(header + 12, width);
  PutU16LE(header + 14, height);
  header[16] = std::uint8_t(depth);
  stream.WriteBuffer(header, sizeof header);
  if (empty) return;
  std::vector<std::uint8_t> packed(depth == 24 ? std::size_t(width) * 3 : 0);
  for (int y = int(height) - 1; y >= 0; --y) {
    const TColor32* row = raster.ScanLine(y);
    if (depth == 32) {
      stream.WriteBuffer(row, std::size_t(width) * 4);
      continue;
    }
    for (unsigned x = 0; x < width; ++x) {
      packed[3 * x] = std::uint8_t(BlueComponent(row[x]));
      packed[3 * x + 1] = std::uint8_t(GreenComponent(row[x]));
      packed[3 * x + 2] = std::uint8_t(RedComponent(row[x]));
    }
    stream.WriteBuffer(packed.data(), packed.size());
  }
}

}  // namespace

void TTGAImage::LoadFromStream(TStream& stream) {
  // A header cut short is not reported; its missing fields read as 0.
  std::uint8_t header[kHeaderSize] = {};
  // The count read is not checked; a short header fails only through the depth check below.
  stream.Read(header, sizeof header);
  const unsigned idLength = header[0], colorMapType = header[1], imageType = header[2];
  const int width = GetU16LE(header + 12), height = GetU16LE(header + 14);
  const unsigned depth = header[16];
  const bool topDown = header[17] & kTopDown;

  if (colorMapType != 0) throw ETGAException("ColorMapped TGA unsupported");
  // Depth is tested before type, so even a type 0 file needs depth 24 or 32.
  if (depth != 24 && depth != 32) throw ETGAException("Unsupported TGA ImageType");
  if (imageType != kNoImage && imageType != kTrueColor && imageType != kRunLengthTrueColor)
    throw ETGAException("Unsupported TGA ImageType " + std::to_string(imageType));

  std::uint8_t id[255];
  // idLength is one byte, so the 255-byte buffer always holds it.
  stream.Read(id, idLength);

  TBitmap32 image;
  // Type 0, or a zero width or height, leaves the raster empty.
  if (imageType != kNoImage && width > 0 && height > 0) {
    image.SetSize(width, height);
    const unsigned bytesPerPixel = depth / 8;
    if (imageType == kTrueColor)
      ReadUncompressed(stream, image, bytesPerPixel, topDown);
    else
      ReadRunLength(stream, image, bytesPerPixel, topDown);
  }
  FImage.Swap(image);
  FPixelFormat = depth == 24 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit;
  FFileAlpha = depth == 32 ? TFileAlpha::KeptUnlessZero : TFileAlpha::None;
}

void TTGAImage::SaveToStream(TStream& stream) {
  if (FPixelFormat != TPixelFormat::pf24bit && FPixelFormat != TPixelFormat::pf32bit)
    throw ETGAException("Unsupported Bitmap format");
  WriteTGA(FImage, FPixelFormat == TPixelFormat::pf24bit ? 24 : 32, stream);
}

// Always 32 bits, so the raster's alpha bytes are written.
void TTGAImage::WriteRaster(const TBitmap32& raster, TStream& stream) { WriteTGA(raster, 32, stream); }
