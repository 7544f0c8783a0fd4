#include "imagefiles/png/DeflateMatches.h"

#include <algorithm>
#include <cstring>

#include "imagefiles/png/DeflateMatchesKernel.h"
#include "platform/ProcessorFeatures.h"

// What zlib's search at position P does (deflate.c, longest_match): it walks
// the earlier positions whose three-byte hash equals P's, most recent first,
// for at most max_chain of them (a quarter once the previous match is good),
// the first at a distance up to MAX_DIST and the others closer than that, never
// position 0. It keeps the first string with the greatest common length with
// P's, and stops at once on one of at least nice_match bytes. Every position
// is in the chains by the time it is passed, so the chain is a function of the
// data alone, and so is the walk's result: it only has to beat the previous
// match's length, which the compressor checks itself.

namespace {

constexpr std::uint64_t PrefixOf(std::uint64_t word, unsigned length) {
  return word >> (64 - 8 * length);
}

// DeflateHash of the first three bytes of a little-endian word.
inline std::uint32_t HashOfWord(std::uint32_t w) {
  return ((w << 10) ^ ((w >> 3) & 0x1FE0) ^ ((w >> 16) & 0xFF)) & (kDeflateHashSize - 1);
}

inline std::size_t SlotOf(std::uint64_t prefix, unsigned length, std::size_t bits) {
  return std::size_t(((prefix + length) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

TDeflateMatchFinder::TDeflateMatchFinder(unsigned maxChain, unsigned niceMatch)
    : FMaxChain(maxChain), FNiceMatch(niceMatch), FCount(kDeflateHashSize + 1) {}

void TDeflateMatchFinder::Find(const std::uint8_t* data, std::uint64_t dataStart, std::uint64_t dataEnd,
                               std::uint64_t first, std::uint64_t end, match_entry* out,
                               TDeflateMatchProgress* progress) {
  // A search stopped part-way, or failed, leaves its last published progress.
  struct Ending {
    TDeflateMatchProgress* progress;
    ~Ending() {
      if (progress) progress->End();
    }
  } ending{progress};
  if (FindEntries(data, dataStart, dataEnd, first, end, out, progress) && progress)
    progress->Publish(std::max(first, end));
}

bool TDeflateMatchFinder::FindEntries(const std::uint8_t* data, std::uint64_t dataStart, std::uint64_t dataEnd,
                                      std::uint64_t first, std::uint64_t end, match_entry* out,
                                      TDeflateMatchProgress* progress) {
  if (end <= first) return true;
  // Every byte the compressor's walk reads at P lies below P + 258; the
  // eight-byte compares read below P + 8.
  const std::uint64_t known = dataEnd > kDeflateLookahead ? std::min(end, dataEnd - kDeflateLookahead) : first;
  const std::uint64_t stop = std::max(first, known);
  if (FSearch == Search::Parse && FWritten) {
    std::memset(FWritten, 0, std::size_t((end - first + 63) / 64) * sizeof(unsigned long long));
    std::memset(FEmpty, 0, std::size_t((end - first + 63) / 64) * sizeof(unsigned long long));
  } else {
    for (std::uint64_t p = stop; p < end; ++p) out[p - first] = kUnknownMatch;
  }

  const std::uint64_t h0 = std::max(dataStart, first > kDeflateWindow ? first - kDeflateWindow : 0);
  const std::size_t n = std::size_t(stop - h0);
  const std::uint8_t* base = data + (h0 - dataStart);
  if (FSearch == Search::Parse) return FollowTheParse(base, h0, n, first, out, progress);
  if (stop == first) return true;

  // Counting sort of the positions by hash; ascending within a hash. The
  // arrays carry kDeflatePad entries in front, so that a vector load that
  // starts before a group's first entry stays inside them. Walking the groups
  // in this order reads both arrays front to back.
  FSorted.resize(n + kDeflatePad);
  FRank.resize(n);
  FWords.resize(n + kDeflatePad);
  std::fill(FCount.begin(), FCount.end(), 0);
  for (std::size_t q = 0; q < n; ++q) ++FCount[DeflateHash(base + q) + 1];
  for (std::size_t h = 1; h <= kDeflateHashSize; ++h) FCount[h] += FCount[h - 1];
  FGroupStart.assign(FCount.begin(), FCount.end());
  std::uint32_t* sorted = FSorted.data() + kDeflatePad;
  std::uint64_t* words = FWords.data() + kDeflatePad;
  for (std::size_t q = 0; q < n; ++q) {
    const std::uint32_t idx = FCount[DeflateHash(base + q)]++;
    sorted[idx] = std::uint32_t(q);
    FRank[q] = idx;
    std::uint64_t w;
    std::memcpy(&w, base + q, 8);
    words[idx] = __builtin_bswap64(w);  // first byte most significant
  }

  DeflateMatchJob job;
  job.data = base;
  job.sorted = sorted;
  job.words = words;
  job.base = h0;
  job.maxChain = FMaxChain;
  job.niceMatch = FNiceMatch;
  const bool vector = DeflateMatchesAvx512Available() && FMaxChain % 32 == 0;
  auto scan = [&](std::int64_t idx, std::int64_t lo) {
    return vector ? ScanDeflateMatchesAvx512(job, idx, lo) : ScanDeflateMatchesPortable(job, idx, lo);
  };
  if (FFoundSize < n) {
    FFound.reset(new match_entry[n]);  // written before it is read
    FFoundSize = n;
  }
  if (FSearch != Search::Walk && FSearch != Search::Scan) {
    std::fill(FLast.begin(), FLast.end(), LastSeen{});
    FSameEight.resize(n);
  }
  for (std::size_t h = 0; h < kDeflateHashSize; ++h) {
    const std::int64_t groupStart = FGroupStart[h], groupEnd = FGroupStart[h + 1];
    // Stream position 0 is never a candidate; it is the oldest of its group.
    const std::int64_t lo = h0 == 0 && groupStart < groupEnd && sorted[groupStart] == 0 ? groupStart + 1 : groupStart;
    for (std::int64_t idx = groupStart; idx < groupEnd; ++idx) {
      const std::uint64_t position = sorted[idx] + h0;
      const bool wanted = position >= first;
      if (FSearch == Search::Walk || FSearch == Search::Scan) {
        if (wanted)
          FFound[idx] = FSearch == Search::Scan ? scan(idx, std::min(lo, idx))
                                                : ScanDeflateMatchesPortable(job, idx, std::min(lo, idx));
        continue;
      }
      const std::uint64_t word = words[idx];
      {
        // The previous string with the same first eight bytes, for the walk
        // among the long ones: none, or not known (-2) when another prefix
        // has taken the slot since.
        const std::uint64_t prefix = word;
        const LastSeen& seen = FLast[5 * kLastSlots + SlotOf(prefix, 8, kLastBits)];
        const std::int64_t j = seen.idx;
        FSameEight[std::size_t(idx)] = j < groupStart || j >= idx ? -1 : seen.prefix == prefix ? std::int32_t(j) : -2;
      }
      if (wanted) {
        match_entry e;
        FFound[idx] = Recall(job, idx, std::min(lo, idx), groupStart, word, e) ? e : scan(idx, std::min(lo, idx));
      }
      Remember(idx, word);
    }
  }
  // Back into stream order. Found in group order, the entries are written one
  // after the other; scattered stores would stall on every cache miss, where
  // scattered loads overlap.
  const std::size_t skip = std::size_t(first - h0);
  for (std::size_t q = skip; q < n; ++q) out[q - skip] = FFound[FRank[q]];
  return true;
}

// Only the positions the compressor asks about, found in stream order by
// following its lazy parse (deflate_slow at these settings) from the window
// before `first` on: on real maps a small share of all positions. The
// compressor's own parse may stand elsewhere where it reaches `first`; lazy
// parses fall into step within a few matches, and a position it asks about
// that is not here it searches itself. So a wrong step here costs time, never
// a byte. The chains are zlib's: every position enters its hash's chain before
// the next one is searched, and stream position 0 never does (zlib's NIL).
//
// The chains are built a stretch ahead of the parse. Each position's link
// holds how far back its chain's next string is and that string's first two
// bytes: with the same hash, those two equal means the first three do, and
// a string shorter than three never changes the walk's result. So a walk
// follows the links alone, and reads the strings only of the candidates that
// share three bytes. Where the parse asks about most positions (noisy bytes:
// short chains of strings that share one or two bytes), the first few links
// of every position in a stretch are followed before the parse reaches them,
// without a branch, so that their loads overlap and no chain's end is
// mispredicted; the parse then walks only the chains that go on further or
// share three bytes somewhere.
bool TDeflateMatchFinder::FollowTheParse(const std::uint8_t* base, std::uint64_t h0, std::size_t n,
                                         std::uint64_t first, match_entry* out, TDeflateMatchProgress* progress) {
  // zlib's MIN_MATCH and TOO_FAR, and level 7's good_match and max_lazy.
  constexpr unsigned kMinMatch = 3, kGoodMatch = 8, kMaxLazy = 32, kTooFar = 4096;
  // How often the progress is published, how far ahead of an overtaking
  // compressor the search goes on, and after how many bytes it judges whether
  // it is worth going on at all.
  constexpr std::size_t kPublish = 4096, kLead = std::size_t(1) << 16;
  // How far ahead of the parse the chains are built: less than the link ring
  // less the window, so that no link a walk reads is written again.
  constexpr std::size_t kAhead = 4096;
  static_assert(kAhead + kDeflateWindow < kDeflateLinkSlots && kStretch <= kAhead);
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const std::size_t skip = std::size_t(first - h0);
  // Entries are written in stream order, the positions not asked about
  // unknown, so that a search that stops early touches no more of them.
  std::size_t filled = skip;
  unsigned long long* const written = FWritten;
  std::uint32_t* const rank = FRankOut;
  unsigned long long* const empty = FEmpty;
  std::size_t count = 0, ranked = 0;  // entries written; words whose rank is set
  auto fillTo = [&](std::size_t q) {
    if (written) return;
    q = std::min(q, n);
    if (q > filled) std::memset(out + (filled - skip), 0xFF, (q - filled) * sizeof(match_entry));
    filled = std::max(filled, q);
  };
  if (progress) progress->Publish(first);
  // Positions' links followed four at a time with SSE2, eight with AVX2's
  // gathers, sixteen with AVX-512's: each paid on noisy bytes.
  const auto followFirstLinks = DeflateMatchesAvx512Available() ? FollowFirstLinksAvx512
                                : DeflateLinksAvx2Available()     ? FollowFirstLinksAvx2
                                                                  : FollowFirstLinksSse2;
  FHead.assign(kDeflateHashSize, kNone);  // kNone, its two bytes 0
  FLinks.resize(kDeflateLinkSlots);
  std::uint64_t* head = FHead.data();
  std::uint32_t* links = FLinks.data();
  // Stream position 0 is in no chain, and has none.
  std::size_t inserted = h0 == 0 ? 1 : 0;
  if (h0 == 0) links[0] = kNoLink;
  // The stretch the parse is in; whether its first links are followed ahead
  // (those of positions stretchStart.. are in FNear), and how many of its
  // positions the parse asked about.
  std::size_t stretchStart = 0, stretchEnd = 0, asked = 0;
  bool measured = false;
  unsigned matchLength = kMinMatch - 1;
  std::size_t matchStart = 0, nextPublish = skip + kPublish;
  std::size_t p = 0;
  while (p < n) {
    if (progress && p >= nextPublish) {
      fillTo(p);
      progress->Publish(h0 + p);
      nextPublish = p + kPublish;
      if (progress->stop.load(std::memory_order_relaxed)) break;
      const std::uint64_t at = progress->compressor.load(std::memory_order_relaxed);
      if (at > h0 + p) {
        // Overtaken: what lies behind the compressor is no longer asked for.
        // Go on ahead of it; the parse falls into step again, and the chains
        // need only the window before the new position.
        const std::size_t to = std::size_t(std::min<std::uint64_t>(at - h0 + kLead, n));
        if (to > kDeflateWindow) inserted = std::max(inserted, to - kDeflateWindow);
        p = to;
        matchLength = kMinMatch - 1;
        stretchEnd = p;
        fillTo(p);
        progress->Publish(h0 + p);
        nextPublish = p + kPublish;
        continue;
      }
    }
    if (p >= stretchEnd) {
      // Followed ahead where the parse asked about a good share of the last
      // stretch's positions; elsewhere (runs, long matches) it skips most.
      measured = asked * kDenseShare >= p - stretchStart;
      asked = 0;
      stretchStart = p;
      stretchEnd = std::min(n, p + kStretch);
      if (inserted < stretchEnd) {
        // A run of one hash (a run of one byte) links each string to the
        // one before it: the head is kept in hand until the hash changes,
        // rather than stored and loaded back for every string.
        const std::size_t to = std::min(n, p + kAhead);
        std::uint32_t word;
        std::memcpy(&word, base + inserted, 4);
        std::uint32_t last = HashOfWord(word);
        links[inserted & (kDeflateLinkSlots - 1)] = LinkTo(inserted, head[last]);
        for (++inserted; inserted < to; ++inserted) {
          const std::uint32_t two = word & 0xFFFF;  // the string before's first bytes
          std::memcpy(&word, base + inserted, 4);
          const std::uint32_t h = HashOfWord(word);
          std::uint32_t link = 1u << 16 | two;
          if (h != last) {
            head[last] = std::uint64_t(two) << 32 | (inserted - 1);
            link = LinkTo(inserted, head[h]);
            last = h;
          } else if (const std::uint32_t b = word & 0xFF; two == b * 0x0101u && (word & 0xFFFFFF) == b * 0x010101u) {
            // Inside a run of one byte every string has that hash and the
            // same link: the whole stretch is linked at once, eight bytes of
            // the run found at a time.
            const std::uint64_t pattern = 0x0101010101010101ull * b;
            std::size_t r = inserted + 3;  // the first byte not known to be b
            for (;;) {
              std::uint64_t w;
              std::memcpy(&w, base + r, 8);
              if (w != pattern) {
                r += unsigned(__builtin_ctzll(w ^ pattern)) >> 3;
                break;
              }
              r += 8;
              if (r >= to + 2) break;
            }
            const std::size_t runEnd = std::min(to, r - 2);  // strings wholly inside the run
            for (std::size_t q = inserted; q < runEnd;) {
              // In stretches that do not wrap around the ring, for the vector unit.
              const std::size_t slot = q & (kDeflateLinkSlots - 1), count = std::min(runEnd - q, kDeflateLinkSlots - slot);
              std::fill(links + slot, links + slot + count, link);
              q += count;
            }
            inserted = runEnd - 1;  // the loop steps past the last one
            word = std::uint32_t(pattern);
            continue;
          }
          links[inserted & (kDeflateLinkSlots - 1)] = link;
        }
        head[last] = std::uint64_t(word & 0xFFFF) << 32 | (inserted - 1);
      }
      if (measured) followFirstLinks(base, links, p, stretchEnd, FNear.data());
    }
    if (measured && matchLength < kMinMatch && p >= skip && FNear[p - stretchStart] > kNearFromTheStart) {
      // No match in hand, and nothing to walk here or at the positions
      // after: the parse passes them as literals, each with the same entry,
      // no match. Written all at once.
      std::size_t end = p + 1;
      while (end < stretchEnd && FNear[end - stretchStart] > kNearFromTheStart) ++end;
      const std::size_t k0 = p - skip, k1 = end - skip;
      if (written) {
        // Marked as such, with no entry: the ranks count entries alone.
        for (std::size_t k = k0; k < k1;) {
          const std::size_t bit = k % 64, m = std::min(64 - bit, k1 - k);
          empty[k / 64] |= (m == 64 ? ~0ull : ((1ull << m) - 1)) << bit;
          k += m;
        }
      } else {
        fillTo(p);
        std::memset(out + k0, 0, (k1 - k0) * sizeof(match_entry));
      }
      filled = end;
      asked += end - p;
      p = end;
      continue;
    }
    const unsigned prevLength = matchLength;
    matchLength = kMinMatch - 1;
    if (prevLength < kMaxLazy) {
      // Asked about. An empty or too distant chain is searched by no walk,
      // and finds nothing: it is stored as no match, so that the compressor
      // need not keep its chains for it either.
      const bool reduced = prevLength >= kGoodMatch;
      match_entry e;
      const std::uint32_t r = measured ? FNear[p - stretchStart] : kNearFromTheStart;
      if (r > kNearFromTheStart) {
        // Nothing to walk (the common case on noisy bytes): chosen without a
        // branch, as empty chains and others come in no order.
        e = DeflateMatchEntry(0, 0, 0, 0);
        e.full_len = std::uint16_t(MATCH_UNKNOWN & -unsigned(reduced & (r == kNearNothingShared)));
      } else if (r == kNearFromTheStart) {
        e = WalkChain(base, std::uint32_t(p), std::uint32_t(p), 1, reduced);
      } else {
        e = WalkChain(base, std::uint32_t(p), r, kDeflateNearLinks + 1, reduced);
      }
      ++asked;
      if (p >= skip) {
        if (written) {
          const std::size_t k = p - skip;
          if (e.full_len == 0 && e.reduced_len == 0) {
            empty[k / 64] |= 1ull << (k % 64);  // no match either way: no entry
          } else {
            for (; ranked <= k / 64; ++ranked) rank[ranked] = std::uint32_t(count);
            written[k / 64] |= 1ull << (k % 64);
            out[count++] = e;
          }
        } else {
          fillTo(p);
          out[p - skip] = e;
        }
        filled = p + 1;
      }
      const unsigned len = reduced ? e.reduced_len : e.full_len;
      matchLength = prevLength;
      if (len > prevLength) {
        matchLength = len;
        matchStart = p - (reduced ? e.reduced_dist : e.full_dist);
      }
      if (matchLength == kMinMatch && p - matchStart > kTooFar) matchLength = kMinMatch - 1;
    }
    if (prevLength >= kMinMatch && matchLength <= prevLength) {
      // The previous match is taken; the parse resumes after it.
      p += prevLength - 1;
      matchLength = kMinMatch - 1;
    } else {
      ++p;  // a literal, or the match waits for the next position's
    }
  }
  if (p < n) return false;
  fillTo(n);
  return true;
}

// The link of position q to the string before it in its chain, as its
// hash's head holds it (`last`: its position, or kNone, and its first two
// bytes above): the distance, or kNoDistance beyond what the walk can reach,
// and those two bytes.
inline std::uint32_t TDeflateMatchFinder::LinkTo(std::size_t q, std::uint64_t last) {
  const std::size_t d = q - std::uint32_t(last);
  return std::uint32_t(std::min<std::size_t>(d, kNoDistance)) << 16 | std::uint32_t(last >> 32);
}

// No step branches: a step past the chain's end counts nothing.
void FollowFirstLinksPortable(const std::uint8_t* base, const std::uint32_t* links, std::size_t from,
                              std::size_t to, std::uint32_t* near) {
  for (std::size_t q = from; q < to; ++q) {
    std::uint16_t two;
    std::memcpy(&two, base + q, 2);
    // How far back the walk's candidate is: it only grows along the chain, so
    // the walk reaches a candidate exactly when it is near enough itself. The
    // first may be MAX_DIST away, the others less.
    std::uint32_t link = links[q & (kDeflateLinkSlots - 1)];
    std::uint32_t dist = link >> 16;
    const bool any = dist <= kDeflateMaxDist;
    bool shared = any & (std::uint16_t(link) == two);
#pragma GCC unroll 8
    for (unsigned k = 2; k <= kDeflateNearLinks; ++k) {
      link = links[(q - dist) & (kDeflateLinkSlots - 1)];
      dist += link >> 16;
      shared |= (dist < kDeflateMaxDist) & (std::uint16_t(link) == two);
    }
    // The walk goes on from the last candidate looked at when the next one is
    // near enough.
    const std::uint32_t last = std::uint32_t(q - dist);
    dist += links[last & (kDeflateLinkSlots - 1)] >> 16;
    std::uint32_t found = kNearEmptyChain - std::uint32_t(any);  // or kNearNothingShared
    found = dist < kDeflateMaxDist ? last : found;
    near[q - from] = shared ? kNearFromTheStart : found;
  }
}

// zlib's walk (longest_match) at p: the first longest string among at most
// max_chain candidates (a quarter of them when reduced), the first at most
// MAX_DIST away and the others closer, stopping at once on one of nice_match
// bytes. A candidate is only measured when it can beat the best so far and
// reach MIN_MATCH: its first three bytes, its first eight and the eight up to
// the best length must be the current string's. Only the asked-for chain's
// result is known: when reduced, the full one is left unknown (unless the
// chain is empty). The walk may start further down the chain: from the
// count'th candidate, the one linked from position `from`, when none before
// shares three bytes.
match_entry TDeflateMatchFinder::WalkChain(const std::uint8_t* base, std::uint32_t p, std::uint32_t from,
                                           unsigned count, bool reduced) const {
  const unsigned reducedChain = FMaxChain >> 2, chain = reduced ? reducedChain : FMaxChain;
  const std::uint8_t* current = base + p;
  std::uint64_t head8;
  std::memcpy(&head8, current, 8);
  const std::uint16_t two = std::uint16_t(head8);
  unsigned bestLen = 0, reducedLen = 0;
  std::uint32_t bestAt = p, reducedAt = p;
  bool reducedTaken = false;
  std::uint32_t link = FLinks[from & (kDeflateLinkSlots - 1)];
  std::uint32_t c = from - (link >> 16);
  if (count == 1 && p - c > kDeflateMaxDist) return DeflateMatchEntry(0, 0, 0, 0);
  for (;; ++count) {
    if (std::uint16_t(link) == two) {
      const std::uint8_t* string = base + c;
      std::uint64_t u;
      std::memcpy(&u, string, 8);
      unsigned len = 0;
      if (u != head8) {
        len = unsigned(__builtin_ctzll(u ^ head8)) >> 3;
      } else {
        std::uint64_t a = 0, b = 0;
        if (bestLen > 8) {
          std::memcpy(&a, string + bestLen - 7, 8);
          std::memcpy(&b, current + bestLen - 7, 8);
        }
        if (a == b) len = DeflateCommonLength(string, current, 8);
      }
      if (len > bestLen) {
        bestLen = len;
        bestAt = c;
        if (len >= FNiceMatch) break;
      }
    }
    if (count == reducedChain) {
      reducedLen = bestLen;
      reducedAt = bestAt;
      reducedTaken = true;
    }
    if (count == chain) break;
    link = FLinks[c & (kDeflateLinkSlots - 1)];
    c -= link >> 16;
    if (p - c >= kDeflateMaxDist) break;
  }
  if (!reducedTaken) {
    reducedLen = bestLen;
    reducedAt = bestAt;
  }
  match_entry e = DeflateMatchEntry(bestLen, p - bestAt, reducedLen, p - reducedAt);
  if (reduced) e.full_len = MATCH_UNKNOWN;
  return e;
}

// The most recent string of each prefix length, for the prefixes of three
// to eight bytes, in tables of kLastSlots slots per length. Strings with a
// common prefix share a hash group, so a slot is only believed for the group
// being walked: one written by an earlier group holds an older index.

void TDeflateMatchFinder::Remember(std::int64_t idx, std::uint64_t word) {
  for (unsigned t = 3; t <= 8; ++t) {
    const std::uint64_t prefix = PrefixOf(word, t);
    FLast[(t - 3) * kLastSlots + SlotOf(prefix, t, kLastBits)] = LastSeen{prefix, std::uint32_t(idx)};
  }
}

// The walk's result from the tables alone: the longest prefix whose most
// recent string the walk reaches is the longest common length, and that string
// is the first the walk meets with it. Strings of eight bytes or more are
// measured along the chain of those sharing their first eight. False where
// the tables cannot tell: a slot taken over by another prefix within reach.
bool TDeflateMatchFinder::Recall(const DeflateMatchJob& job, std::int64_t idx, std::int64_t lo,
                                 std::int64_t groupStart, std::uint64_t word, match_entry& e) const {
  const std::int64_t fullLimit = std::max(lo, idx - std::int64_t(FMaxChain));
  const std::int64_t reducedLimit = std::max(lo, idx - std::int64_t(FMaxChain >> 2));
  const std::uint32_t rel = job.sorted[idx];
  // Whether the walk reaches index j at all, with the given chain limit.
  auto reaches = [&](std::int64_t j, std::int64_t limit) {
    if (j < limit) return false;
    const std::uint32_t d = rel - job.sorted[j];
    return d < kDeflateMaxDist || (d == kDeflateMaxDist && j == idx - 1);
  };
  // Every prefix length at once, so that the loads overlap: a length is
  // reached when its most recent string is (a longer prefix's string is never
  // more recent, so the reached lengths run from 3 up), and known when its slot
  // holds that prefix. Below the first length not reached, every slot must be
  // known; otherwise another prefix took a slot within reach and the tables
  // cannot tell.
  std::int64_t at[9];
  unsigned reached = 0, known = 0, reachedReduced = 0;
  for (unsigned t = 3; t <= 8; ++t) {
    const std::uint64_t prefix = PrefixOf(word, t);
    const LastSeen& seen = FLast[(t - 3) * kLastSlots + SlotOf(prefix, t, kLastBits)];
    const std::int64_t j = seen.idx;
    const bool inGroup = j >= groupStart && j < idx;
    const std::uint32_t d = rel - job.sorted[inGroup ? j : idx];
    const bool near = d < kDeflateMaxDist || (d == kDeflateMaxDist && j == idx - 1);
    at[t] = j;
    reached |= unsigned(inGroup && near && j >= fullLimit) << t;
    reachedReduced |= unsigned(inGroup && near && j >= reducedLimit) << t;
    known |= unsigned(seen.prefix == prefix) << t;
  }
  // The lengths 3.. below the first one not reached.
  const unsigned fullRun = unsigned(__builtin_ctz(~reached & ~7u));  // 3..9
  const unsigned fullMask = ((1u << fullRun) - 1) & ~7u;
  if ((known & fullMask) != fullMask) return false;
  unsigned fullLen = fullRun - 1, reducedLen = unsigned(__builtin_ctz(~(reachedReduced & fullMask) & ~7u)) - 1;
  std::int64_t fullIdx = fullLen >= 3 ? at[fullLen] : idx, reducedIdx = reducedLen >= 3 ? at[reducedLen] : idx;
  if (fullLen == 8) {
    // Eight bytes or more: the walk among the strings that share the first
    // eight, most recent first, measuring each in full.
    const std::uint8_t* current = job.data + rel;
    const bool reducedToo = reaches(fullIdx, reducedLimit);
    std::int64_t j = fullIdx;
    fullLen = 0;
    while (j >= 0 && reaches(j, fullLimit)) {
      const std::uint8_t* candidate = job.data + job.sorted[j];
      bool longer = true;
      if (fullLen > 8) {
        // Longer than the best needs the eight bytes up to its length.
        std::uint64_t u, v;
        std::memcpy(&u, candidate + fullLen - 7, 8);
        std::memcpy(&v, current + fullLen - 7, 8);
        longer = u == v;
      }
      if (longer) {
        const unsigned len = DeflateCommonLength(candidate, current, 8);
        if (len > fullLen) {
          fullLen = len, fullIdx = j;
          if (reducedToo && reaches(j, reducedLimit)) reducedLen = len, reducedIdx = j;
          if (len >= FNiceMatch) break;
        }
      }
      j = FSameEight[std::size_t(j)];
      if (j == -2) return false;
    }
  }
  e = DeflateMatchEntry(fullLen, rel - job.sorted[fullIdx], reducedLen, rel - job.sorted[reducedIdx]);
  return true;
}

bool DeflateLinksAvx2Available() {
  return ProcessorFeatures().avx2;
}

bool DeflateMatchesAvx512Available() {
  const TProcessorFeatures& f = ProcessorFeatures();
  return f.avx512f && f.avx512cd && f.avx512vl;
}

match_entry ScanDeflateMatchesPortable(const DeflateMatchJob& job, std::int64_t i, std::int64_t lo) {
  const std::int64_t maxChain = job.maxChain, reducedChain = maxChain >> 2;
  const std::uint32_t rel = job.sorted[i];
  const std::int64_t limit = std::max(lo, i - maxChain);
  unsigned bestLen = 0, reducedLen = 0;
  std::int64_t bestIdx = i, reducedIdx = i;
  bool reducedTaken = false;
  for (std::int64_t j = i - 1; j >= limit; --j) {
    const std::uint32_t c = job.sorted[j];
    const std::uint32_t d = rel - c;
    if (d > kDeflateMaxDist || (d == kDeflateMaxDist && j != i - 1)) break;
    const unsigned len = DeflateCommonLength(job.data + c, job.data + rel, 0);
    if (len > bestLen) {
      bestLen = len;
      bestIdx = j;
      if (len >= job.niceMatch) break;
    }
    if (i - j == reducedChain) {
      reducedLen = bestLen;
      reducedIdx = bestIdx;
      reducedTaken = true;
    }
  }
  if (!reducedTaken) {
    reducedLen = bestLen;
    reducedIdx = bestIdx;
  }
  return DeflateMatchEntry(bestLen, rel - job.sorted[bestIdx], reducedLen, rel - job.sorted[reducedIdx]);
}
