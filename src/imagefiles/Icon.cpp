#include "imagefiles/Icon.h"

#include <cstring>
#include <vector>

#include "imagefiles/BackgroundAlpha.h"
#include "imagefiles/ByteOrder.h"
#include "imagefiles/DibPixels.h"
#include "imagefiles/png/PngImage.h"
#include "platform/Exceptions.h"

const TGraphicClass TIcon::Class = {"TIcon", nullptr, [] { return std::unique_ptr<TGraphic>(new TIcon); }};

namespace {

[[noreturn]] void InvalidIcon() { throw EInvalidGraphic("Icon image is not valid"); }

const std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct TEntry {
  std::int64_t Offset = 0;  // from the start of the icon file
  std::int64_t Size = 0;    // clamped to what the file holds
  std::int64_t Width = 0, Height = 0;
  int Depth = 0;
};

// Reads up to count bytes at pos without failing on a short file.
std::size_t ReadAt(TStream& stream, std::int64_t pos, std::uint8_t* buffer, std::size_t count) {
  if (pos < 0 || pos > stream.Size()) return 0;
  stream.Seek(pos);
  return stream.Read(buffer, count);
}

// The size and colour depth an image's own header declares; false when it
// can't be read, and then the image is not a candidate.
bool ProbeImage(TStream& stream, std::int64_t pos, TEntry& e) {
  std::uint8_t head[40];
  std::size_t got = ReadAt(stream, pos, head, sizeof head);
  if (got >= 29 && std::memcmp(head, PngSignature, 8) == 0) {
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    unsigned colorType = head[25];
    if (std::memcmp(head + 12, "IHDR", 4) != 0 || colorType > 6 || !channels[colorType]) return false;
    e.Width = GetU32BE(head + 16);
    e.Height = GetU32BE(head + 20);
    e.Depth = head[24] * channels[colorType];
    // PNG sizes stop at 2^31 - 1, which also keeps the area comparison in range.
    return e.Width > 0 && e.Height > 0 && e.Width <= INT32_MAX && e.Height <= INT32_MAX;
  }
  if (got < 16) return false;
  TDibHeader h;
  if (!ParseDibHeader(head, got, h) || h.TopDown) return false;
  e.Width = h.Width;
  e.Height = h.Height / 2;
  e.Depth = int(h.BitCount);
  return e.Width > 0 && e.Height > 0;
}

// Decodes an embedded PNG by the project's PNG rules, keeping its transparency
// as straight (not premultiplied) alpha. Its failures are the PNG reader's own.
TBitmap32 DecodePng(const std::vector<std::uint8_t>& bytes) {
  TPNGObject png;
  png.KeepAlpha = true;
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  png.LoadFromStream(stream);
  return std::move(png.Image());
}

// The 1-bit AND mask as stored after a DIB's colour rows, bottom row first;
// Bits is null where there is none.
struct TStoredMask {
  const std::uint8_t* Bits = nullptr;
  std::int64_t Stride = 0, Rows = 0;
};

// Colour and alpha of a DIB image, and its AND mask: a 32-bit image whose
// alpha bytes are all 0 is drawn through its mask, as the platform does.
void DecodeDib(const std::vector<std::uint8_t>& bytes, TBitmap32& colour, TStoredMask& mask, bool& useAlpha) {
  TDibInfo info;
  // The height counts the colour rows and the mask's, bottom-up.
  if (!ReadDibHeader(bytes.data(), bytes.size(), info) || info.Header.TopDown || info.Header.Height < 2) InvalidIcon();
  const TDibHeader& h = info.Header;
  const std::int64_t rows = h.Height / 2;
  const std::uint8_t* bits = bytes.data() + info.InfoSize;
  const std::size_t bitsSize = bytes.size() - info.InfoSize;
  if (!DecodeDibRows(info, bits, bitsSize, rows, colour)) InvalidIcon();

  useAlpha = false;
  if (h.BitCount == 32 && h.Compression == BI_RGB) {
    const TColor32* p = colour.Bits();
    for (std::int64_t i = 0, n = colour.PixelCount(); i < n && !useAlpha; ++i) useAlpha = AlphaComponent(p[i]) != 0;
  }
  // A mask cut off by the end of the file leaves the image opaque rather than
  // refusing a picture whose colours are all there. The mask stays as stored,
  // a bit a pixel, and is read a row at a time.
  const std::size_t colourBytes = std::size_t(DibRowBytes(h.Width, int(h.BitCount)) * rows);
  const std::int64_t stride = DibRowBytes(h.Width, 1);
  if (stride > 0 && rows <= std::int64_t(bitsSize - colourBytes) / stride) mask = {bits + colourBytes, stride, rows};
}

}  // namespace

