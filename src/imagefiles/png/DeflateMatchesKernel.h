#pragma once
// The inner search of TDeflateMatchFinder, in a portable and an AVX-512 form
// that give the same entries.
#include <cstdint>

#include "zlib/quorvel/match_table.h"

// zlib's settings at windowBits 15, memLevel 8.
constexpr std::uint64_t kDeflateWindow = 32768;
constexpr std::uint32_t kDeflateMaxDist = 32768 - 262;  // MAX_DIST: the window less MIN_LOOKAHEAD
constexpr unsigned kDeflateMaxMatch = 258;
constexpr std::uint64_t kDeflateLookahead = kDeflateMaxMatch + 8;  // and the compare's width
constexpr std::size_t kDeflateHashSize = 1u << 15;
constexpr std::size_t kDeflatePad = 8;
constexpr match_entry kUnknownMatch = {MATCH_UNKNOWN, MATCH_UNKNOWN, 0, 0};

// zlib's rolling hash of three bytes with hash_bits 15 (hash_shift 5).
inline std::uint32_t DeflateHash(const std::uint8_t* p) {
  return ((std::uint32_t(p[0]) << 10) ^ (std::uint32_t(p[1]) << 5) ^ p[2]) & (kDeflateHashSize - 1);
}

// The common length of the strings at a and b from offset `from` on, at most
// MAX_MATCH. Reads eight bytes at a time, up to b + MAX_MATCH + 6. Internal to
// each unit that uses it, so that the vector unit's copy stays its own.
static inline unsigned DeflateCommonLength(const std::uint8_t* a, const std::uint8_t* b, unsigned from) {
  for (unsigned n = from; n < kDeflateMaxMatch; n += 8) {
    std::uint64_t u, v;
    __builtin_memcpy(&u, a + n, 8);
    __builtin_memcpy(&v, b + n, 8);
    if (u != v) {
      const unsigned len = n + (unsigned(__builtin_ctzll(u ^ v)) >> 3);
      return len < kDeflateMaxMatch ? len : kDeflateMaxMatch;
    }
  }
  return kDeflateMaxMatch;
}

struct DeflateMatchJob {
  const std::uint8_t* data;     // the byte at offset 0
  const std::uint32_t* sorted;  // offsets from data, grouped by hash, ascending within a group;
                                // kDeflatePad entries before [0] are readable
  const std::uint64_t* words;   // the eight bytes at each sorted offset, the first most significant
  std::uint64_t base;           // stream position of offset 0
  unsigned maxChain, niceMatch;
};

// The walk of the string at sorted index i over the candidates from index lo
// (its group's first, less stream position 0) up to i - 1.
match_entry ScanDeflateMatchesPortable(const DeflateMatchJob& job, std::int64_t i, std::int64_t lo);
match_entry ScanDeflateMatchesAvx512(const DeflateMatchJob& job, std::int64_t i, std::int64_t lo);
bool DeflateMatchesAvx512Available();

// Lengths below MIN_MATCH never beat the previous match (at least
// MIN_MATCH - 1 long): every search stores them as 0.
inline match_entry DeflateMatchEntry(unsigned fullLen, std::uint32_t fullDist, unsigned reducedLen,
                                     std::uint32_t reducedDist) {
  match_entry e;
  e.full_len = (unsigned short)(fullLen >= 3 ? fullLen : 0);
  e.full_dist = (unsigned short)(fullLen >= 3 ? fullDist : 0);
  e.reduced_len = (unsigned short)(reducedLen >= 3 ? reducedLen : 0);
  e.reduced_dist = (unsigned short)(reducedLen >= 3 ? reducedDist : 0);
  return e;
}

// The parse-led search's hash chains: each position's link to the previous
// string of its hash, its distance (high half; 0xFFFF where beyond every walk)
// and that string's first two bytes (low half), in a ring of positions.
constexpr std::size_t kDeflateLinkSlots = std::size_t(1) << 16;
// The first kDeflateNearLinks steps of the walk at each position from..to-1
// (fewer than 2^32 - 3), whose links are built, written to near[0 ..
// to-from): the chain is empty, or ends within them with no string that
// shares three bytes with the position's own, or one does and the walk must
// start from the first candidate, or else the candidate the walk goes on
// from (the kDeflateNearLinks'th).
constexpr unsigned kDeflateNearLinks = 4;
constexpr std::uint32_t kNearEmptyChain = 0xFFFFFFFFu, kNearNothingShared = 0xFFFFFFFEu,
                        kNearFromTheStart = 0xFFFFFFFDu;
void FollowFirstLinksPortable(const std::uint8_t* base, const std::uint32_t* links, std::size_t from,
                              std::size_t to, std::uint32_t* near);
void FollowFirstLinksSse2(const std::uint8_t* base, const std::uint32_t* links, std::size_t from, std::size_t to,
                          std::uint32_t* near);
void FollowFirstLinksAvx2(const std::uint8_t* base, const std::uint32_t* links, std::size_t from, std::size_t to,
                          std::uint32_t* near);
void FollowFirstLinksAvx512(const std::uint8_t* base, const std::uint32_t* links, std::size_t from,
                            std::size_t to, std::uint32_t* near);
bool DeflateLinksAvx2Available();
