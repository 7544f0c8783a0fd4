// libFuzzer target: the PNG writer's compressor. The input is a short program
// that builds a stream of up to 1.25 MiB (runs, copies from earlier in the
// stream, literals, noise over small alphabets), so that small inputs reach
// past the compressor's first segment and into every way its search
// and its kept or rebuilt chains part and meet. The stream must come back
// whole, and must be the system zlib's bytes when that is 1.2.13. The 16-bit
// rows' compressor (pieces of 1 MiB on every core) must give it back whole too.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/png/PngDeflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A little past one segment: the window carried over, a second search chosen by
// what the first segment compressed to, and the end, at a bearable speed.
constexpr std::size_t kMaxStream = (std::size_t(5) << 20) / 4;

struct Reader {
  const std::uint8_t* data;
  std::size_t size, at = 0;
  unsigned Byte() { return at < size ? data[at++] : 0; }
  unsigned Word() { return Byte() | Byte() << 8; }
  bool Done() const { return at >= size; }
};

Bytes Build(Reader& in) {
  Bytes s;
  while (!in.Done() && s.size() < kMaxStream) {
    const unsigned op = in.Byte();
    const std::size_t room = kMaxStream - s.size();
    switch (op % 4) {
      case 0: {  // literal bytes from the input
        const std::size_t n = std::min<std::size_t>({1 + in.Byte() % 64, in.size - in.at, room});
        s.insert(s.end(), in.data + in.at, in.data + in.at + n);
        in.at += n;
        break;
      }
      case 1: {  // a run of one byte, up to a few times the longest match
        const std::size_t n = std::min<std::size_t>(1 + in.Word() % 2000, room);
        s.insert(s.end(), n, std::uint8_t(in.Byte()));
        break;
      }
      case 2: {  // a copy from earlier, overlapping its own start when near
        if (s.empty()) break;
        const std::size_t distance = 1 + (in.Word() | (op >> 2) << 16) % std::min<std::size_t>(s.size(), 70000);
        const std::size_t n = std::min<std::size_t>(1 + in.Word() * 8, room);
        for (std::size_t k = 0; k < n; ++k) s.push_back(s[s.size() - distance]);
        break;
      }
      case 3: {  // noise over an alphabet of 1 to 256 values
        const unsigned alphabet = 1 + in.Byte();
        std::uint32_t state = in.Word() | 1u;
        const std::size_t n = std::min<std::size_t>(1 + std::size_t(in.Word()) * 16, room);
        for (std::size_t k = 0; k < n; ++k) {
          state = state * 1664525u + 1013904223u;
          s.push_back(std::uint8_t((state >> 16) % alphabet));
        }
        break;
      }
    }
  }
  return s;
}

Bytes Ours(const Bytes& raw, std::size_t piece, TPngDeflater::Kind kind = TPngDeflater::Kind::Level7) {
  Bytes out;
  auto keep = [&](const std::uint8_t* d, std::size_t n) { out.insert(out.end(), d, d + n); };
  TPngDeflater deflater(65535, keep, kind);
  for (std::size_t at = 0; at < raw.size(); at += piece) {
    const std::size_t n = std::min(piece, raw.size() - at);
    if (piece % 2) {
      deflater.Write(raw.data() + at, n);
    } else {  // in place, as the row writer fills it
      for (std::size_t done = 0; done < n;) {
        std::size_t room;
        std::uint8_t* to = deflater.Room(room);
        const std::size_t k = std::min(room, n - done);
        std::memcpy(to, raw.data() + at + done, k);
        deflater.Commit(k);
        done += k;
      }
    }
  }
  deflater.Finish(keep);
  return out;
}

Bytes SystemZlib(const Bytes& raw) {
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

Bytes Inflated(const Bytes& stream, std::size_t size) {
  Bytes back(size + 1);
  uLongf n = uLongf(back.size());
  if (uncompress(back.data(), &n, stream.data(), uLong(stream.size())) != Z_OK) std::abort();
  back.resize(n);
  return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Reader in{data + 1, size - 1};
  const std::size_t piece = 1 + std::size_t(data[0]) * 997;
  const Bytes raw = Build(in);
  const Bytes ours = Ours(raw, piece);
  if (Inflated(ours, raw.size()) != raw) std::abort();
  static const bool same = std::string(zlibVersion()) == "1.2.13";
  if (same && ours != SystemZlib(raw)) std::abort();
  if (Inflated(Ours(raw, piece, TPngDeflater::Kind::Runs), raw.size()) != raw) std::abort();
  return 0;
}