void TIcon::LoadFromStream(TStream& stream) {
  const std::int64_t start = stream.Position();
  std::uint8_t dir[6];
  if (stream.Read(dir, 6) != 6) InvalidIcon();
  const unsigned type = GetU16LE(dir + 2), count = GetU16LE(dir + 4);
  if (GetU16LE(dir) != 0 || (type != 1 && type != 2) || count == 0) InvalidIcon();
  std::vector<std::uint8_t> table(std::size_t(count) * 16);
  if (stream.Read(table.data(), table.size()) != table.size()) InvalidIcon();

  const std::int64_t fileEnd = stream.Size();
  int chosen = -1;
  TEntry best;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* d = table.data() + i * 16;
    TEntry e;
    e.Offset = GetU32LE(d + 12);
    const std::int64_t available = fileEnd - start - e.Offset;
    e.Size = std::min<std::int64_t>(GetU32LE(d + 8), available);
    if (e.Size <= 0 || !ProbeImage(stream, start + e.Offset, e)) continue;
    const std::int64_t area = e.Width * e.Height, bestArea = best.Width * best.Height;
    if (chosen < 0 || area > bestArea || (area == bestArea && e.Depth > best.Depth)) {
      chosen = int(i);
      best = e;
    }
  }
  if (chosen < 0) InvalidIcon();

  std::vector<std::uint8_t> bytes(std::size_t(best.Size));
  if (ReadAt(stream, start + best.Offset, bytes.data(), bytes.size()) != bytes.size()) InvalidIcon();

  TBitmap32 colour;
  TStoredMask mask;
  bool useAlpha = true;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), PngSignature, 8) == 0)
    colour = DecodePng(bytes);
  else
    DecodeDib(bytes, colour, mask, useAlpha);

  // The image drawn over white and over red, pixel by pixel, the way the
  // platform draws an icon: alpha blending, or AND with the mask, then XOR.
  // Each pixel needs only itself, so the result takes the colours' place.
  TBitmap32 image;
  image.Swap(colour);
  const int width = image.Width();
  std::vector<std::uint8_t> maskRow(useAlpha ? 0 : std::size_t(width), 0);
  for (int y = 0; y < image.Height(); ++y) {
    TColor32* out = image.ScanLine(y);
    const TColor32* src = out;
    if (!useAlpha && mask.Bits)
      DecodeMaskRows(width, 1, false, mask.Bits + (mask.Rows - 1 - y) * mask.Stride, std::size_t(mask.Stride),
                     maskRow.data());
    for (int x = 0; x < width; ++x) {
      TColor32 overWhite, overRed;
      if (useAlpha) {
        overWhite = BlendOver(src[x], AlphaComponent(src[x]), WhiteBackground);
        overRed = BlendOver(src[x], AlphaComponent(src[x]), RedBackground);
      } else if (maskRow[std::size_t(x)]) {
        overWhite = WhiteBackground ^ (src[x] & 0xFFFFFF);
        overRed = RedBackground ^ (src[x] & 0xFFFFFF);
      } else {
        overWhite = overRed = src[x];
      }
      TColor32 rgb = overWhite & 0xFFFFFF;
      out[x] = rgb | (rgb == (overRed & 0xFFFFFF) ? 0xFF000000u : 0u);
    }
  }
  FImage.Swap(image);
  FFileAlpha = TFileAlpha::Kept;
  FImageIndex = chosen;
}
