#include "imagefiles/Metafile.h"

#include <vector>

#include "imagefiles/BackgroundAlpha.h"
#include "imagefiles/DibPixels.h"
#include "imagefiles/MetafileCanvas.h"
#include "imagefiles/MetafilePlayers.h"
#include "platform/Exceptions.h"

const TGraphicClass TMetafile::Class = {"TMetafile", nullptr, [] { return std::unique_ptr<TGraphic>(new TMetafile); }};

void InvalidMetafile() { throw EInvalidGraphic("Metafile is not valid"); }

bool DecodeRecordDib(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits, std::size_t bitsSize,
                     std::uint32_t usage, TBitmap32& out, bool& bottomUp) {
  TDibHeader h;
  if (usage != 0 || !ReadDibHeader(info, infoSize, h)) return false;
  bottomUp = h.Height > 0;
  return DecodeDibRows(h, bits, bitsSize, h.Height < 0 ? -h.Height : h.Height, out);
}

bool DecodePackedDib(const std::uint8_t* dib, std::size_t size, std::uint32_t usage, TBitmap32& out, bool& bottomUp) {
  TDibHeader h;
  if (usage != 0 || !ReadDibHeader(dib, size, h)) return false;
  bottomUp = h.Height > 0;
  return DecodeDibRows(h, dib + h.InfoSize, size - h.InfoSize, h.Height < 0 ? -h.Height : h.Height, out);
}

TGdiObject PatternBrush(bool decoded, const TBitmap32& pattern) {
  TGdiObject o;
  o.Kind = TGdiObject::goOther;
  if (!decoded) return o;
  QImage image(pattern.Width(), pattern.Height(), QImage::Format_RGB32);
  if (image.isNull()) return o;
  for (int y = 0; y < pattern.Height(); ++y)
    std::memcpy(image.scanLine(y), pattern.ScanLine(y), std::size_t(pattern.Width()) * 4);
  o.Kind = TGdiObject::goBrush;
  o.Brush.Style = 5;  // BS_DIBPATTERN
  o.Brush.Pattern = image;
  return o;
}

// Monochrome patterns are kept as black (bits of 0) and white (bits of 1);
// the brush colours them when it draws.
TGdiObject MonoBrush(std::int64_t width, std::int64_t height, std::int64_t stride, bool topDown,
                     const std::uint8_t* bits, std::size_t bitsSize) {
  TGdiObject o;
  o.Kind = TGdiObject::goOther;
  if (width <= 0 || height <= 0 || stride < (width + 7) / 8 || height > std::int64_t(bitsSize) / stride) return o;
  TBitmap32::CheckSize(width, height);
  QImage image(int(width), int(height), QImage::Format_RGB32);
  if (image.isNull()) return o;
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* row = bits + (topDown ? y : height - 1 - y) * stride;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    for (std::int64_t x = 0; x < width; ++x) line[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFFFF : 0xFF000000;
  }
  o.Kind = TGdiObject::goBrush;
  o.Brush.Style = 3;  // BS_PATTERN
  o.Brush.Pattern = image;
  o.Brush.Mono = true;
  return o;
}

TGdiObject MonoDibBrush(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits,
                        std::size_t bitsSize) {
  TDibHeader h;
  if (!ReadDibHeader(info, infoSize, h) || h.BitCount != 1) {
    TGdiObject o;
    o.Kind = TGdiObject::goOther;
    return o;
  }
  return MonoBrush(h.Width, h.Height < 0 ? -h.Height : h.Height, DibRowBytes(h.Width, 1), h.Height < 0, bits,
                   bitsSize);
}

namespace {

// The painter's rasteriser works in coordinates up to 2^15 - 1.
constexpr int MaxSide = 32767;

}  // namespace

void TMetafile::LoadFromStream(TStream& stream) {
  const std::int64_t remaining = stream.Remaining();
  if (remaining <= 0) InvalidMetafile();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(remaining));
  if (stream.Read(data.data(), data.size()) != data.size()) InvalidMetafile();

  const bool enhanced = LooksLikeEmf(data.data(), data.size());
  const TMetafileLayout layout = enhanced ? ReadEmfLayout(data.data(), data.size())
                                          : ReadWmfLayout(data.data(), data.size());
  if (layout.Width > MaxSide || layout.Height > MaxSide) throw EOutOfMemory();
  TBitmap32::CheckSize(layout.Width, layout.Height);

  TBitmap32 overWhite(layout.Width, layout.Height), overRed(layout.Width, layout.Height);
  overWhite.Clear(WhiteBackground);
  overRed.Clear(RedBackground);
  for (TBitmap32* target : {&overWhite, &overRed}) {
    if (enhanced) PlayEmf(data.data(), data.size(), layout, *target);
    else PlayWmf(data.data(), data.size(), layout, *target);
  }
  MergeBackgroundDrawings(overWhite, overRed);
  FImage.Swap(overWhite);
  FEnhanced = enhanced;
}
