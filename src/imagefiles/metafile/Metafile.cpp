/*
 * Turns metafile bytes into pixels and reads the parts of metafile records that the players need:
 * DIB heights and bands, the default palette, palette entries, pens, pattern brushes, logical
 * fonts, stock fonts and text runs. LoadFromStream takes every remaining byte of the stream and
 * chooses the enhanced or the plain player by the data's content. It plays the file twice at the
 * layout's size, once over a white background and once over a red one. It then merges the two
 * drawings, and the merged pixels become the graphic's image.
 */
#include "imagefiles/metafile/Metafile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefiles/BackgroundAlpha.h"
#include "imagefiles/Bitmap.h"
#include "imagefiles/ByteOrder.h"
#include "imagefiles/DibPixels.h"
#include "imagefiles/metafile/MetafileCanvas.h"
#include "imagefiles/metafile/MetafileDib.h"
#include "imagefiles/metafile/MetafileFonts.h"
#include "imagefiles/metafile/MetafilePlayers.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

const TGraphicClass TMetafile::Class = {"TMetafile", nullptr, [] { return std::unique_ptr<TGraphic>(new TMetafile); }};

// Each failure found while reading a metafile throws EInvalidGraphic through here.
void InvalidMetafile() { throw EInvalidGraphic("Metafile is not valid"); }

// The height of a DIB header, always returned positive. A 12-byte core header keeps a 16-bit
// height at offset 6, and other headers keep a 32-bit height at offset 8. A header shorter than 12
// bytes gives 0. For example, a top-down header with height -100 gives 100.
std::int64_t DibHeight(const std::uint8_t* info, std::size_t size) {
  if (size < 12) return 0;
  TRecordBytes r(info, size);
  const std::int64_t h = r.U32(0) == 12 ? r.U16(6) : size >= 12 ? r.I32(8) : 0;
  return h < 0 ? -h : h;
}

// src is in the whole picture's coordinates (from its bottom left corner
// when bottom-up); band holds its rows start .. start + band height, top row first.
void DrawDibBand(TMetafileCanvas& canvas, QPointF dest, QRectF src, const TRecordDib& band, std::int64_t start,
                 bool bottomUp, std::int64_t height) {
  // Example: a bottom-up picture 100 rows high, with a band of 20 rows starting at 40, puts
  // bandTop at 100 - 40 - 20 = 40. A src of top 30 and height 20 moves to 50..70. Its part in the
  // band is 50..60, which is read from band rows 10..20.
  if (band.Width() == 0 || band.Height() == 0 || height <= 0) return;
  // The band's first row counted from the picture's top.
  const double bandTop = bottomUp ? double(height - start - band.Height()) : double(start);
  if (bottomUp) src.moveTop(double(height) - src.top() - src.height());
  const QRectF inBand = src.intersected(QRectF(src.left(), bandTop, src.width(), band.Height()));
  if (inBand.isEmpty()) return;
  const QPointF at = dest + (inBand.topLeft() - src.topLeft());
  canvas.BitBlt(at.x(), at.y(), inBand.width(), inBand.height(), 0x00CC0020, &band, inBand.translated(0, -bandTop));
}

// Built once on first use as a function-local static. Each entry is 0xRRGGBB, split into red,
// green and blue.
const TPaletteColors& DefaultPalette() {
  // The twenty colours every device context starts with.
  static const TPaletteColors colours = [] {
    const std::uint32_t rgb[] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                                 0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                                 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    TPaletteColors c;
    for (std::uint32_t v : rgb) c.push_back(QColor(int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF)));
    return c;
  }();
  return colours;
}

