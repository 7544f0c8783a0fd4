// The bundled zlib.h first: match_table.h declares the setter only after it.
#define Z_PREFIX
#include "zlib/zlib.h"
#include "zlib/quorvel/match_table.h"

#include "HookedDeflate.h"

#include <algorithm>

// Sets the match table right after a level-7 init (15-bit window, memory level 8), then hands raw
// over `piece` bytes at a time, finishing on the last piece, or at once if raw is empty. Each call
// drains into a 64 KiB buffer, repeating while that buffer fills or finishing is unfinished.
// Returns the bytes produced: empty if init fails, partial after a hard error.
std::vector<std::uint8_t> HookedDeflate(const std::vector<std::uint8_t>& raw, const match_table& table,
                                        std::size_t piece) {
  z_stream z{};
  std::vector<std::uint8_t> out;
  if (z_deflateInit2(&z, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  z_deflateSetMatchTable(&z, &table);
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t at = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const std::size_t n = std::min(piece, raw.size() - at);
    z.next_in = const_cast<std::uint8_t*>(raw.data() + at);
    z.avail_in = uInt(n);
    at += n;
    const int flush = at == raw.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = uInt(buffer.size());
      rc = z_deflate(&z, flush);
      out.insert(out.end(), buffer.data(), z.next_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END && rc >= 0));
    if (rc < 0 && rc != Z_BUF_ERROR) break;
  }
  z_deflateEnd(&z);
  return out;
}
