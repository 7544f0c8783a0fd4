#pragma once
// Small PNG files built in the tests, chunk by chunk, so that each fixture
// shows exactly the fault it is about.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "PlainDeflate.h"
#include "TestBytes.h"
#include "imagefiles/png/PngImage.h"
#include "platform/Bitmap32.h"
#include "platform/Streams.h"

namespace pngtest {

inline Bytes Chunk(const char* type, const Bytes& data, bool badCrc = false) {
  Bytes b;
  PutBE32(b, std::uint32_t(data.size()));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  uLong crc = crc32(0, b.data() + 4, uInt(4 + data.size()));
  PutBE32(b, std::uint32_t(crc) ^ (badCrc ? 1u : 0u));
  return b;
}

inline Bytes Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType, int interlace = 0,
                  int compression = 0, int filter = 0) {
  Bytes d;
  PutBE32(d, w);
  PutBE32(d, h);
  d.push_back(std::uint8_t(depth));
  d.push_back(std::uint8_t(colorType));
  d.push_back(std::uint8_t(compression));
  d.push_back(std::uint8_t(filter));
  d.push_back(std::uint8_t(interlace));
  return Chunk("IHDR", d);
}

inline Bytes Zlib(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
  out.resize(size);
  return out;
}

// zlib 1.2.13 as released, without the writer's hook, at the writer's
// settings, in one go: the bytes the writer must give.
inline Bytes UnhookedZlib(const Bytes& raw) {
  Bytes out(PlainDeflateBound(raw.size()));
  out.resize(PlainDeflate(raw.data(), raw.size(), 7, out.data(), out.size()));
  return out;
}

// The 16-bit rows' stream: a zlib header, the rows cut into pieces of `piece`
// bytes, each compressed on its own (the last, possibly empty, ends the
// stream), and the Adler-32 of them all.
inline Bytes RunsZlib(const Bytes& raw, std::size_t piece) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  for (;;) {
    const std::size_t n = std::min(piece, raw.size() - at);
    const bool last = at + n == raw.size() && n < piece;
    Bytes z(n + n / 8 + 1024);  // more than any piece takes, whatever its settings
    z.resize(PlainDeflateRunsPiece(raw.data() + at, n, last, z.data(), z.size()));
    out.insert(out.end(), z.begin(), z.end());
    at += n;
    if (last) break;
  }
  const uLong adler = adler32(1, raw.data(), uInt(raw.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(adler >> shift));
  return out;
}

// The system zlib at the PNG writer's settings, in one go.
inline Bytes SystemZlib(const Bytes& raw) {
  z_stream z{};
  deflateInit2(&z, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(raw.size())));
  z.next_in = const_cast<std::uint8_t*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline Bytes Gama(std::uint32_t g) {
  Bytes d;
  PutBE32(d, g);
  return Chunk("gAMA", d);
}

inline Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes b = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

inline Bytes Iend() { return Chunk("IEND", {}); }

inline TBitmap32 Decode(const Bytes& file) {
  TPNGObject png;
  TReadOnlyMemoryStream stream(file.data(), file.size());
  png.LoadFromStream(stream);
  TBitmap32 out;
  out.Swap(png.Image());
  return out;
}

}  // namespace pngtest
