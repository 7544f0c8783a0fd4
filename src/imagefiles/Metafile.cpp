/*
 * Loads a classic or enhanced metafile into the picture's 32-bit raster, and gives the record
 * players helpers that turn record bytes into bitmaps, brushes, fonts and text runs.
 * LoadFromStream reads every remaining byte, chooses the enhanced or classic layout from the bytes
 * themselves, and checks the picture size before it allocates anything. It then plays all the
 * records twice, once over a white background and once over a red one, and MergeBackgroundDrawings
 * combines the two drawings. FImage changes only after both plays and the merge are done.
 */
#include "imagefiles/Metafile.h"

#include <vector>

#include "imagefiles/BackgroundAlpha.h"
#include "imagefiles/DibPixels.h"
#include "imagefiles/MetafileCanvas.h"
#include "imagefiles/MetafileFonts.h"
#include "imagefiles/MetafilePlayers.h"
#include "platform/Exceptions.h"

// Registers the class by name; its factory creates an empty TMetafile.
const TGraphicClass TMetafile::Class = {"TMetafile", nullptr, [] { return std::unique_ptr<TGraphic>(new TMetafile); }};

void InvalidMetafile() { throw EInvalidGraphic("Metafile is not valid"); }

// Only usage 0 is accepted; any other value returns false. A positive height marks rows stored
// bottom-up, and the row count is the height's magnitude, so a height of -20 decodes 20 rows
// top-down.
bool DecodeRecordDib(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits, std::size_t bitsSize,
                     std::uint32_t usage, TBitmap32& out, bool& bottomUp) {
  TDibHeader h;
  if (usage != 0 || !ReadDibHeader(info, infoSize, h)) return false;
  bottomUp = h.Height > 0;
  return DecodeDibRows(h, bits, bitsSize, h.Height < 0 ? -h.Height : h.Height, out);
}

// Same as DecodeRecordDib, but the pixel bits start right after the InfoSize bytes of header in
// one buffer.
bool DecodePackedDib(const std::uint8_t* dib, std::size_t size, std::uint32_t usage, TBitmap32& out, bool& bottomUp) {
  TDibHeader h;
  if (usage != 0 || !ReadDibHeader(dib, size, h)) return false;
  bottomUp = h.Height > 0;
  return DecodeDibRows(h, dib + h.InfoSize, size - h.InfoSize, h.Height < 0 ? -h.Height : h.Height, out);
}

