// Damaged PNG files against what the reader has always made of them: the
// exact message, or the picture it decodes. Two intact files (8-bit RGB and
// RGBA, every row filter in turn, the stream in IDAT chunks of 97 bytes) are
// broken in the zlib stream, in the filtered rows and in the chunks; however
// the reader inflates, every result must stay as the table holds it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "PngTestSupport.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/png/PngUnfilter.h"
#include "platform/Exceptions.h"

namespace {

using namespace pngtest;

// The parts of an intact PNG that the damages rebuild from; all three are filled by Parse, or
// directly by Noisy.
struct Parsed {
  Bytes head;    // signature and IHDR
  Bytes stream;  // the IDAT data, joined
  Bytes raw;     // the filtered rows
};

// Walks the chunks after the 8-byte signature, keeps the whole IHDR and joins every IDAT's data,
// then inflates the joined stream into the filtered rows.
Parsed Parse(const Bytes& file) {
  Parsed p;
  std::size_t at = 8;
  p.head.assign(file.begin(), file.begin() + 8);
  // Each chunk is a 4-byte big-endian length, a 4-byte type, its data and a 4-byte CRC, hence the
  // 12 added to length; a tail of fewer than 12 bytes ends the walk.
  while (at + 12 <= file.size()) {
    const std::uint32_t length = std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16 |
                                 std::uint32_t(file[at + 2]) << 8 | file[at + 3];
    const std::string type(file.begin() + std::ptrdiff_t(at) + 4, file.begin() + std::ptrdiff_t(at) + 8);
    // The IHDR is copied with its length, type and CRC, so head can open a rebuilt file as it is.
    if (type == "IHDR") p.head.insert(p.head.end(), file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 12 + length));
    if (type == "IDAT")
      p.stream.insert(p.stream.end(), file.begin() + std::ptrdiff_t(at) + 8, file.begin() + std::ptrdiff_t(at + 8 + length));
    at += 12 + length;
  }
  // Inflates into a 1 MiB buffer; uncompress lowers size to the bytes it wrote, and a bigger
  // picture would fail the Z_OK check.
  uLongf size = 1 << 20;
  p.raw.resize(size);
  EXPECT_EQ(uncompress(p.raw.data(), &size, p.stream.data(), uLong(p.stream.size())), Z_OK);
  p.raw.resize(size);
  return p;
}

// The file with its stream in IDAT chunks of `piece` bytes (an empty chunk
// after each when `empties`), then IEND.
Bytes Build(const Parsed& p, const Bytes& stream, std::size_t piece = 97, bool empties = false) {
  // Every rebuilt file starts with the intact signature and IHDR, so only the IDATs and what
  // follows differ.
  Bytes file = p.head;
  // An empty stream runs this loop zero times and gives a file with no IDAT at all; the last piece
  // holds what remains, e.g. 250 bytes in pieces of 97 give 97, 97 and 56.
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const Bytes part(stream.begin() + std::ptrdiff_t(at),
                     stream.begin() + std::ptrdiff_t(std::min(stream.size(), at + piece)));
    const Bytes c = Chunk("IDAT", part);
    file.insert(file.end(), c.begin(), c.end());
    // The empty IDATs check that zero-length chunks between data chunks add nothing to the stream.
    if (empties) {
      const Bytes e = Chunk("IDAT", {});
      file.insert(file.end(), e.begin(), e.end());
    }
  }
  const Bytes end = Iend();
  file.insert(file.end(), end.begin(), end.end());
  return file;
}

// Where the n-th IDAT chunk (from 0) starts in a file that Build made.
std::size_t IdatAt(const Bytes& file, int n) {
  // Skips the signature and steps chunk by chunk; the n-th IDAT must exist, since the loop has no
  // end of its own.
  std::size_t at = 8;
  for (;;) {
    const std::uint32_t length = std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16 |
                                 std::uint32_t(file[at + 2]) << 8 | file[at + 3];
    // The post-decrement makes n count down past the earlier IDATs, so n = 0 returns the first.
    if (std::string(file.begin() + std::ptrdiff_t(at) + 4, file.begin() + std::ptrdiff_t(at) + 8) == "IDAT" && n-- == 0)
      return at;
    at += 12 + length;
  }
}

