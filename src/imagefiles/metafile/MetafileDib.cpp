/*
 * Wraps DIBs carried in metafile records as block-transfer sources that turn their pixels into
 * colours only on request. Read checks the header, rebuilds a palette-index colour table with real
 * colours, and keeps pointers into the record's bytes. ReadPacked first splits a packed block
 * where its colour table ends. Uncompressed DIBs go through a row converter on their stored rows;
 * RLE4 and RLE8 DIBs are walked span by span with ForEachRunLengthSpan, and pixels no span paints
 * stay black. Read must succeed before Decode (a window), Sample (single points) or Tile (the top
 * left corner for a brush) are called.
 */
#include "imagefiles/metafile/MetafileDib.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "imagefiles/ByteOrder.h"

namespace {

constexpr TColor32 kBlack = 0xFF000000;  // where run-length data never reaches

// A DIB info block's layout: header, masks and colour table, the table's
// entries palette indices (two bytes) or colours. False when it can't be one.
struct TInfoLayout {
  std::size_t HeaderAndMasks = 0, Entries = 0, EntrySize = 4;
  std::uint32_t Compression = 0;
  int BitCount = 0;
};
// Sizes the info block without trusting ColorsUsed. Up to 8 bits, a count of 0 or one above
// 2^BitCount means the full 2^BitCount: a 4-bit DIB with ColorsUsed 0 has 16 entries, which is 32
// bytes with usage 1 or 64 with 4-byte entries. Above 8 bits the count is taken as given, capped
// at 65536, and the whole table must fit in size.
bool InfoLayout(const std::uint8_t* info, std::size_t size, std::uint32_t usage, TInfoLayout& l) {
  TDibHeader h;
  if (!ParseDibHeader(info, size, h) || h.HeaderSize > size) return false;
  l.BitCount = int(h.BitCount);
  l.Compression = h.Compression;
  l.EntrySize = usage == 1 ? 2 : h.PaletteEntrySize;
  // Only a 40-byte header is taken to be followed by its masks here.
  l.HeaderAndMasks = h.HeaderSize + (h.Compression == BI_BITFIELDS && h.HeaderSize == kDibInfoHeaderSize ? 12 : 0);
  std::uint64_t used = h.ColorsUsed;
  if (l.BitCount <= 8) {
    if (used == 0 || used > (1u << l.BitCount)) used = std::uint64_t(1) << l.BitCount;
  } else if (usage == 1) {
    return false;  // indices only stand for colours up to 8 bits
  }
  l.Entries = std::size_t(std::min<std::uint64_t>(used, 65536));
  return l.HeaderAndMasks + l.Entries * l.EntrySize <= size;
}

// The info block with its palette indices turned into the palette's colours.
bool ColoursFromPalette(const std::uint8_t* info, std::size_t size, const std::vector<QColor>& palette,
                        std::vector<std::uint8_t>& out) {
  TInfoLayout l;
  if (palette.empty() || !InfoLayout(info, size, 1, l)) return false;
  // A core header's table holds 3-byte entries and other headers' tables 4-byte ones with a zero
  // fourth byte, so the rebuilt entries keep the width that the header's kind uses.
  const bool core = GetU32LE(info) == kDibCoreHeaderSize;
  out.assign(info, info + l.HeaderAndMasks);
  for (std::size_t i = 0; i < l.Entries; ++i) {
    const std::uint8_t* e = info + l.HeaderAndMasks + 2 * i;
    // Indices past the palette wrap round: with 16 palette colours, index 18 takes colour 2.
    const QColor c = palette[std::size_t(GetU16LE(e)) % palette.size()];
    out.push_back(std::uint8_t(c.blue()));
    out.push_back(std::uint8_t(c.green()));
    out.push_back(std::uint8_t(c.red()));
    if (!core) out.push_back(0);
  }
  return true;
}

}  // namespace

