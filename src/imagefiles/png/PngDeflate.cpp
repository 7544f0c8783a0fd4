#include "imagefiles/png/PngDeflate.h"

// The bundled compressor, with every symbol z_-prefixed; the system zlib
// (which reads PNG files) is not included in this unit.
#define Z_PREFIX
#include "zlib/zlib.h"
#include "zlib/quorvel/match_table.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "imagefiles/png/DeflateMatches.h"
#include "imagefiles/png/DeflateMatchesKernel.h"
#include "imagefiles/png/PngDeflatePieces.h"
#include "platform/Exceptions.h"
#include "platform/StageTimes.h"

namespace {

constexpr int kLevel = 7;
// zlib's max_chain_length and nice_match at level 7.
constexpr unsigned kMaxChain = 256;
constexpr unsigned kNiceMatch = 128;

// Stream bytes kSegment at a time, with the window before them for the search.
struct Segment {
  // Written before they are read: left uninitialised.
  std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[kDeflateWindow + TPngDeflater::kSegment]};
  std::size_t size = 0;         // bytes held, the window included
  std::uint64_t dataStart = 0;  // stream position of bytes[0]
  std::uint64_t first = 0;      // stream position of the segment's own bytes
  // Every entry is written by the search before use: left uninitialised.
  std::unique_ptr<match_entry[]> table{new match_entry[TPngDeflater::kSegment]};
  // Which entries the parse search wrote, one after the other in table:
  // it finds few on runs, and the pages it leaves alone are never touched.
  std::unique_ptr<unsigned long long[]> written{new unsigned long long[TPngDeflater::kSegment / 64]};
  std::unique_ptr<std::uint32_t[]> rank{new std::uint32_t[TPngDeflater::kSegment / 64]};
  std::unique_ptr<unsigned long long[]> empty{new unsigned long long[TPngDeflater::kSegment / 64]};
  std::future<void> found;
  TDeflateMatchProgress progress;
  TDeflateMatchFinder finder{kMaxChain, kNiceMatch};
  bool waits = false;  // searched by the tables: the compressor waits for all of it
  // The Adler-32 of the segment's own bytes, worked out by its search's
  // thread, or by the compressor's for the last segment and without a search.
  uLong adler = 1;
  bool adlerHere = true;

  Segment() = default;
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  // The search reads the bytes, writes the tables and uses the finder and the
  // progress: it is stopped and waited for before any of them is freed, on
  // every path (a sink that throws mid-stream included).
  ~Segment() { EndSearch(); }

  // Stops the search, if one runs, and waits for its end; its failure, if any,
  // is dropped (the caller that wants it uses found.get() itself).
  void EndSearch() noexcept {
    if (!found.valid()) return;
    progress.stop.store(true, std::memory_order_relaxed);
    found.wait();
  }

  std::uint64_t End() const { return dataStart + size; }
  const std::uint8_t* Own() const { return bytes.get() + (first - dataStart); }
  std::size_t OwnSize() const { return std::size_t(End() - first); }
};

// Searches running while the compressor works through the oldest segment.
constexpr std::size_t kSearchesAhead = 2;

// The compressor takes a segment this much at a time, once the search has
// found every entry in it: where the entries answer every search, zlib keeps
// no hash chains, which is most of its work on runs, and walks none, which is
// most of it elsewhere; so waiting for the search beats searching itself. It
// rebuilds its chains only where the search's parse and its own differ. A
// multiple of zlib's window: where fed input ends decides when zlib slides its
// window, and on such a boundary it slides as when given everything at once
// (a slide at another moment can drop a match at distance MAX_DIST).
constexpr std::size_t kSlice = std::size_t(1) << 16;
static_assert(kSlice % kDeflateWindow == 0 && TPngDeflater::kSegment % kSlice == 0);

// Two searches, each fast where the other is slow. Following the parse pays on
// runs, repeated rows and noise, where the compressor asks about few
// positions or walks short chains; on smooth bytes, where it asks about nearly
// every position along long chains, the sorted tables find every entry for a
// fraction of the walks' cost. What tells them apart costs nothing: the share
// of output that the last compressed segment made. Between one byte in
// kDenseShare and one in kNoisyShare, the bytes are smooth; below, runs and
// rows; above, noise (next to incompressible).
constexpr std::uint64_t kDenseShare = 16, kNoisyShare = 2;