// Returns a goOther object when decoding failed or the Qt image could not be allocated. Otherwise
// it copies each 32-bit row into an RGB32 image.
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
  // A pattern larger than any picture would only cost memory: it draws nothing.
  constexpr std::int64_t MaxPatternSide = 32767;
  // Because width is at least 1, the stride check forces a stride of at least 1 before the
  // division runs. Dividing instead of multiplying keeps height * stride from overflowing. For
  // example, width 8, height 8 and stride 4 need 32 bytes, so 30 bytes give 7 rows and are
  // refused.
  if (width <= 0 || height <= 0 || width > MaxPatternSide || height > MaxPatternSide || stride < (width + 7) / 8 ||
      height > std::int64_t(bitsSize) / stride)
    return o;
  QImage image(int(width), int(height), QImage::Format_RGB32);
  if (image.isNull()) return o;
  for (std::int64_t y = 0; y < height; ++y) {
    // Bottom-up data stores the picture's last row first.
    const std::uint8_t* row = bits + (topDown ? y : height - 1 - y) * stride;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    // Bit 7 of each byte is the leftmost pixel. Pixel 10, for example, reads byte 1 shifted right
    // by 5.
    for (std::int64_t x = 0; x < width; ++x) line[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFFFF : 0xFF000000;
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
                        std::size_t bitsSize) {
  // A 12-byte core header holds 16-bit width, height and depth at offsets 4, 6 and 10, and its
  // height is never negative. A header of 40 or more bytes holds signed 32-bit fields, and its
  // compression field at offset 16 must be 0.
  TRecordBytes header(info, infoSize);
  std::int64_t width = 0, height = 0;
  int depth = 0;
  if (infoSize >= 12 && header.U32(0) == 12) {
    width = header.U16(4);
    height = header.U16(6);
    depth = header.U16(10);
  } else if (infoSize >= 40 && header.U32(0) >= 40 && header.U32(16) == 0) {  // uncompressed
    width = header.I32(4);
    height = header.I32(8);
    depth = header.U16(14);
  }
  // Any depth other than 1, or a height of INT32_MIN, gives a goOther object.
  if (depth != 1 || height == INT32_MIN) {
    TGdiObject o;
    o.Kind = TGdiObject::goOther;
    return o;
  }
  // Rows are padded as DibRowBytes gives for 1-bit pixels, and a negative height means top-down
  // rows.
  return MonoBrush(width, height < 0 ? -height : height, DibRowBytes(width, 1), height < 0, bits, bitsSize);
}

// Fields are 32-bit in enhanced records and 16-bit in classic ones. Field 3 is skipped. For a
// classic record at offset 0, height is at 0, width at 2, escapement at 4, weight at 8, flags at
// 10 and the name at 18.
TGdiFont ReadLogFont(const TRecordBytes& r, std::uint64_t offset, bool enhanced) {
  TGdiFont f;
  const std::uint64_t field = enhanced ? 4 : 2;
  auto value = [&](int i) { return enhanced ? double(r.I32(offset + field * i)) : double(r.I16(offset + field * i)); };
  f.Height = value(0);
  f.Width = std::abs(value(1));
  f.Escapement = int(value(2));
  f.Weight = int(value(4));
  // Of these eight flag bytes, only 0-3 and 7 are read here.
  const std::uint8_t* flags = r.At(offset + 5 * field, 8);
  f.Italic = flags[0];
  f.Underline = flags[1];
  f.StrikeOut = flags[2];
  f.CharSet = flags[3];
  f.PitchAndFamily = flags[7];
  const std::uint64_t name = offset + 5 * field + 8;
  if (enhanced) {
    // Reads up to 32 UTF-16 units, stopping at a NUL or the end of the record, and appends each
    // unit as its own QChar.
    for (std::uint64_t i = 0; i < 32 && name + 2 * i + 2 <= r.Size(); ++i) {
      const char16_t c = r.U16(name + 2 * i);
      if (c == 0) break;
      f.Family += QChar(c);
    }
  } else {
    // A classic face name is read as Latin-1 bytes.
    for (std::uint64_t i = 0; i < 32 && name + i < r.Size(); ++i) {
      const char c = char(r.At(name + i, 1)[0]);
      if (c == 0) break;
      f.Family += QChar::fromLatin1(c);
    }
  }
  return f;
}

// Only indices 10-14, 16 and 17 give a font. Indices 10, 11 and 16 are fixed pitch, 13 and 16 are
// bold, and 17 has height -11.
bool StockFont(std::uint32_t which, TGdiFont& font) {
  if (which < 10 || which > 17 || which == 15) return false;
  font = TGdiFont();
  const bool fixed = which == 10 || which == 11 || which == 16;
  font.Family = fixed ? "Courier New" : which == 17 ? "MS Shell Dlg" : "MS Sans Serif";
  font.PitchAndFamily = fixed ? 0x31 : 0x22;
  font.Height = which == 17 ? -11 : 16;
  font.Weight = which == 13 || which == 16 ? 700 : 400;
  return true;
}

// Decodes the text, records which code unit starts each character, and then sums the advances of a
// character's units into that character's advance.
void ReadTextRun(const TRecordBytes& r, std::uint64_t textOffset, std::uint64_t count, bool wide, int charSet,
                 const TRecordBytes* advances, std::uint64_t advancesOffset, bool pairs, bool advances32,
                 TTextRun& run) {
  const std::uint8_t* text = r.At(textOffset, count * (wide ? 2 : 1));
  // Which code units begin a new character.
  std::vector<std::uint64_t> starts;
  if (wide) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const char32_t c = text[2 * i] | (text[2 * i + 1] << 8);
      // A low surrogate after a high one replaces it with the combined code point, so D83D DE00
      // becomes 0x1F600. The low unit gets no entry in starts.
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
  // Bytes per code unit: 2 or 4, doubled when x and y advances come in pairs.
  const std::uint64_t step = (advances32 ? 4 : 2) * (pairs ? 2 : 1);
  // Requests the whole advance range once, with the result unused, before the loop reads it unit
  // by unit.
  advances->At(advancesOffset, count * step);
  auto value = [&](std::uint64_t at) {
    return advances32 ? double(advances->I32(at)) : double(advances->I16(at));
  };
  run.Advances.assign(run.Text.size(), QPointF());
  // c tracks the character that owns each unit. With starts {0, 2}, units 0 and 1 add to
  // Advances[0] and unit 2 adds to Advances[1].
  for (std::uint64_t unit = 0, c = 0; unit < count; ++unit) {
    if (c + 1 < starts.size() && unit >= starts[c + 1]) ++c;
    const std::uint64_t at = advancesOffset + unit * step;
    // In pairs, the y advance sits half a step after the x advance.
    run.Advances[c] += QPointF(value(at), pairs ? value(at + step / 2) : 0);
  }
}

namespace {

// The painter's rasteriser works in coordinates up to 2^15 - 1.
constexpr int MaxSide = 32767;

}  // namespace

void TMetafile::LoadFromStream(TStream& stream) {
  const std::int64_t remaining = stream.Remaining();
  // An empty stream or a short read both fail as an invalid metafile.
  if (remaining <= 0) InvalidMetafile();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(remaining));
  if (stream.Read(data.data(), data.size()) != data.size()) InvalidMetafile();

  const bool enhanced = LooksLikeEmf(data.data(), data.size());
  const TMetafileLayout layout = enhanced ? ReadEmfLayout(data.data(), data.size())
                                          : ReadWmfLayout(data.data(), data.size());
  // The side limit is checked first, then CheckSize, and both before any raster is allocated.
  if (layout.Width > MaxSide || layout.Height > MaxSide) throw EPictureTooLarge(layout.Width, layout.Height, MaxSide);
  TBitmap32::CheckSize(layout.Width, layout.Height);

  TBitmap32 overWhite(layout.Width, layout.Height), overRed(layout.Width, layout.Height);
  overWhite.Clear(WhiteBackground);
  overRed.Clear(RedBackground);
  // The same records are played on each background.
  for (TBitmap32* target : {&overWhite, &overRed}) {
    if (enhanced) PlayEmf(data.data(), data.size(), layout, *target);
    else PlayWmf(data.data(), data.size(), layout, *target);
  }
  MergeBackgroundDrawings(overWhite, overRed);
  // FImage is only replaced here, so an exception anywhere above leaves the previous picture in
  // place.
  FImage.Swap(overWhite);
  FEnhanced = enhanced;
}
