#pragma once
// Finds, ahead of the compressor and on another thread, what zlib's lazy
// match search (deflate at levels 4..9) finds at each position of a stream,
// so that the compressor can skip its hash-chain walks, and where they
// answer every search, keeping the chains at all.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct DeflateMatchJob;

#include "zlib/quorvel/match_table.h"

// Shared by a search that runs while the compressor works through the same
// bytes: the search publishes how far its entries are final, the compressor
// how far it has got. A search the compressor overtakes goes on ahead of it
// instead of finding what is no longer asked for.
struct TDeflateMatchProgress {
  // Every entry for a stream position below this is final (release order).
  std::atomic<std::uint64_t> done{0};
  // The compressor has passed every position below this.
  std::atomic<std::uint64_t> compressor{0};
  // The compressor is through: the search ends.
  std::atomic<bool> stop{false};
  // The search has ended, with every entry below done final.
  std::atomic<bool> ended{false};

  void Publish(std::uint64_t to) {
    done.store(to, std::memory_order_release);
    Signal();
  }
  void End() {
    ended.store(true, std::memory_order_release);
    Signal();
  }
  // Until the entries below `to` are final or the search has ended; returns
  // how far they are final.
  std::uint64_t WaitFor(std::uint64_t to) {
    for (;;) {
      const std::uint32_t seen = FSignal.load(std::memory_order_acquire);
      const std::uint64_t now = done.load(std::memory_order_acquire);
      if (now >= to || ended.load(std::memory_order_acquire)) return now;
      FSignal.wait(seen, std::memory_order_acquire);
    }
  }

private:
  void Signal() {
    FSignal.fetch_add(1, std::memory_order_release);
    FSignal.notify_all();
  }
  std::atomic<std::uint32_t> FSignal{0};
};

class TDeflateMatchFinder {
public:
  // The compressor's max_chain_length and nice_match (256 and 128 at level 7).
  TDeflateMatchFinder(unsigned maxChain, unsigned niceMatch);

  // Fills out[0 .. end-first) for stream positions first..end-1. data holds the
  // stream's bytes from position dataStart up to (not including) dataEnd, and
  // must reach back to the compressor's whole window before first
  // (dataStart <= first - 32768, or 0). Positions too close to dataEnd for
  // every byte the search reads are marked unknown.
  // With progress, the Parse search publishes its entries as it goes and keeps
  // ahead of the compressor; the others publish them all at the end.
  void Find(const std::uint8_t* data, std::uint64_t dataStart, std::uint64_t dataEnd, std::uint64_t first,
            std::uint64_t end, match_entry* out, TDeflateMatchProgress* progress = nullptr);

  // How each position is searched. All give the same entries: Walk is the
  // plain walk, one candidate at a time; Scan walks eight at a time where the
  // processor has AVX-512; Tables recalls the most recent string of each prefix
  // length and scans only where that cannot tell. Parse follows the
  // compressor's own parse along hash chains built as zlib builds them, and
  // searches only the positions the compressor is expected to ask about,
  // leaving the others unknown; where the compressor would find an empty or
  // too distant chain, it stores no match.
  enum class Search { Walk, Scan, Tables, Parse };
  void UseSearch(Search search) { FSearch = search; }
  // With bits, the Parse search writes only the entries it finds, one after
  // the other from out[0], in the form match_table's known, rank and empty
  // describe (bits and empty: a bit for each position from first, rank: a
  // count for every 64); positions that find no match on either chain take
  // an empty bit and no entry. On runs it finds few, on noise most find
  // nothing. Without, it writes every position's entry, those it does not
  // find unknown. The other searches write every entry.
  void WriteFoundOnly(unsigned long long* bits, std::uint32_t* rank, unsigned long long* empty) {
    FWritten = bits;
    FRankOut = rank;
    FEmpty = empty;
  }

private:
  struct LastSeen {
    std::uint64_t prefix = 0;
    std::uint32_t idx = 0xFFFFFFFFu;  // never written: beyond every index
  };
  static constexpr unsigned kLastBits = 12;
  static constexpr std::size_t kLastSlots = std::size_t(1) << kLastBits;

  bool FindEntries(const std::uint8_t* data, std::uint64_t dataStart, std::uint64_t dataEnd, std::uint64_t first,
                   std::uint64_t end, match_entry* out, TDeflateMatchProgress* progress);
  void Remember(std::int64_t idx, std::uint64_t word);
  bool FollowTheParse(const std::uint8_t* base, std::uint64_t h0, std::size_t n, std::uint64_t first,
                      match_entry* out, TDeflateMatchProgress* progress);
  match_entry WalkChain(const std::uint8_t* base, std::uint32_t p, std::uint32_t from, unsigned count,
                        bool reduced) const;
  static std::uint32_t LinkTo(std::size_t q, std::uint64_t last);
  bool Recall(const DeflateMatchJob& job, std::int64_t idx, std::int64_t lo, std::int64_t groupStart,
              std::uint64_t word, match_entry& e) const;

  unsigned FMaxChain, FNiceMatch;
  Search FSearch = Search::Parse;
  unsigned long long* FWritten = nullptr;
  std::uint32_t* FRankOut = nullptr;
  unsigned long long* FEmpty = nullptr;
  std::vector<LastSeen> FLast = std::vector<LastSeen>(6 * kLastSlots);
  std::vector<std::int32_t> FSameEight;
  std::vector<std::uint32_t> FCount;
  std::vector<std::uint32_t> FGroupStart;
  std::vector<std::uint32_t> FSorted;  // positions grouped by hash, ascending within a group
  std::vector<std::uint32_t> FRank;    // a position's index in FSorted
  std::unique_ptr<match_entry[]> FFound;  // entries by index in FSorted
  std::size_t FFoundSize = 0;
  std::vector<std::uint64_t> FWords;   // the eight bytes at each sorted position
  // zlib's hash chains over the bytes searched: the most recent position of
  // each hash, and each position's link to the previous one of the same hash
  // (DeflateMatchesKernel.h), in a ring of kDeflateLinkSlots (a walk never
  // reaches back further than the window).
  static constexpr std::uint32_t kNoDistance = 0xFFFF;  // beyond every walk
  static constexpr std::uint32_t kNoLink = kNoDistance << 16;
  std::vector<std::uint64_t> FHead;  // a position, its first two bytes above
  std::vector<std::uint32_t> FLinks;
  // The parse's stretches, and where it asks about at least one position in
  // kDenseShare, what the first kDeflateNearLinks steps of each position's
  // walk found (FollowFirstLinks).
  static constexpr std::size_t kStretch = 256;
  static constexpr std::size_t kDenseShare = 4;
  std::vector<std::uint32_t> FNear = std::vector<std::uint32_t>(kStretch);
};