// With one core the search could only take time from the compressor.
bool SearchAhead() {
  static const bool many = std::thread::hardware_concurrency() > 1;
  return many;
}

}  // namespace

struct TPngDeflater::State {
  State(std::size_t chunkSize, Sink sink)
      : ChunkSize(chunkSize), Out(chunkSize), Emit(std::move(sink)), Current(new Segment) {
    if (z_deflateInit2(&Z, kLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw EOutOfMemory();
    z_deflateAdlerOutside(&Z);
    Z.next_out = Out.data();
    Z.avail_out = uInt(ChunkSize);
    // deflate()'s first call writes the header and sets strm->adler to 1:
    // made here, so that the value set before the end stays.
    if (z_deflate(&Z, Z_NO_FLUSH) != Z_OK) {
      z_deflateEnd(&Z);
      throw EOutOfMemory();
    }
  }
  ~State() {
    // Every search is told to stop before the first is waited for, so that
    // they end side by side; each segment's destructor then waits for its own.
    for (auto& s : Searching) s->progress.stop.store(true, std::memory_order_relaxed);
    Searching.clear();
    z_deflateEnd(&Z);
  }

  // Starts the search of the current segment on another thread and queues it.
  void Launch(bool last) {
    Segment* s = Current.get();
    s->adlerHere = true;
    s->progress.done.store(s->first, std::memory_order_relaxed);
    s->progress.compressor.store(0, std::memory_order_relaxed);
    s->progress.stop.store(false, std::memory_order_relaxed);
    s->progress.ended.store(false, std::memory_order_relaxed);
    s->waits = false;
    if (SearchAhead()) {
      s->waits = Dense;
      s->finder.UseSearch(Dense ? TDeflateMatchFinder::Search::Tables : TDeflateMatchFinder::Search::Parse);
      s->finder.WriteFoundOnly(s->written.get(), s->rank.get(), s->empty.get());
      s->adlerHere = last;
      s->found = std::async(std::launch::async, [this, s, last] {
        const TStageMark start = Search.On() ? StageMark() : TStageMark{};
        s->finder.Find(s->bytes.get(), s->dataStart, s->End(), s->first, s->End(), s->table.get(), &s->progress);
        if (!last) s->adler = z_adler32(1, s->Own(), uInt(s->OwnSize()));
        Search.Add(start);
      });
    }
    Searching.push_back(std::move(Current));
  }

  // Compresses the oldest segment, slice by slice as its search finds them.
  void CompressOldest(int flush) {
    std::unique_ptr<Segment> s = std::move(Searching.front());
    Searching.pop_front();
    const std::uint64_t end = s->End();
    if (s->waits && s->found.valid()) {  // the tables publish all at once
      Waiting.Begin();
      s->found.wait();
      Waiting.End();
    }
    const uLong outBefore = Z.total_out, inBefore = Z.total_in;
    if (s->adlerHere) s->adler = z_adler32(1, s->Own(), uInt(s->OwnSize()));
    for (std::uint64_t at = s->first; at < end || (at == end && flush == Z_FINISH);) {
      const std::uint64_t next = std::min<std::uint64_t>(end, at + kSlice);
      Waiting.Begin();
      const std::uint64_t done = s->found.valid() ? s->progress.WaitFor(next) : s->first;
      Waiting.End();
      const match_table table{s->first, done - s->first, kMaxChain, kNiceMatch, s->table.get(),
                              s->waits ? nullptr : s->written.get(), s->rank.get(), s->empty.get()};
      z_deflateSetMatchTable(&Z, &table);
      Z.next_in = const_cast<std::uint8_t*>(s->Own() + (at - s->first));
      Z.avail_in = uInt(next - at);
      if (next == end && flush == Z_FINISH) Z.adler = z_adler32_combine(Adler, s->adler, z_off_t(s->OwnSize()));
      Pump(next == end ? flush : Z_NO_FLUSH);
      z_deflateSetMatchTable(&Z, nullptr);
      s->progress.compressor.store(next, std::memory_order_relaxed);
      if (next == end) break;
      at = next;
    }
    {
      const std::uint64_t in = Z.total_in - inBefore, out = Z.total_out - outBefore;
      Dense = kDenseShare * out > in && kNoisyShare * out <= in;
    }
    if (s->found.valid()) {
      s->progress.stop.store(true, std::memory_order_relaxed);
      s->found.get();
    }
    Adler = z_adler32_combine(Adler, s->adler, z_off_t(s->OwnSize()));
    Spare.push_back(std::move(s));
  }

  void Pump(int flush) {
    for (;;) {
      const int rc = z_deflate(&Z, flush);
      if (rc == Z_STREAM_ERROR) throw EOutOfMemory();
      if (Z.avail_out == 0) {
        Emit(Out.data(), ChunkSize);
        Z.next_out = Out.data();
        Z.avail_out = uInt(ChunkSize);
        continue;  // there may be more output pending
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : Z.avail_in == 0) return;
    }
  }

  // The current segment is full: search it, start the next one with the
  // window it needs, and compress what is searched beyond the searches ahead.
  void Advance() {
    std::unique_ptr<Segment> next;
    if (!Spare.empty()) {
      next = std::move(Spare.back());
      Spare.pop_back();
    } else {
      next.reset(new Segment);
    }
    const std::uint64_t end = Current->End();
    const std::uint64_t keep = std::min<std::uint64_t>(end, kDeflateWindow);
    std::memcpy(next->bytes.get(), Current->bytes.get() + (Current->size - keep), keep);
    next->size = keep;
    next->dataStart = end - keep;
    next->first = end;
    Launch(false);
    Current = std::move(next);
    while (Searching.size() > kSearchesAhead) CompressOldest(Z_NO_FLUSH);
  }

  std::size_t ChunkSize;
  std::vector<std::uint8_t> Out;
  Sink Emit;
  z_stream Z{};
  std::unique_ptr<Segment> Current;
  std::deque<std::unique_ptr<Segment>> Searching;  // in stream order
  uLong Adler = 1;  // of the segments compressed so far
  bool Dense = false;  // the last segment's bytes were smooth: between the shares above
  std::vector<std::unique_ptr<Segment>> Spare;
  // Stage times: the searches (on their threads, up to kSearchesAhead + 1 at
  // once) and the compressor's waits for them; recorded after the destructor
  // has ended every search.
  TStageTally Search{"deflate-search", "search"}, Waiting{"deflate-wait", "job"};
};

TPngDeflater::TPngDeflater(std::size_t chunkSize, Sink sink, Kind kind) {
  if (kind == Kind::Runs)
    P.reset(new Pieces(chunkSize, std::move(sink)));
  else
    F.reset(new State(chunkSize, std::move(sink)));
}

TPngDeflater::~TPngDeflater() = default;

void TPngDeflater::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    std::size_t room;
    std::uint8_t* to = Room(room);
    const std::size_t n = std::min(room, size);
    std::memcpy(to, data, n);
    Commit(n);
    data += n;
    size -= n;
  }
}

std::uint8_t* TPngDeflater::Room(std::size_t& room) {
  if (P) return P->Room(room);
  Segment& s = *F->Current;
  room = kSegment - s.OwnSize();
  return s.bytes.get() + s.size;
}

void TPngDeflater::Commit(std::size_t n) {
  if (P) return P->Commit(n);
  Segment& s = *F->Current;
  s.size += n;
  if (s.OwnSize() == kSegment) F->Advance();
}

void TPngDeflater::Finish(const std::function<void(const std::uint8_t* data, std::size_t size)>& rest) {
  if (P) return P->Finish(rest);
  F->Launch(true);
  while (!F->Searching.empty()) F->CompressOldest(F->Searching.size() == 1 ? Z_FINISH : Z_NO_FLUSH);
  rest(F->Out.data(), F->ChunkSize - F->Z.avail_out);
}