bool TRecordDib::Read(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits, std::size_t bitsSize,
                      std::uint32_t usage, const std::vector<QColor>& palette, std::int64_t rows) {
  if (usage == 1) {  // DIB_PAL_COLORS
    // From here info points into FInfoCopy, which this object owns, so the converted table lasts
    // as long as the DIB does.
    if (!ColoursFromPalette(info, infoSize, palette, FInfoCopy)) return false;
    info = FInfoCopy.data();
    infoSize = FInfoCopy.size();
  } else if (usage != 0) {
    return false;
  }
  FBits = bits;
  FBitsSize = bitsSize;
  // A header that ReadDibHeader refuses is drawn only if it is a run-length one that a BMP file
  // could hold.
  if (!ReadDibHeader(info, infoSize, FInfo)) {
    // Run-length pictures: bottom-up, drawn whole, as a BMP file holding
    // the same header, colour table and data would be.
    TInfoLayout l;
    TDibHeader h;
    // Run-length data can't be read as a band, so rows must be 0; width and height must be
    // positive because the data is taken as bottom-up.
    if (rows > 0 || !InfoLayout(info, infoSize, 0, l) || (l.Compression != BI_RLE8 && l.Compression != BI_RLE4) ||
        !ParseDibHeader(info, infoSize, h) || !DibSupported(h, TDibSource::BmpFile) || h.Width <= 0 || h.Height <= 0)
      return false;
    // A BMP reader reads every entry the header announces from what follows it.
    const std::uint64_t tableEnd = l.HeaderAndMasks + l.Entries * l.EntrySize;
    // The header may announce more table entries than InfoLayout counted; those entries must still
    // fit within the info block and the bits together.
    if (h.HeaderSize + DibPaletteEntries(h) * h.PaletteEntrySize > tableEnd + bitsSize) return false;
    // Throws EPictureTooLarge past the size gate, before the palette and size are set.
    TBitmap32::CheckSize(h.Width, h.Height);
    FPalette.Set(info + h.HeaderSize, l.Entries, h.PaletteEntrySize);
    FInfo.Header = h;
    FRunLength = true;
    FBottomUp = true;
    FWidth = int(h.Width);
    FHeight = int(h.Height);
    return true;
  }
  const TDibHeader& h = FInfo.Header;
  // With a band, only held rows are kept and FHeight counts just those, so stored rows are indexed
  // within the band. Example: a stride of 12, 100 bytes of bits and rows 9 fail, since 100 / 12
  // holds only 8 rows.
  const std::int64_t all = h.Height, held = rows > 0 ? std::min(rows, all) : all;
  FStride = DibRowBytes(h.Width, int(h.BitCount));
  if (held <= 0 || FStride <= 0 || held > std::int64_t(bitsSize) / FStride) return false;
  TBitmap32::CheckSize(h.Width, held);
  FPalette.Set(FInfo.Palette, FInfo.PaletteEntries, h.PaletteEntrySize);
  FConverter = std::make_unique<TDibRowConverter>(FInfo.Header, FPalette, h.Width * held);
  FBottomUp = !h.TopDown;
  FWidth = int(h.Width);
  FHeight = int(held);
  return true;
}

bool TRecordDib::ReadPacked(const std::uint8_t* dib, std::size_t size, std::uint32_t usage,
                            const std::vector<QColor>& palette, std::int64_t rows) {
  TInfoLayout l;
  if (!InfoLayout(dib, size, usage, l)) return false;
  const std::size_t infoSize = l.HeaderAndMasks + l.Entries * l.EntrySize;
  return Read(dib, infoSize, dib + infoSize, size - infoSize, usage, palette, rows);
}

void TRecordDib::ConvertPart(const std::uint8_t* row, std::int64_t x, std::int64_t count, TColor32* out) const {
  const std::int64_t bitCount = FInfo.Header.BitCount;
  // Below a byte a pixel may start inside one: convert from the byte's first.
  const std::int64_t perByte = bitCount < 8 ? 8 / bitCount : 1, skip = x % perByte;
  const std::uint8_t* from = row + (x - skip) * bitCount / 8;
  if (skip == 0) {
    FConverter->Convert(from, out, count);
    return;
  }
  // skip is below 8, so 8 + 64 results always fit. Chunks of 64 pixels fill whole bytes at any bit
  // count, so each chunk starts on a byte with the same skip.
  TColor32 part[8 + 64];
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t n = std::min<std::int64_t>(count - done, 64);
    FConverter->Convert(from + done * bitCount / 8, part, skip + n);
    std::memcpy(out + done, part + skip, std::size_t(n) * sizeof(TColor32));
    done += n;
  }
}

