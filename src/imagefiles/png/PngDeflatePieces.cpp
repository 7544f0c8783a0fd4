#include "imagefiles/png/PngDeflatePieces.h"

// The bundled compressor, z_-prefixed like the Level7 kind's: its bytes do
// not change with the system's zlib.
#define Z_PREFIX
#include "zlib/zlib.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/Exceptions.h"

namespace {

// Cores that compress pieces, and so pieces in flight at once.
unsigned Workers() {
  static const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  return n;
}

}  // namespace

struct TPngDeflater::Pieces::Piece {
  // Written before they are read: left uninitialised.
  std::unique_ptr<std::uint8_t[]> in{new std::uint8_t[kPiece]};
  std::size_t size = 0;
  // The compressed bytes are out's first outSize: the vector only grows, so
  // that a piece used again does not zero its buffer again.
  std::vector<std::uint8_t> out;
  std::size_t outSize = 0;
  std::uint32_t adler = 1;
  std::future<void> done;  // the compression on another core, if it runs there

  Piece() = default;
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  // The compression reads in and writes out: it ends before they are freed,
  // on every path (a sink that throws mid-stream included).
  ~Piece() {
    if (done.valid()) done.wait();
  }

  void Compress(bool last) {
    z_stream z{};
    if (z_deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) throw EOutOfMemory();
    struct End {
      z_stream& z;
      ~End() { z_deflateEnd(&z); }
    } end{z};
    // The bound holds a whole stream; the sync flush's empty block is 5 bytes more.
    out.resize(std::max<std::size_t>(out.size(), z_deflateBound(&z, uLong(size)) + 16));
    z.next_in = in.get();
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (;;) {
      const int rc = z_deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      if (rc == Z_STREAM_ERROR) throw EOutOfMemory();
      if (last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
      const std::size_t used = out.size() - z.avail_out;
      out.resize(2 * out.size());
      z.next_out = out.data() + used;
      z.avail_out = uInt(out.size() - used);
    }
    outSize = out.size() - z.avail_out;
    adler = std::uint32_t(z_adler32(1, in.get(), uInt(size)));
  }
};

TPngDeflater::Pieces::Pieces(std::size_t chunkSize, Sink sink)
    : ChunkSize(chunkSize), Out(chunkSize), Emit(std::move(sink)), Current(new Piece) {
  const std::uint8_t header[2] = {0x78, 0x01};  // window 32 KiB, fastest
  Put(header, 2);
}

TPngDeflater::Pieces::~Pieces() {
  // Every compression ends before the tallies that it adds to are recorded.
  InFlight.clear();
}

void TPngDeflater::Pieces::Launch(bool last) {
  Piece* p = Current.get();
  auto compress = [this, p, last] {
    const TStageMark start = Work.On() ? StageMark() : TStageMark{};
    p->Compress(last);
    Work.Add(start);
  };
  // The last piece is compressed here while the others end elsewhere.
  if (Workers() > 1 && !last)
    p->done = std::async(std::launch::async, compress);
  else
    compress();
  InFlight.push_back(std::move(Current));
}

void TPngDeflater::Pieces::EmitOldest() {
  std::unique_ptr<Piece> p = std::move(InFlight.front());
  InFlight.pop_front();
  if (p->done.valid()) {
    Waiting.Begin();
    p->done.wait();
    Waiting.End();
    p->done.get();  // its failure, if any
  }
  Put(p->out.data(), p->outSize);
  Adler = std::uint32_t(z_adler32_combine(Adler, p->adler, z_off_t(p->size)));
  p->size = 0;
  Spare.push_back(std::move(p));
}

void TPngDeflater::Pieces::Put(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const std::size_t n = std::min(size, ChunkSize - Filled);
    std::memcpy(Out.data() + Filled, data, n);
    Filled += n;
    data += n;
    size -= n;
    if (Filled == ChunkSize) {
      Filled = 0;
      Emit(Out.data(), ChunkSize);
    }
  }
}

std::uint8_t* TPngDeflater::Pieces::Room(std::size_t& room) {
  room = kPiece - Current->size;
  return Current->in.get() + Current->size;
}

void TPngDeflater::Pieces::Commit(std::size_t n) {
  Current->size += n;
  if (Current->size < kPiece) return;
  Launch(false);
  if (!Spare.empty()) {
    Current = std::move(Spare.back());
    Spare.pop_back();
  } else {
    Current.reset(new Piece);
  }
  while (InFlight.size() > Workers()) EmitOldest();
}

void TPngDeflater::Pieces::Finish(const std::function<void(const std::uint8_t* data, std::size_t size)>& rest) {
  Launch(true);
  while (!InFlight.empty()) EmitOldest();
  const std::uint8_t trailer[4] = {std::uint8_t(Adler >> 24), std::uint8_t(Adler >> 16), std::uint8_t(Adler >> 8),
                                   std::uint8_t(Adler)};
  Put(trailer, 4);
  rest(Out.data(), Filled);
}