// Sums the picture into a short text, size and a hash, so a table line tells whether two decodings
// gave the same pixels.
std::string Described(const TBitmap32& map) {
  std::uint32_t hash = 2166136261u;
  // Every pixel's 32-bit value is folded in, in scan order, so any changed pixel changes the hash.
  for (std::int64_t i = 0; i < map.PixelCount(); ++i) hash = (hash ^ map.Bits()[i]) * 16777619u;
  char text[64];
  std::snprintf(text, sizeof text, "decodes %dx%d %08x", map.Width(), map.Height(), hash);
  return text;
}

// Decodes the bytes as PNG from memory and returns the picture's description, or the message of
// the Exception it threw.
std::string Outcome(const Bytes& file) {
  try {
    TBitmap32 map;
    LoadMapFromMemory(map, file.data(), file.size(), "png");
    return Described(map);
  } catch (const Exception& e) {
    return e.what();
  }
}

// Bytes of a filtered row, its filter byte included (8-bit RGB or RGBA).
std::size_t Stride(const Parsed& p) {
  // IHDR data begins at byte 16 (8 signature, 4 length, 4 type), so the width is bytes 16 to 19
  // big-endian, and byte 25 is the colour type.
  const std::size_t width = std::size_t(p.head[16]) << 24 | std::size_t(p.head[17]) << 16 |
                            std::size_t(p.head[18]) << 8 | p.head[19];
  // Colour type 6 has four bytes a pixel, anything else is counted as three; e.g. width 61 in RGB
  // gives 61 * 3 + 1 = 184 bytes a row.
  return width * (p.head[25] == 6 ? 4 : 3) + 1;
}

// As a C++ string literal's contents, for a line of the table.
std::string Escaped(const std::string& text) {
  std::string out;
  // Only CR, LF and the double quote are escaped, enough for the decoder's messages to be pasted
  // back into the table as printed.
  for (const char c : text) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '"' ? "\\\"" : std::string(1, c);
  return out;
}

using Damage = std::function<Bytes(const Parsed&)>;

// Takes the bytes by value, so the caller's copy stays intact.
Bytes Flip(Bytes b, std::size_t at, std::uint8_t bits) {
  b[at] ^= bits;
  return b;
}