// Each entry takes 4 bytes. The first three bytes are used as red, green and blue, and the fourth
// is ignored.
TPaletteColors ReadPaletteEntries(const TRecordBytes& r, std::uint64_t offset, std::uint64_t count) {
  r.At(offset, count * 4);
  TPaletteColors colours;
  colours.reserve(std::size_t(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = r.At(offset + 4 * i, 4);
    colours.push_back(QColor(e[0], e[1], e[2]));
  }
  return colours;
}

TGdiObject PlainPen(std::uint32_t style, double width, QColor color) {
  TGdiObject o;
  o.Kind = TGdiObject::goPen;
  const std::uint32_t kind = style & 0xF;
  // Example: style 0x0101 (kind 1) at width 3 becomes 0x0100, which keeps the flag bits and drops
  // the dash.
  if (kind >= 1 && kind <= 4 && width > 1) style &= ~0xFu;  // PS_DASH .. PS_DASHDOTDOT become PS_SOLID
  o.Pen.Style = int(style);
  o.Pen.Width = width;
  o.Pen.Color = color;
  return o;
}

TGdiObject PatternBrush(bool read, const TRecordDib& pattern, QSize picture) {
  TGdiObject o;
  o.Kind = TGdiObject::goOther;
  // A brush that was not read, or whose tile is empty, stays goOther. Select ignores that kind, so
  // selecting it keeps the current brush.
  if (!read) return o;
  QImage image = pattern.Tile(picture);
  if (image.isNull()) return o;
  o.Kind = TGdiObject::goBrush;
  o.Brush.Style = 5;  // BS_DIBPATTERN
  o.Brush.Pattern = image;
  return o;
}

// Monochrome patterns are kept as black (bits of 0) and white (bits of 1);
// the brush colours them when it draws.
TGdiObject MonoBrush(std::int64_t width, std::int64_t height, std::int64_t stride, bool topDown,
                     const std::uint8_t* bits, std::size_t bitsSize, QSize picture) {
  TGdiObject o;
  o.Kind = TGdiObject::goOther;
  // A pattern larger than any picture would only cost memory: it draws nothing.
  constexpr std::int64_t MaxPatternSide = 32767;
  // Each row needs at least one bit per pixel, rounded up to whole bytes, and all rows must fit in
  // bitsSize. For example, a width of 10 needs a stride of at least 2.
  if (width <= 0 || height <= 0 || width > MaxPatternSide || height > MaxPatternSide || stride < (width + 7) / 8 ||
      height > std::int64_t(bitsSize) / stride)
    return o;
  // When the picture has a size, only the part of the pattern that fits inside it is made.
  const std::int64_t shownWidth = picture.isEmpty() ? width : std::min<std::int64_t>(width, picture.width()),
                     shownHeight = picture.isEmpty() ? height : std::min<std::int64_t>(height, picture.height());
  QImage image(int(shownWidth), int(shownHeight), QImage::Format_RGB32);
  if (image.isNull()) return o;
  for (std::int64_t y = 0; y < shownHeight; ++y) {
    // A bottom-up pattern stores its top row last.
    const std::uint8_t* row = bits + (topDown ? y : height - 1 - y) * stride;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    for (std::int64_t x = 0; x < shownWidth; ++x)
      line[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFFFF : 0xFF000000;
  }
  o.Kind = TGdiObject::goBrush;
  o.Brush.Style = 3;  // BS_PATTERN
  o.Brush.Pattern = image;
  o.Brush.Mono = true;
  return o;
}

// Only the header's size and depth matter: the colours come from the text and
// background colours, so a colour table may be missing.
TGdiObject MonoDibBrush(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits,
                        std::size_t bitsSize, QSize picture) {
  TDibHeader h;
  // Only uncompressed 1-bit DIBs become brushes. Any other DIB yields goOther.
  if (!ParseDibHeader(info, infoSize, h) || h.Compression != BI_RGB || h.BitCount != 1) {
    TGdiObject o;
    o.Kind = TGdiObject::goOther;
    return o;
  }
  return MonoBrush(h.Width, h.Height, DibRowBytes(h.Width, 1), h.TopDown, bits, bitsSize, picture);
}

TGdiFont ReadLogFont(const TRecordBytes& r, std::uint64_t offset, bool enhanced) {
  TGdiFont f;
  // Fields are 4 bytes wide in enhanced records and 2 bytes wide otherwise. Field 3 is skipped.
  // The flags start after five fields, and the face name starts 8 bytes after that. At offset 0,
  // the name starts at 18 in a plain record and at 28 in an enhanced one.
  const std::uint64_t field = enhanced ? 4 : 2;
  auto value = [&](int i) { return enhanced ? double(r.I32(offset + field * i)) : double(r.I16(offset + field * i)); };
  f.Height = value(0);
  f.Width = std::abs(value(1));
  f.Escapement = int(value(2));
  f.Weight = int(value(4));
  const std::uint8_t* flags = r.At(offset + 5 * field, 8);
  f.Italic = flags[0];
  f.Underline = flags[1];
  f.StrikeOut = flags[2];
  f.CharSet = flags[3];
  f.PitchAndFamily = flags[7];
  const std::uint64_t name = offset + 5 * field + 8;
  if (enhanced) {
    // The name holds at most 32 units and stops at a zero or at the end of the record.
    for (std::uint64_t i = 0; i < 32 && name + 2 * i + 2 <= r.Size(); ++i) {
      const char16_t c = r.U16(name + 2 * i);
      if (c == 0) break;
      f.Family += QChar(c);
    }
  } else {
    for (std::uint64_t i = 0; i < 32 && name + i < r.Size(); ++i) {
      const char c = char(r.At(name + i, 1)[0]);
      if (c == 0) break;
      f.Family += QChar::fromLatin1(c);
    }
  }
  return f;
}

bool StockFont(std::uint32_t which, TGdiFont& font) {
  // Only indices 10 to 17, other than 15, are known. For any other index the function returns
  // false and leaves font unchanged.
  if (which < 10 || which > 17 || which == 15) return false;
  font = TGdiFont();
  // Indices 10, 11 and 16 are fixed-pitch, and indices 13 and 16 are bold.
  const bool fixed = which == 10 || which == 11 || which == 16;
  font.Family = fixed ? "Courier New" : which == 17 ? "MS Shell Dlg" : "MS Sans Serif";
  font.PitchAndFamily = fixed ? 0x31 : 0x22;
  font.Height = which == 17 ? -11 : 16;
  font.Weight = which == 13 || which == 16 ? 700 : 400;
  return true;
}

void ReadTextRun(const TRecordBytes& r, std::uint64_t textOffset, std::uint64_t count, bool wide, int charSet,
                 const TRecordBytes* advances, std::uint64_t advancesOffset, bool pairs, bool advances32,
                 TTextRun& run) {
  const std::uint8_t* text = r.At(textOffset, count * (wide ? 2 : 1));
  // Which code units begin a new character.
  std::vector<std::uint64_t> starts;
  if (wide) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const char32_t c = GetU16LE(text + 2 * i);
      // A low surrogate that follows a high one joins it into a single character. For example,
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low unit starts
      // no new character.
      if (c >= 0xDC00 && c < 0xE000 && !run.Text.empty() && run.Text.back() >= 0xD800 && run.Text.back() < 0xDC00) {
        run.Text.back() = 0x10000 + ((run.Text.back() - 0xD800) << 10) + (c - 0xDC00);
        continue;
      }
      run.Text += c;
      starts.push_back(i);
    }
  } else {
    run.Text = DecodeAnsiText(std::string_view(reinterpret_cast<const char*>(text), std::size_t(count)), charSet);
    // Several bytes to a character: their advances can't be told apart without
    // the code page's lead bytes, so the font's own are used.
    if (run.Text.size() != count) return;
    for (std::uint64_t i = 0; i < count; ++i) starts.push_back(i);
  }
  if (!advances) return;
  // The step is the number of bytes per code unit. For example, 16-bit values given in pairs have
  // a step of 4, and the across-baseline value sits at offset 2.
  const std::uint64_t step = (advances32 ? 4 : 2) * (pairs ? 2 : 1);
  advances->At(advancesOffset, count * step);
  auto value = [&](std::uint64_t at) {
    return advances32 ? double(advances->I32(at)) : double(advances->I16(at));
  };
  run.Advances.assign(run.Text.size(), QPointF());
  for (std::uint64_t unit = 0, c = 0; unit < count; ++unit) {
    // A character's advance is the sum of the advances of all its code units, so both halves of a
    // surrogate pair add to a single entry.
    if (c + 1 < starts.size() && unit >= starts[c + 1]) ++c;
    const std::uint64_t at = advancesOffset + unit * step;
    run.Advances[c] += QPointF(value(at), pairs ? value(at + step / 2) : 0);
  }
}

