/*
 * Builds the byte images of Windows metafiles and enhanced metafiles for tests, and loads such
 * bytes into a TMetafile. Wmf and Emf each append records to their Records buffer through one
 * helper per record kind, all funnelling into Rec, so records land in the order the helpers are
 * called. Build is const and wraps the buffer with a header, whose counts and sizes it derives
 * from Records, and with an end-of-file record; public fields such as Objects, Handles, Bounds and
 * Frame feed that header and must be set before Build. Dib24 makes device-independent bitmaps, and
 * Load runs bytes through a read-only memory stream into a picture.
 */
#pragma once
// Windows and enhanced metafiles built record by record for the tests.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestBytes.h"
#include "imagefiles/metafile/Metafile.h"
#include "platform/Streams.h"

namespace metafixtures {

// A colour reference: red in the low byte.
constexpr std::uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// A DIB: 40-byte header and 24-bit rows, given top row first as $RRGGBB.
inline Bytes Dib24(int width, int height, const std::vector<std::uint32_t>& topFirst, bool topDown = false) {
  Bytes b;
  Put32(b, 40);
  Put32(b, std::uint32_t(width));
  // A negative height marks top-down row order, so a height of 2 with topDown is written as -2.
  Put32(b, std::uint32_t(topDown ? -height : height));
  Put16(b, 1);
  Put16(b, 24);
  // The six zero dwords are compression, image size, both resolutions and both colour counts; a
  // 24-bit bitmap carries no colour table.
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  // Each row is padded to a multiple of 4 bytes: width 3 gives 9 bytes, and (9 + 3) / 4 * 4 = 12.
  const int stride = (width * 3 + 3) / 4 * 4;
  for (int i = 0; i < height; ++i) {
    // In bottom-up order the first stored row is the picture's last row, so y picks the source row
    // to write.
    const int y = topDown ? i : height - 1 - i;
    Bytes row(std::size_t(stride), 0);
    for (int x = 0; x < width; ++x) {
      // topFirst must hold at least width * height values.
      std::uint32_t v = topFirst[std::size_t(y * width + x)];
      // Bytes go blue first: 0x112233 is stored as 33 22 11.
      row[std::size_t(3 * x)] = std::uint8_t(v);
      row[std::size_t(3 * x + 1)] = std::uint8_t(v >> 8);
      row[std::size_t(3 * x + 2)] = std::uint8_t(v >> 16);
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Windows metafile records; parameters are written in file order (the
// platform stores them last argument first).
struct Wmf {
  Bytes Records;
  // Written into the header as the number of object slots.
  unsigned Objects = 8;

  void Rec(unsigned function, std::initializer_list<int> words, const Bytes& tail = {}) {
    // The size counts 16-bit words: 2 for the size, 1 for the function, one per parameter, and the
    // tail rounded up, so two words and a 3-byte tail give 3 + 2 + 2 = 7.
    Put32(Records, std::uint32_t(3 + words.size() + (tail.size() + 1) / 2));
    Put16(Records, function);
    for (int w : words) Put16(Records, unsigned(w) & 0xFFFF);
    Records.insert(Records.end(), tail.begin(), tail.end());
    // The padding byte keeps the next record on a word boundary and matches the rounded-up size
    // above.
    if (tail.size() % 2) Records.push_back(0);
  }
  void WindowOrg(int x, int y) { Rec(0x020B, {y, x}); }
  void WindowExt(int x, int y) { Rec(0x020C, {y, x}); }
  void ViewportOrg(int x, int y) { Rec(0x020D, {y, x}); }
  void ViewportExt(int x, int y) { Rec(0x020E, {y, x}); }
  void MapMode(int m) { Rec(0x0103, {m}); }
  void Pen(int style, int width, std::uint32_t color) {
    // The colour splits into a low word holding red and green and a high word holding blue; the
    // zero after the width is the unused second coordinate of the width point.
    Rec(0x02FA, {style, width, 0, int(color & 0xFFFF), int(color >> 16)});
  }
  void Brush(int style, std::uint32_t color, int hatch = 0) {
    Rec(0x02FC, {style, int(color & 0xFFFF), int(color >> 16), hatch});
  }
  // Nine zero words, shorter than the full font record the other overload writes.
  void Font() { Rec(0x02FB, {0, 0, 0, 0, 0, 0, 0, 0, 0}); }
  void Select(int i) { Rec(0x012D, {i}); }
  void TextColor(std::uint32_t c) { Rec(0x0209, {int(c & 0xFFFF), int(c >> 16)}); }
  void BkColor(std::uint32_t c) { Rec(0x0201, {int(c & 0xFFFF), int(c >> 16)}); }
  void BkMode(int m) { Rec(0x0102, {m}); }
  void Font(int height, int escapement = 0, int charSet = 0, const std::string& face = "Arial") {
    Bytes tail;
    // Escapement is written twice, as escapement and orientation, followed by weight 400.
    for (int v : {height, 0, escapement, escapement, 400}) Put16(tail, unsigned(v) & 0xFFFF);
    // Italic, underline and strike-out flags, the character set, then four zero bytes.
    for (int v : {0, 0, 0, charSet, 0, 0, 0, 0}) tail.push_back(std::uint8_t(v));
    // The face is cut or zero-padded to 32 bytes, so a name of 32 bytes or more has no terminating
    // zero.
    for (int i = 0; i < 32; ++i) tail.push_back(i < int(face.size()) ? std::uint8_t(face[std::size_t(i)]) : 0);
    Rec(0x02FB, {}, tail);
  }
  void TextAlign(int a) { Rec(0x012E, {a}); }
  // A region of one scan per rectangle (left, top, right, bottom).
  void Region(std::initializer_list<std::array<int, 4>> rects) {
    Bytes tail;
    // Region header: object type 6, zero object count and size, one scan per rectangle, maximum
    // scan 2, and a zero bounding rectangle.
    for (int v : {0, 6, 0, 0, 0, int(rects.size()), 2, 0, 0, 0, 0}) Put16(tail, unsigned(v) & 0xFFFF);
    // Each scan is a count of 2, top, bottom, left, right, then the count repeated.
    for (const auto& r : rects)
      for (int v : {2, r[1], r[3], r[0], r[2], 2}) Put16(tail, unsigned(v) & 0xFFFF);
    Rec(0x06FF, {}, tail);
  }
  void TextOut(int x, int y, const std::string& text) {
    Bytes tail(text.begin(), text.end());
    // An odd-length string is padded so the y and x words that follow stay word aligned.
    if (tail.size() % 2) tail.push_back(0);
    Put16(tail, unsigned(y) & 0xFFFF);
    Put16(tail, unsigned(x) & 0xFFFF);
    Rec(0x0521, {int(text.size())}, tail);
  }
  void ExtTextOut(int x, int y, const std::string& text, unsigned options, std::array<int, 4> rect,
                  const std::vector<int>& dx = {}) {
    Bytes tail;
    // The rectangle is written only when bit 2 or bit 4 of options is set; otherwise rect is
    // ignored.
    if (options & 6)
      for (int v : rect) Put16(tail, unsigned(v) & 0xFFFF);
    tail.insert(tail.end(), text.begin(), text.end());
    if (tail.size() % 2) tail.push_back(0);
    // One advance word per entry, placed after the padded string.
    for (int d : dx) Put16(tail, unsigned(d) & 0xFFFF);
    Rec(0x0A32, {y, x, int(text.size()), int(options)}, tail);
  }
  // A monochrome device-bitmap brush, rows top first, each up to 8 bits (bit 7 leftmost).
  void MonoPatternBrush(int width, std::initializer_list<unsigned> rows) {
    Bytes tail;
    // Rows are cut to 8 bits and each takes one 16-bit word, matching the row width of 2 bytes
    // given below.
    for (unsigned row : rows) Put16(tail, row & 0xFF);
    // Bitmap fields: type 0, width, height, 2 bytes per row, planes and bits per pixel both 1
    // packed in one word, then eleven zero words.
    Rec(0x01F9, {0, width, int(rows.size()), 2, 0x0101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, tail);
  }
  void Delete(int i) { Rec(0x01F0, {i}); }
  void Save() { Rec(0x001E, {}); }
  void Restore(int n) { Rec(0x0127, {n}); }
  void FillMode(int m) { Rec(0x0106, {m}); }
  void Rop2(int r) { Rec(0x0104, {r}); }
  void Rectangle(int l, int t, int r, int b) { Rec(0x041B, {b, r, t, l}); }
  void Ellipse(int l, int t, int r, int b) { Rec(0x0418, {b, r, t, l}); }
  void RoundRect(int l, int t, int r, int b, int w, int h) { Rec(0x061C, {h, w, b, r, t, l}); }
  void MoveTo(int x, int y) { Rec(0x0214, {y, x}); }
  void LineTo(int x, int y) { Rec(0x0213, {y, x}); }
  void Poly(unsigned function, std::initializer_list<int> xy) {
    Bytes tail;
    for (int v : xy) Put16(tail, unsigned(v) & 0xFFFF);
    // xy holds x, y pairs, so the point count is half its length.
    Rec(function, {int(xy.size() / 2)}, tail);
  }
  void Polygon(std::initializer_list<int> xy) { Poly(0x0324, xy); }
  void Polyline(std::initializer_list<int> xy) { Poly(0x0325, xy); }

  Bytes Build() const { return Build(false, 0, 0, 0, 0, 0); }
  Bytes Build(bool placeable, int left, int top, int right, int bottom, int inch) const {
    Bytes b;
    if (placeable) {
      // The placeable header comes first: key, zero handle, bounds, units per inch, reserved dword
      // and checksum.
      Put32(b, 0x9AC6CDD7);
      Put16(b, 0);
      for (int v : {left, top, right, bottom}) Put16(b, unsigned(v) & 0xFFFF);
      Put16(b, unsigned(inch));
      Put32(b, 0);
      Put16(b, 0);  // checksum: not checked
    }
    // Memory metafile type 1, a 9-word header, version 0x0300.
    Put16(b, 1);
    Put16(b, 9);
    Put16(b, 0x0300);
    // The size in words covers the 9-word header, the records and the 3-word end record, but not
    // the placeable header; Records always has even length because every write and padded tail is
    // whole words.
    Put32(b, std::uint32_t(9 + Records.size() / 2 + 3));
    Put16(b, Objects);
    // The largest-record size and the parameter count are left zero.
    Put32(b, 0);
    Put16(b, 0);
    b.insert(b.end(), Records.begin(), Records.end());
    // The end record: size 3 words, function 0.
    Put32(b, 3);
    Put16(b, 0);  // end of file
    return b;
  }
};

// Enhanced metafile records: type, byte size, then 32-bit fields.
struct Emf {
  Bytes Records;
  unsigned Handles = 8;
  // Left, top, right, bottom, copied as given into the header.
  int Bounds[4] = {0, 0, -1, -1};
  int Frame[4] = {0, 0, -1, -1};
  int Device[2] = {1920, 1080};   // reference device in pixels ...
  int Millimeters[2] = {508, 286};  // ... and millimetres: 96 per inch across

  void Rec(std::uint32_t type, std::initializer_list<std::int64_t> fields, const Bytes& tail = {}) {
    Put32(Records, type);
    // The size is in bytes: 8 for type and size, 4 per field, plus the tail, which callers keep a
    // multiple of 4.
    Put32(Records, std::uint32_t(8 + 4 * fields.size() + tail.size()));
    // Fields are int64 so that negative ints and 32-bit colours both fit the initializer list
    // without narrowing errors; each is truncated to 32 bits.
    for (std::int64_t f : fields) Put32(Records, std::uint32_t(f));
    Records.insert(Records.end(), tail.begin(), tail.end());
  }
  void Brush(int index, int style, std::uint32_t color, int hatch = 0) { Rec(39, {index, style, color, hatch}); }
  // The width is the x of the pen's width point; the 0 after it is its y.
  void Pen(int index, int style, int width, std::uint32_t color) { Rec(38, {index, style, width, 0, color}); }
  void Select(std::uint32_t index) { Rec(37, {index}); }
  void Rectangle(int l, int t, int r, int b) { Rec(43, {l, t, r, b}); }
  void Ellipse(int l, int t, int r, int b) { Rec(42, {l, t, r, b}); }
  void TextColor(std::uint32_t c) { Rec(24, {c}); }
  void BkColor(std::uint32_t c) { Rec(25, {c}); }
  void BkMode(int m) { Rec(18, {m}); }
  void MoveTo(int x, int y) { Rec(27, {x, y}); }
  void LineTo(int x, int y) { Rec(54, {x, y}); }
  // An extended pen with a solid brush; dashes for PS_USERSTYLE.
  void ExtPen(int index, std::uint32_t style, int width, std::uint32_t color,
              std::initializer_list<std::uint32_t> dashes = {}) {
    Bytes tail;
    for (std::uint32_t d : dashes) Put32(tail, d);
    // The four zeros leave out any brush bitmap, and brush style 0 is solid; the last field counts
    // the dash entries in the tail.
    Rec(95, {index, 0, 0, 0, 0, style, width, 0, color, 0, std::int64_t(dashes.size())}, tail);
  }
  // A monochrome brush from 1-bit rows, top row first, each given as up to 8 bits (bit 7 leftmost).
  // The colour table may be left out: the brush takes no notice of it.
  void MonoBrush(int index, int width, std::initializer_list<unsigned> rows, bool colourTable = true) {
    Bytes tail;
    Put32(tail, 40);
    Put32(tail, std::uint32_t(width));
    Put32(tail, std::uint32_t(-int(rows.size())));  // top-down
    Put16(tail, 1);
    // One plane and one bit per pixel.
    Put16(tail, 1);
    for (int i = 0; i < 6; ++i) Put32(tail, 0);
    if (colourTable) {
      Put32(tail, 0x00FF00);
      Put32(tail, 0x0000FF);
    }
    // The bitmap info is 40 bytes alone, or 48 with the two colour entries.
    const std::int64_t info = colourTable ? 48 : 40;
    // Each 1-bit row is padded to a 32-bit dword.
    for (unsigned row : rows) Put32(tail, row & 0xFF);
    // The bitmap info starts at 32 (8-byte header plus six fields), and the bits follow it: with
    // the colour table, at 32 + 48 = 80.
    Rec(93, {index, 2, 32, info, 32 + info, std::int64_t(4 * rows.size())}, tail);
  }
  // Gradient vertices (x, y, $RRGGBB) and the indices of its shapes.
  void GradientFill(int mode, std::initializer_list<std::array<std::int64_t, 3>> vertices,
                    std::initializer_list<std::uint32_t> indices) {
    Bytes tail;
    for (const auto& v : vertices) {
      Put32(tail, std::uint32_t(v[0]));
      Put32(tail, std::uint32_t(v[1]));
      // Channels become 16-bit values with the colour in the high byte, red first: 0xFF8000 yields
      // 0xFF00, 0x8000, 0x0000, then a zero alpha.
      for (int shift : {16, 8, 0}) Put16(tail, unsigned((v[2] >> shift) & 0xFF) << 8);
      Put16(tail, 0);
    }
    for (std::uint32_t i : indices) Put32(tail, i);
    // Mode 2 takes three indices per shape; any other mode takes two.
    const std::int64_t shapes = std::int64_t(indices.size()) / (mode == 2 ? 3 : 2);
    Rec(118, {0, 0, 0, 0, std::int64_t(vertices.size()), shapes, mode}, tail);
  }
  // EXTSELECTCLIPRGN with rectangles (left, top, right, bottom) in the reference device's pixels.
  void ClipRegion(int mode, std::initializer_list<std::array<int, 4>> rects) {
    Bytes tail;
    // Region header: size 32, type 1, rectangle count, 16 bytes per rectangle, then a zero
    // bounding rectangle.
    Put32(tail, 32);
    Put32(tail, 1);
    Put32(tail, std::uint32_t(rects.size()));
    Put32(tail, std::uint32_t(16 * rects.size()));
    for (int i = 0; i < 4; ++i) Put32(tail, 0);
    for (const auto& r : rects)
      for (int v : r) Put32(tail, std::uint32_t(v));
    // One rectangle gives a region size of 32 + 16 = 48 bytes.
    Rec(75, {std::int64_t(tail.size()), mode}, tail);
  }
  struct LogFont {
    int Height = -20, Width = 0, Escapement = 0, Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    int CharSet = 0;
    std::u16string Face = u"Arial";
  };
  void Font(int index, const LogFont& f) {
    Bytes tail;
    for (int v : {f.Height, f.Width, f.Escapement, f.Escapement, f.Weight}) Put32(tail, std::uint32_t(v));
    for (int v : {int(f.Italic), int(f.Underline), int(f.StrikeOut), f.CharSet, 0, 0, 0, 0}) tail.push_back(std::uint8_t(v));
    // Face takes 32 UTF-16 units, bringing the logical font to 20 + 8 + 64 = 92 bytes.
    for (int i = 0; i < 32; ++i) Put16(tail, i < int(f.Face.size()) ? f.Face[std::size_t(i)] : 0);
    // The tail grows to 320 bytes, so the record totals 8 + 4 + 320 = 332 bytes.
    tail.resize(tail.size() + 320 - 92, 0);  // the rest of the extended font record
    Rec(82, {index}, tail);
  }
  void TextAlign(int a) { Rec(22, {a}); }
  // EXTTEXTOUTW (or A with bytes): one string with optional rectangle and advances.
  void Text(int x, int y, const std::u16string& text, unsigned options = 0, std::array<int, 4> rect = {},
            const std::vector<int>& dx = {}) {
    Bytes chars;
    for (char16_t c : text) Put16(chars, c);
    TextRecord(84, x, y, text.size(), chars, options, rect, dx);
  }
  void TextA(int x, int y, const std::string& bytes, const std::vector<int>& dx = {}) {
    TextRecord(83, x, y, bytes.size(), Bytes(bytes.begin(), bytes.end()), 0, {}, dx);
  }
  void TextRecord(std::uint32_t type, int x, int y, std::size_t count, Bytes chars, unsigned options,
                  std::array<int, 4> rect, const std::vector<int>& dx) {
    while (chars.size() % 4) chars.push_back(0);
    // 76 is the 8-byte record header plus seventeen 4-byte fields; the advances follow the padded
    // string, and their offset stays 0 when there are none.
    const std::uint32_t offString = 76, offDx = dx.empty() ? 0 : std::uint32_t(76 + chars.size());
    Bytes tail = chars;
    for (int d : dx) Put32(tail, std::uint32_t(d));
    // Zero bounds, graphics mode 1, two zero scale fields, then the reference point, count, string
    // offset, options, rectangle and advance offset.
    Rec(type, {0, 0, 0, 0, 1, 0, 0, x, y, std::int64_t(count), offString, options, rect[0], rect[1], rect[2], rect[3],
               offDx},
        tail);
  }
  void Polygon16(std::initializer_list<int> xy) {
    Bytes tail;
    // A point count, then 16-bit coordinates after the four zero bounds.
    Put32(tail, std::uint32_t(xy.size() / 2));
    for (int v : xy) Put16(tail, unsigned(v) & 0xFFFF);
    Rec(86, {0, 0, 0, 0}, tail);
  }

  Bytes Build() const {
    Bytes b;
    Put32(b, 1);
    // The header is 88 bytes.
    Put32(b, 88);
    for (int v : Bounds) Put32(b, std::uint32_t(v));
    for (int v : Frame) Put32(b, std::uint32_t(v));
    // Enhanced metafile signature, then version 0x10000.
    Put32(b, 0x464D4520);
    Put32(b, 0x10000);
    // The total bytes: the 88-byte header, the records and the 20-byte end record.
    Put32(b, std::uint32_t(88 + Records.size() + 20));
    Put32(b, 0);  // record count: not used
    Put16(b, Handles);
    Put16(b, 0);
    // Description length, description offset and palette entry count, all zero.
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    for (int v : Device) Put32(b, std::uint32_t(v));
    for (int v : Millimeters) Put32(b, std::uint32_t(v));
    b.insert(b.end(), Records.begin(), Records.end());
    // End record: type 14, size 20, no palette entries, palette offset 16, then the size repeated.
    Put32(b, 14);
    Put32(b, 20);
    Put32(b, 0);
    Put32(b, 16);
    Put32(b, 20);
    return b;
  }
};

// The picture a file's bytes load into.
inline TMetafile Load(const Bytes& file) {
  TMetafile picture;
  TReadOnlyMemoryStream stream(file.data(), file.size());
  picture.LoadFromStream(stream);
  return picture;
}

}  // namespace metafixtures