void TRecordDib::Decode(const QRect& window, TBitmap32& out) const {
  TBitmap32 image(window.width(), window.height());
  if (FRunLength) {
    image.Clear(kBlack);
    const std::int64_t left = window.left(), right = window.left() + std::int64_t(window.width());
    ForEachRunLengthSpan(FBits, FBitsSize, FInfo.Header.BitCount == 4, FWidth, FHeight,
                         [&](std::int64_t row, std::int64_t x, std::int64_t count, auto index) {
                           // The walker counts rows from the bottom of the stored picture, so row
                           // 0 is the picture's last line.
                           const std::int64_t y = FHeight - 1 - row - window.top();
                           if (y < 0 || y >= window.height()) return;
                           TColor32* line = image.ScanLine(int(y));
                           // Only the part of the span inside the window is written. Example: with
                           // window left 10 and width 5, a span at x 8 of 10 pixels gives k from 2
                           // to 6, which writes pixels 10 to 14 to line[0] to line[4].
                           for (std::int64_t k = std::max(left - x, std::int64_t(0)); k < count && x + k < right; ++k)
                             line[x + k - left] = FPalette.Colors[index(k)];
                         });
  } else {
    for (int y = 0; y < window.height(); ++y) {
      const std::int64_t top = window.top() + y, stored = FInfo.Header.TopDown ? top : FHeight - 1 - top;
      ConvertPart(FBits + stored * FStride, window.left(), window.width(), image.ScanLine(y));
    }
  }
  // out receives the raster only once it is complete.
  out.Swap(image);
}

void TRecordDib::Sample(const std::vector<QPoint>& at, std::vector<TColor32>& out) const {
  out.assign(at.size(), kBlack);
  if (!FRunLength) {
    for (std::size_t i = 0; i < at.size(); ++i) {
      const std::int64_t stored = FInfo.Header.TopDown ? at[i].y() : FHeight - 1 - at[i].y();
      ConvertPart(FBits + stored * FStride, at[i].x(), 1, &out[i]);
    }
    return;
  }
  // The data is walked from the bottom row up: the points in that order.
  std::vector<std::size_t> order(at.size());
  // Sorting the point indices by (stored row, x) matches the walk's order, so each span finds its
  // first point by binary search. Points no span covers stay black, and repeated points each get
  // the colour.
  std::iota(order.begin(), order.end(), 0);
  auto key = [&](std::size_t i) { return std::pair<int, int>(FHeight - 1 - at[i].y(), at[i].x()); };
  std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return key(p) < key(q); });
  ForEachRunLengthSpan(FBits, FBitsSize, FInfo.Header.BitCount == 4, FWidth, FHeight,
                       [&](std::int64_t row, std::int64_t x, std::int64_t count, auto index) {
                         auto first = std::lower_bound(order.begin(), order.end(), std::pair<std::int64_t, std::int64_t>(row, x),
                                                       [&](std::size_t i, const std::pair<std::int64_t, std::int64_t>& k) {
                                                         return std::pair<std::int64_t, std::int64_t>(key(i)) < k;
                                                       });
                         // lower_bound starts at x, so points earlier in the same row are left to
                         // the spans that cover them.
                         for (; first != order.end() && key(*first).first == row && key(*first).second < x + count; ++first)
                           out[*first] = FPalette.Colors[index(key(*first).second - x)];
                       });
}

QImage TRecordDib::Tile(QSize picture) const {
  // Each side is the smaller of the DIB's side and the picture's side, but at least 1 pixel.
  const QRect shown(0, 0, std::max(1, std::min(FWidth, picture.width())), std::max(1, std::min(FHeight, picture.height())));
  TBitmap32 pixels;
  Decode(shown, pixels);
  QImage image(shown.size(), QImage::Format_RGB32);
  // A failed allocation returns the null image. Each row copies 4 bytes a pixel from the raster.
  if (image.isNull()) return image;
  for (int y = 0; y < shown.height(); ++y)
    std::memcpy(image.scanLine(y), pixels.ScanLine(y), std::size_t(shown.width()) * 4);
  return image;
}