namespace {

// The painter's rasteriser works in coordinates up to 2^15 - 1.
constexpr int MaxSide = 32767;

}  // namespace

void TMetafile::LoadFromStream(TStream& stream) {
  const std::int64_t remaining = stream.Remaining();
  // An empty stream, or one that returns fewer bytes than it reported, is rejected before anything
  // is parsed.
  if (remaining <= 0) InvalidMetafile();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(remaining));
  if (stream.Read(data.data(), data.size()) != data.size()) InvalidMetafile();

  const bool enhanced = LooksLikeEmf(data.data(), data.size());
  const TMetafileLayout layout = enhanced ? ReadEmfLayout(data.data(), data.size())
                                          : ReadWmfLayout(data.data(), data.size());
  // Sides beyond what the painter can rasterise are refused before any bitmap is allocated.
  if (layout.Width > MaxSide || layout.Height > MaxSide) throw EPictureTooLarge(layout.Width, layout.Height, MaxSide);
  TBitmap32::CheckSize(layout.Width, layout.Height);

  TBitmap32 overWhite(layout.Width, layout.Height), overRed(layout.Width, layout.Height);
  overWhite.Clear(WhiteBackground);
  overRed.Clear(RedBackground);
  // Each target is played from the start with the same layout, so the two images differ only where
  // the background shows through.
  for (TBitmap32* target : {&overWhite, &overRed}) {
    if (enhanced) PlayEmf(data.data(), data.size(), layout, *target);
    else PlayWmf(data.data(), data.size(), layout, *target);
  }
  MergeBackgroundDrawings(overWhite, overRed);
  // The merged pixels in overWhite become the image by swapping, and the old image is left in
  // overWhite.
  FImage.Swap(overWhite);
  FFileAlpha = TFileAlpha::Kept;
  FEnhanced = enhanced;
}
