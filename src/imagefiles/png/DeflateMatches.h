#pragma once
// Finds, ahead of the compressor and on another thread, what zlib's lazy
// match search (deflate at levels 4..9) finds at each position of a stream,
// so that the compressor can skip its hash-chain walks.
#include <cstdint>
#include <memory>
#include <vector>

struct DeflateMatchJob;

#include "zlib/quorvel/match_table.h"

class TDeflateMatchFinder {
public:
  // The compressor's max_chain_length and nice_match (256 and 128 at level 7).
  TDeflateMatchFinder(unsigned maxChain, unsigned niceMatch);

  // Fills out[0 .. end-first) for stream positions first..end-1. data holds the
  // stream's bytes from position dataStart up to (not including) dataEnd, and
  // must reach back to the compressor's whole window before first
  // (dataStart <= first - 32768, or 0). Positions too close to dataEnd for
  // every byte the search reads are marked unknown.
  void Find(const std::uint8_t* data, std::uint64_t dataStart, std::uint64_t dataEnd, std::uint64_t first,
            std::uint64_t end, match_entry* out);

  // How each position is searched. All give the same entries: Walk is the
  // plain walk, one candidate at a time; Scan walks eight at a time where the
  // processor has AVX-512; Tables recalls the most recent string of each prefix
  // length and scans only where that cannot tell. Parse scans only the
  // positions the compressor is expected to ask about and leaves the others
  // unknown (Tables where the processor has no AVX-512).
  enum class Search { Walk, Scan, Tables, Parse };
  void UseSearch(Search search) { FSearch = search; }

private:
  struct LastSeen {
    std::uint64_t prefix = 0;
    std::uint32_t idx = 0xFFFFFFFFu;  // never written: beyond every index
  };
  static constexpr unsigned kLastBits = 12;
  static constexpr std::size_t kLastSlots = std::size_t(1) << kLastBits;

  void Remember(std::int64_t idx, std::uint64_t word);
  void FollowTheParse(const DeflateMatchJob& job, std::uint64_t first, std::uint64_t h0, std::size_t n,
                      match_entry* out);
  bool Recall(const DeflateMatchJob& job, std::int64_t idx, std::int64_t lo, std::int64_t groupStart,
              std::uint64_t word, match_entry& e) const;

  unsigned FMaxChain, FNiceMatch;
  Search FSearch = Search::Parse;
  std::vector<LastSeen> FLast = std::vector<LastSeen>(6 * kLastSlots);
  std::vector<std::int32_t> FSameEight;
  std::vector<std::uint32_t> FCount;
  std::vector<std::uint32_t> FGroupStart;
  std::vector<std::uint32_t> FSorted;  // positions grouped by hash, ascending within a group
  std::vector<std::uint32_t> FRank;    // a position's index in FSorted
  std::unique_ptr<match_entry[]> FFound;  // entries by index in FSorted
  std::size_t FFoundSize = 0;
  std::vector<std::uint64_t> FWords;   // the eight bytes at each sorted position
};