// Keeps the first size bytes; size must not exceed b's length.
Bytes Cut(const Bytes& b, std::size_t size) {
  return Bytes(b.begin(), b.begin() + std::ptrdiff_t(size));
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each damage pairs a name with a function that makes a file from a parsed fixture; the names,
// prefixed by the fixture's, are the keys of the table below.
std::vector<std::pair<std::string, Damage>> Damages() {
  std::vector<std::pair<std::string, Damage>> d;
  // The intact stream in IDATs of 97 bytes, the default of Build.
  d.push_back({"intact", [](const Parsed& p) { return Build(p, p.stream); }});
  // One piece as long as the stream puts all of it in a single IDAT.
  d.push_back({"one IDAT", [](const Parsed& p) { return Build(p, p.stream, p.stream.size()); }});
  d.push_back({"IDATs of one byte", [](const Parsed& p) { return Build(p, p.stream, 1); }});
  d.push_back({"empty IDATs between", [](const Parsed& p) { return Build(p, p.stream, 97, true); }});
  for (const int size : {0, 2, 10, 300})
    d.push_back({"stream cut after " + std::to_string(size), [size](const Parsed& p) {
                   return Build(p, Cut(p.stream, std::size_t(size)));
                 }});
  for (const int less : {1, 3, 4, 5, 40})
    d.push_back({"stream without its last " + std::to_string(less), [less](const Parsed& p) {
                   // The zlib stream ends in a 4-byte Adler-32 check, so cutting 1 to 4 bytes
                   // takes only check bytes, while 5 and 40 reach the compressed data.
                   return Build(p, Cut(p.stream, p.stream.size() - std::size_t(less)));
                 }});
  for (const int eighths : {0, 1, 2, 3, 4, 5, 6, 7})
    for (const std::uint8_t bits : {std::uint8_t(0x01), std::uint8_t(0x55)})
      d.push_back({"stream byte at " + std::to_string(eighths) + "/8 xor " + std::to_string(bits),
                   [eighths, bits](const Parsed& p) {
                     // Flips a byte at 0/8 up to 7/8 of the stream's length; std::to_string gets
                     // the byte as an int, so the name says 85 for 0x55.
                     return Build(p, Flip(p.stream, std::size_t(eighths) * p.stream.size() / 8, bits));
                   }});
  for (const int fromEnd : {1, 4, 5, 7})
    d.push_back({"stream byte " + std::to_string(fromEnd) + " from the end xor 1", [fromEnd](const Parsed& p) {
                   return Build(p, Flip(p.stream, p.stream.size() - std::size_t(fromEnd), 1));
                 }});
  d.push_back({"first header byte 0x79", [](const Parsed& p) {
                 Bytes s = p.stream;
                 // 0x79 gives a method nibble of 9 instead of deflate's 8, with window bits 7.
                 s[0] = 0x79;
                 return Build(p, s);
               }});
  d.push_back({"preset dictionary flag", [](const Parsed& p) {
                 Bytes s = p.stream;
                 // Keeps the level bits, sets the preset dictionary bit 0x20 and clears the five
                 // check bits.
                 s[1] = std::uint8_t((s[1] & 0xE0) | 0x20);
                 // Sets the check bits so that CMF * 256 + FLG is a multiple of 31: e.g. 0x78 and
                 // 0xA0 give 30880, remainder 4, so 27 is added, making 0xBB and 30907 = 31 * 997.
                 s[1] = std::uint8_t(s[1] | (31 - (s[0] * 256 + s[1]) % 31) % 31);
                 return Build(p, s);
               }});
  for (const int window : {0, 6})
    d.push_back({"declared window 2^" + std::to_string(window + 8), [window](const Parsed& p) {
                   Bytes s = p.stream;
                   // The window field is the high nibble, declaring 2^(window + 8) bytes, and
                   // method 8 stays deflate.
                   s[0] = std::uint8_t(window << 4 | 8);
                   // Clears the old check bits before the line below recomputes them for the new
                   // first byte.
                   s[1] = std::uint8_t(s[1] & 0xE0);
                   s[1] = std::uint8_t(s[1] | (31 - (s[0] * 256 + s[1]) % 31) % 31);
                   return Build(p, s);
                 }});
  // Sixteen extra bytes after a complete zlib stream, all in the IDATs.
  d.push_back({"garbage after the stream", [](const Parsed& p) { return Build(p, Joined(p.stream, Bytes(16, 0xA5))); }});
  // A complete stream followed by a copy of itself.
  d.push_back({"a second stream after it", [](const Parsed& p) { return Build(p, Joined(p.stream, p.stream)); }});
  // The rows with one extra byte, recompressed, so the stream itself stays valid and only the data
  // length is wrong.
  d.push_back({"a byte too many", [](const Parsed& p) { return Build(p, Zlib(Joined(p.raw, {7}))); }});
  // 200 bytes, more than one row of either fixture (184 or 181 bytes), are appended before
  // compressing.
  d.push_back({"a row too many", [](const Parsed& p) {
                 return Build(p, Zlib(Joined(p.raw, Bytes(p.raw.begin(), p.raw.begin() + 200))));
               }});
  // One byte fewer than the rows need, in an otherwise valid stream.
  d.push_back({"a byte short", [](const Parsed& p) { return Build(p, Zlib(Cut(p.raw, p.raw.size() - 1))); }});
  d.push_back({"filter type 5 in row 3", [](const Parsed& p) {
                 Bytes raw = p.raw;
                 // Row 3's filter byte sits at 3 * Stride, since each row starts with its filter
                 // byte; PNG only defines filters 0 to 4.
                 raw[3 * Stride(p)] = 5;
                 return Build(p, Zlib(raw));
               }});
  d.push_back({"the last row's filter 255", [](const Parsed& p) {
                 Bytes raw = p.raw;
                 // The last row starts one stride before the end of the rows.
                 raw[raw.size() - Stride(p)] = 255;
                 return Build(p, Zlib(raw));
               }});
  d.push_back({"row 0 filter 9, a CRC error in the fifth IDAT", [](const Parsed& p) {
                 Bytes raw = p.raw;
                 raw[0] = 9;
                 Bytes file = Build(p, Zlib(raw));
                 // Both faults at once: the table shows which the reader reports, the bad filter
                 // of row 0 or the CRC of the fifth IDAT, whose third data byte is flipped.
                 return Flip(file, IdatAt(file, 4) + 10, 1);
               }});
  for (const int n : {0, 2, 5})
    d.push_back({"CRC error in IDAT " + std::to_string(n), [n](const Parsed& p) {
                   Bytes file = Build(p, p.stream);
                   // IdatAt + 8 is the first data byte, so this flips the second data byte of IDAT
                   // n and leaves its stored CRC wrong.
                   return Flip(file, IdatAt(file, n) + 9, 0x10);
                 }});
  d.push_back({"CRC error in the last IDAT", [](const Parsed& p) {
                 Bytes file = Build(p, p.stream);
                 // file.size() - 12 is where IEND starts, so this lands two bytes before the last
                 // IDAT's CRC.
                 return Flip(file, file.size() - 12 - 6, 1);
               }});
  d.push_back({"tEXt between IDATs 2 and 3", [](const Parsed& p) {
                 Bytes file = Build(p, p.stream);
                 const Bytes text = Chunk("tEXt", {'a', 0, 'b'});
                 // The text chunk goes just before IDAT 2, which splits the IDATs into two runs.
                 file.insert(file.begin() + std::ptrdiff_t(IdatAt(file, 2)), text.begin(), text.end());
                 return file;
               }});
  d.push_back({"tEXt after the last IDAT", [](const Parsed& p) {
                 Bytes file = Build(p, p.stream);
                 const Bytes text = Chunk("tEXt", {'a', 0, 'b'});
                 // An IEND with no data takes the file's last 12 bytes, so this inserts just
                 // before it.
                 file.insert(file.end() - 12, text.begin(), text.end());
                 return file;
               }});
  d.push_back({"unknown critical chunk after the last IDAT", [](const Parsed& p) {
                 Bytes file = Build(p, p.stream);
                 const Bytes c = Chunk("QUUX", {1});
                 // The type's first letter is upper case, which in PNG marks the chunk as
                 // critical.
                 file.insert(file.end() - 12, c.begin(), c.end());
                 return file;
               }});
  d.push_back({"IDAT length beyond the file", [](const Parsed& p) {
                 Bytes file = Build(p, p.stream);
                 // The second byte of the big-endian length becomes 0x7F, so the length is at
                 // least 0x7F0000 bytes, far past the end of the file.
                 file[IdatAt(file, 3) + 1] = 0x7F;
                 return file;
               }});
  d.push_back({"IEND missing", [](const Parsed& p) {
                 const Bytes file = Build(p, p.stream);
                 // Drops exactly the 12 bytes of IEND.
                 return Cut(file, file.size() - 12);
               }});
  for (const int twentieths : {1, 7, 13, 19})
    d.push_back({"file cut at " + std::to_string(twentieths) + "/20", [twentieths](const Parsed& p) {
                   const Bytes file = Build(p, p.stream);
                   // Cuts the whole file at 1/20 up to 19/20 of its length, rounded down.
                   return Cut(file, file.size() * std::size_t(twentieths) / 20);
                 }});
  return d;
}

// What the reader made of each damaged file before its inflate and row code
// were rebuilt for speed.
const std::map<std::string, std::string>& Expected() {
  // Keys are "file: damage" exactly as the test builds them; a std::map, so the order of the lines
  // does not matter.
  static const std::map<std::string, std::string> expected = {
      {"rgb-every-filter.png: intact", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: one IDAT", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: IDATs of one byte", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: empty IDATs between", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: stream cut after 0", "This \"Portable Network Graphics\" image contains no data."},
      {"rgb-every-filter.png: stream cut after 2", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgb-every-filter.png: stream cut after 10", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgb-every-filter.png: stream cut after 300", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgb-every-filter.png: stream without its last 1", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: stream without its last 3", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: stream without its last 4", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: stream without its last 5", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: stream without its last 40", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgb-every-filter.png: stream byte at 0/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 0/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 1/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 1/8 xor 85", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgb-every-filter.png: stream byte at 2/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 2/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 3/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 3/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 4/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 4/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 5/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 5/8 xor 85", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgb-every-filter.png: stream byte at 6/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 6/8 xor 85", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgb-every-filter.png: stream byte at 7/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte at 7/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte 1 from the end xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte 4 from the end xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: stream byte 5 from the end xor 1", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: stream byte 7 from the end xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: first header byte 0x79", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgb-every-filter.png: garbage after the stream", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: a second stream after it", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: a byte too many", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: a row too many", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: a byte short", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgb-every-filter.png: filter type 5 in row 3", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgb-every-filter.png: the last row's filter 255", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgb-every-filter.png: row 0 filter 9, a CRC error in the fifth IDAT", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgb-every-filter.png: CRC error in IDAT 0", "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
      {"rgb-every-filter.png: CRC error in IDAT 2", "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
      {"rgb-every-filter.png: CRC error in IDAT 5", "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
      {"rgb-every-filter.png: CRC error in the last IDAT", "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
      {"rgb-every-filter.png: tEXt between IDATs 2 and 3", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgb-every-filter.png: tEXt after the last IDAT", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: unknown critical chunk after the last IDAT", "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded."},
      {"rgb-every-filter.png: IDAT length beyond the file", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgb-every-filter.png: IEND missing", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgb-every-filter.png: file cut at 1/20", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgb-every-filter.png: file cut at 7/20", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgb-every-filter.png: file cut at 13/20", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgb-every-filter.png: file cut at 19/20", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgba-every-filter.png: intact", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: one IDAT", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: IDATs of one byte", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: empty IDATs between", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: stream cut after 0", "This \"Portable Network Graphics\" image contains no data."},
      {"rgba-every-filter.png: stream cut after 2", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgba-every-filter.png: stream cut after 10", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgba-every-filter.png: stream cut after 300", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgba-every-filter.png: stream without its last 1", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: stream without its last 3", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: stream without its last 4", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: stream without its last 5", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: stream without its last 40", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgba-every-filter.png: stream byte at 0/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 0/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 1/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 1/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 2/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 2/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 3/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 3/8 xor 85", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: stream byte at 4/8 xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 4/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte at 5/8 xor 1", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: stream byte at 5/8 xor 85", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: stream byte at 6/8 xor 1", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: stream byte at 6/8 xor 85", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: stream byte at 7/8 xor 1", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: stream byte at 7/8 xor 85", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte 1 from the end xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte 4 from the end xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: stream byte 5 from the end xor 1", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: stream byte 7 from the end xor 1", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: first header byte 0x79", "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
      {"rgba-every-filter.png: garbage after the stream", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: a second stream after it", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: a byte too many", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: a row too many", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: a byte short", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgba-every-filter.png: filter type 5 in row 3", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: the last row's filter 255", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: row 0 filter 9, a CRC error in the fifth IDAT", "This \"Portable Network Graphics\" image contains a row with an unknown filter type."},
      {"rgba-every-filter.png: CRC error in IDAT 0", "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
      {"rgba-every-filter.png: CRC error in IDAT 2", "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
      {"rgba-every-filter.png: CRC error in IDAT 5", "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
      {"rgba-every-filter.png: CRC error in the last IDAT", "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
      {"rgba-every-filter.png: tEXt between IDATs 2 and 3", "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"rgba-every-filter.png: tEXt after the last IDAT", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: unknown critical chunk after the last IDAT", "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded."},
      {"rgba-every-filter.png: IDAT length beyond the file", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgba-every-filter.png: IEND missing", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgba-every-filter.png: file cut at 1/20", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgba-every-filter.png: file cut at 7/20", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgba-every-filter.png: file cut at 13/20", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgba-every-filter.png: file cut at 19/20", "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
      {"rgb-every-filter.png: preset dictionary flag", "Could not decompress the image because it contains invalid compressed data.\r\n Description: need dictionary (2)"},
      {"rgba-every-filter.png: preset dictionary flag", "Could not decompress the image because it contains invalid compressed data.\r\n Description: need dictionary (2)"},
      {"rgb-every-filter.png: declared window 2^8", "decodes 61x37 769daa5b"},
      {"rgb-every-filter.png: declared window 2^14", "decodes 61x37 769daa5b"},
      {"rgba-every-filter.png: declared window 2^8", "decodes 45x29 f38410c8"},
      {"rgba-every-filter.png: declared window 2^14", "decodes 45x29 f38410c8"},
  };
  return expected;
}

TEST(PngDamaged, EachDamagedFileGivesWhatItAlwaysGave) {
  for (const char* name : {"rgb-every-filter.png", "rgba-every-filter.png"}) {
    // QUORVEL_TESTDATA is the test-data folder named at build time; each fixture is parsed once
    // and every damage rebuilds from that copy.
    const Parsed p = Parse(ReadFileBytes(std::string(QUORVEL_TESTDATA) + "/png-damaged/" + name));
    for (const auto& [what, damage] : Damages()) {
      const std::string key = std::string(name) + ": " + what;
      const std::string got = Outcome(damage(p));
      const auto want = Expected().find(key);
      // A damage with no table line fails and prints a ready line holding what the reader gave,
      // escaped so it can be pasted into the table.
      if (want == Expected().end())
        ADD_FAILURE() << "not in the table: {\"" << key << "\", \"" << Escaped(got) << "\"},";
      else
        EXPECT_EQ(got, want->second) << key;
    }
  }
}

// The noisy picture's size, used both to build it and to compare with the row-by-row decoding.
constexpr std::uint32_t kNoisyWidth = 33, kNoisyHeight = 21;

// Random filtered bytes of 80 values, every row filter, Paeth in runs of
// one, two and three rows (the reader unfilters two Paeth rows at once): a
// noisy stream, which barely compresses (from 3/4 to 15/16 of its rows'
// bytes), and which a small picture still has inflated whole.
Parsed Noisy() {
  // Eleven filters cycle over the 21 rows; Paeth comes in runs of two (rows 0 and 1), three (3 to
  // 5) and one (8), and the wrap past row 10 gives another run of three.
  constexpr std::uint8_t kFilters[] = {4, 4, 1, 4, 4, 4, 2, 0, 4, 3, 4};
  Parsed p;
  // 8-bit depth and colour type 2, so three bytes a pixel and no alpha.
  p.head = Png({Ihdr(kNoisyWidth, kNoisyHeight, 8, 2)});
  // A fixed seed makes the noisy stream the same on every run.
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < kNoisyHeight; ++y) {
    p.raw.push_back(kFilters[y % std::size(kFilters)]);
    // Each row holds its filter byte and then 3 * width bytes below 80.
    for (std::uint32_t i = 0; i < 3 * kNoisyWidth; ++i) p.raw.push_back(std::uint8_t(rng() % 80));
  }
  // Only the head, rows and stream are set; Build takes the IDATs and IEND from here.
  p.stream = Zlib(p.raw);
  return p;
}

// The two parsed files and the noisy picture, each named for the failure messages.
std::vector<std::pair<std::string, Parsed>> Fixtures() {
  std::vector<std::pair<std::string, Parsed>> f;
  for (const char* name : {"rgb-every-filter.png", "rgba-every-filter.png"})
    f.push_back({name, Parse(ReadFileBytes(std::string(QUORVEL_TESTDATA) + "/png-damaged/" + name))});
  f.push_back({"noisy", Noisy()});
  return f;
}

std::string ChunkByChunkOutcome(const Bytes& file) {
  // Forbids the whole-buffer path for this one decoding, then switches it back; Outcome catches
  // Exception, so failures of that type do not skip the restore.
  AllowPngWholeBuffers(false);
  const std::string outcome = Outcome(file);
  AllowPngWholeBuffers(true);
  return outcome;
}

// The comparisons below mean something only if the intact files do take the
// whole-stream path, the noisy one included. Stored rows are left to zlib.
TEST(PngDamaged, IntactFilesAreInflatedWhole) {
  // The counter must rise by one over the two decodings, so the whole-buffer path is taken for the
  // first and not for the chunk-by-chunk one, and both must agree.
  for (const auto& [name, p] : Fixtures()) {
    const std::uint64_t before = PngStreamsInflatedWhole();
    EXPECT_EQ(Outcome(Build(p, p.stream)), ChunkByChunkOutcome(Build(p, p.stream))) << name;
    EXPECT_EQ(PngStreamsInflatedWhole(), before + 1) << name;
  }
  const Parsed noisy = Noisy();
  // The stream must be more than 3/4 and less than 15/16 of the rows' bytes, as the comment above
  // Noisy requires.
  EXPECT_GT(noisy.stream.size() * 4, noisy.raw.size() * 3);
  EXPECT_LT(noisy.stream.size() * 16, noisy.raw.size() * 15);

  uLongf size = compressBound(uLong(noisy.raw.size()));
  Bytes stored(size);
  // Level 0 makes zlib write stored blocks only.
  ASSERT_EQ(compress2(stored.data(), &size, noisy.raw.data(), uLong(noisy.raw.size()), 0), Z_OK);
  stored.resize(size);
  const std::string want = Outcome(Build(noisy, noisy.stream));
  const std::uint64_t before = PngStreamsInflatedWhole();
  EXPECT_EQ(Outcome(Build(noisy, stored, stored.size())), want);
  // A stored stream in one IDAT decodes to the same picture without counting as inflated whole.
  EXPECT_EQ(PngStreamsInflatedWhole(), before);
}

// The noisy picture as the plain row code gives it row by row, whole or chunk
// by chunk, in IDATs of any size.
TEST(PngDamaged, PaethRunsDecodeAsRowByRow) {
  const Parsed p = Noisy();
  const std::size_t stride = 3 * kNoisyWidth;
  TBitmap32 want(kNoisyWidth, kNoisyHeight);
  // Three zero bytes lead each buffer and stand for the pixels left of x = 0; above starts all
  // zero, the row above the first; kUnfilterSlack pads the end for the unfilter code.
  std::vector<std::uint8_t> above(3 + stride + kUnfilterSlack), row(3 + stride + kUnfilterSlack);
  for (std::uint32_t y = 0; y < kNoisyHeight; ++y) {
    const std::uint8_t* filtered = p.raw.data() + y * (stride + 1);
    // Bytes per pixel is 3; the row filtered from the row above must unfilter, or the test stops.
    ASSERT_TRUE(UnfilterRowPortable(filtered[0], 3, filtered + 1, above.data() + 3, row.data() + 3, stride));
    for (std::uint32_t x = 0; x < kNoisyWidth; ++x)
      want.ScanLine(int(y))[x] = Color32(row[3 + 3 * x], row[4 + 3 * x], row[5 + 3 * x]);
    // The row just decoded becomes the row above for the next one.
    above.swap(row);
  }
  // IDATs of one byte, of 97 bytes and a single IDAT holding the whole stream must all give the
  // row-by-row picture, on both reading paths.
  for (const std::size_t piece : {std::size_t(1), std::size_t(97), p.stream.size()}) {
    const Bytes file = Build(p, p.stream, piece);
    EXPECT_EQ(Outcome(file), Described(want)) << "whole, IDATs of " << piece;
    EXPECT_EQ(ChunkByChunkOutcome(file), Described(want)) << "chunk by chunk, IDATs of " << piece;
  }
}

// The table's damages on the noisy stream: the same outcome either way.
TEST(PngDamaged, NoisyStreamDamagesGiveTheSameEitherWay) {
  const Parsed p = Noisy();
  for (const auto& [what, damage] : Damages()) {
    const Bytes file = damage(p);
    // The table holds no lines for the noisy picture, so only the two reading paths are compared.
    EXPECT_EQ(Outcome(file), ChunkByChunkOutcome(file)) << what;
  }
}

// Random damage, far more than the table holds: wherever a fault falls, the
// whole-stream reading must give what chunk-by-chunk reading gives.
TEST(PngDamaged, WholeAndChunkByChunkAgreeOnRandomDamage) {
  // A fixed seed keeps the 600 rounds for each fixture the same from run to run.
  std::mt19937 rng(2026);
  for (const auto& [name, p] : Fixtures()) {
    const Bytes intact = Build(p, p.stream);
    for (int round = 0; round < 600; ++round) {
      Bytes file;
      // The rounds cycle through four kinds of damage, so each fixture gets 150 of every kind.
      switch (round % 4) {
        // Flips a stream byte with a nonzero xor from 1 to 255.
        case 0: file = Build(p, Flip(p.stream, rng() % p.stream.size(), std::uint8_t(1 + rng() % 255))); break;
        // Cuts the stream to fewer bytes than it has, in IDATs of 1 to 200 bytes.
        case 1: file = Build(p, Cut(p.stream, rng() % p.stream.size()), 1 + rng() % 200); break;
        // Flips any byte of the intact file after the 8-byte signature: lengths, types, data, CRCs
        // or IEND.
        case 2: file = Flip(intact, 8 + rng() % (intact.size() - 8), std::uint8_t(1 + rng() % 255)); break;
        default: {
          // Overwrites three random bytes of the filtered rows, filter bytes included, and
          // recompresses them into a valid stream in IDATs of 1 to 300 bytes.
          Bytes raw = p.raw;
          for (int k = 0; k < 3; ++k) raw[rng() % raw.size()] = std::uint8_t(rng());
          file = Build(p, Zlib(raw), 1 + rng() % 300);
        }
      }
      // The reading paths must agree on a message or on a picture, whichever the damage gives.
      EXPECT_EQ(Outcome(file), ChunkByChunkOutcome(file)) << name << ", round " << round;
    }
  }
}

}  // namespace
