// The finder's inner search, eight candidate strings at a time. Compiled for
// AVX-512 (F, CD, VL); only called where the processor has it. It holds no
// library templates or inline library code, so that none of its instructions
// can end up in code that runs elsewhere.
//
// The words hold each string's first eight bytes most significant first, so
// that the leading zeros of two words' difference count their common bytes.
// A candidate is kept as one key, that count above its index: the greatest key
// is the longest string and, among equal lengths, the most recent one, the one
// the walk keeps. Strings that share all eight bytes are measured one by one
// in a second walk, which only they can win.
#include <immintrin.h>

#include "imagefiles/png/DeflateMatchesKernel.h"

namespace {

struct Walk {
  std::int64_t i, limit;
  std::uint32_t rel;
  bool allNear;
};

// The candidates of group g (indexes top - 8 .. top - 1) that the walk reaches.
// last: the walk ends with this group.
inline __mmask8 Reached(const DeflateMatchJob& job, const Walk& walk, std::int64_t g, bool& last) {
  const std::int64_t top = walk.i - 8 * g;
  const std::int64_t low = top - 8;
  __mmask8 valid = low >= walk.limit ? __mmask8(0xFF) : __mmask8(0xFF << (walk.limit - low));
  last = low <= walk.limit;
  if (!walk.allNear && walk.rel - job.sorted[low > walk.limit ? low : walk.limit] >= kDeflateMaxDist) {
    // Some candidates lie too far; they are the oldest ones. The most recent
    // one may sit exactly at the limit.
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(job.sorted + low));
    const __m256i d = _mm256_sub_epi32(_mm256_set1_epi32(int(walk.rel)), c);
    __mmask8 near = _mm256_cmplt_epu32_mask(d, _mm256_set1_epi32(int(kDeflateMaxDist)));
    if (g == 0) near |= __mmask8(_mm256_cmpeq_epu32_mask(d, _mm256_set1_epi32(int(kDeflateMaxDist))) & 0x80);
    valid &= near;
    last = true;
  }
  return valid;
}

// The walk among the strings that share eight bytes or more with the current
// one: the first longest, or the first of nice_match bytes, where the walk
// stops. Also the same for the quartered chain.
inline void WalkLong(const DeflateMatchJob& job, const Walk& walk, std::int64_t reducedGroups, unsigned& bestLen,
                     std::int64_t& bestIdx, unsigned& reducedLen, std::int64_t& reducedIdx) {
  const __m512i w = _mm512_set1_epi64(std::int64_t(job.words[walk.i]));
  const std::uint8_t* current = job.data + walk.rel;
  bestLen = 0;
  bestIdx = walk.i;
  bool reducedTaken = false;
  for (std::int64_t g = 0; walk.i - 8 * g > walk.limit; ++g) {
    bool last;
    const __mmask8 valid = Reached(job, walk, g, last);
    const std::int64_t low = walk.i - 8 * g - 8;
    const __m512i x = _mm512_xor_si512(_mm512_loadu_si512(job.words + low), w);
    const __mmask8 same = _mm512_mask_testn_epi64_mask(valid, x, x);
    for (int lane = 7; lane >= 0 && same; --lane) {
      if (!((same >> lane) & 1)) continue;
      const std::uint8_t* candidate = job.data + job.sorted[low + lane];
      if (bestLen > 8) {
        // Longer than the best needs the eight bytes up to its length.
        std::uint64_t u, v;
        __builtin_memcpy(&u, candidate + bestLen - 7, 8);
        __builtin_memcpy(&v, current + bestLen - 7, 8);
        if (u != v) continue;
      }
      const unsigned len = DeflateCommonLength(candidate, current, 8);
      if (len > bestLen) {
        bestLen = len;
        bestIdx = low + lane;
        if (len >= job.niceMatch) {
          last = true;
          break;
        }
      }
    }
    if (g + 1 == reducedGroups) {
      reducedLen = bestLen;
      reducedIdx = bestIdx;
      reducedTaken = true;
    }
    if (last) break;
  }
  if (!reducedTaken) {
    reducedLen = bestLen;
    reducedIdx = bestIdx;
  }
}

}  // namespace

match_entry ScanDeflateMatchesAvx512(const DeflateMatchJob& job, std::int64_t i, std::int64_t lo) {
  const std::int64_t maxChain = job.maxChain;
  // The quartered chain ends on a group boundary.
  const std::int64_t reducedGroups = (maxChain >> 2) / 8;
  const __m512i lanes = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i lengthBits = _mm512_set1_epi64(std::int64_t(0xFull << 32));
  const std::uint32_t rel = job.sorted[i];
  Walk walk;
  walk.i = i;
  walk.rel = rel;
  walk.limit = lo > i - maxChain ? lo : i - maxChain;
  // Whether every candidate in the chain is near enough; usually so.
  walk.allNear = walk.limit >= i || rel - job.sorted[walk.limit] < kDeflateMaxDist;

  const __m512i w = _mm512_set1_epi64(std::int64_t(job.words[i]));
  __m512i index = _mm512_add_epi64(_mm512_set1_epi64(i - 8), lanes);
  __m512i best = _mm512_setzero_si512();
  __m512i reducedBest = best;
  bool reducedTaken = false;
  for (std::int64_t g = 0; i - 8 * g > walk.limit; ++g) {
    bool last;
    const __mmask8 valid = Reached(job, walk, g, last);
    const __m512i x = _mm512_xor_si512(_mm512_loadu_si512(job.words + (i - 8 * g - 8)), w);
    // (leading zeros / 8) << 32: the common bytes, 8 for all of them.
    const __m512i common = _mm512_and_si512(_mm512_slli_epi64(_mm512_lzcnt_epi64(x), 29), lengthBits);
    best = _mm512_mask_max_epu64(best, valid, best, _mm512_or_si512(common, index));
    index = _mm512_sub_epi64(index, _mm512_set1_epi64(8));
    if (g + 1 == reducedGroups) {
      reducedBest = best;
      reducedTaken = true;
    }
    if (last) break;
  }
  if (!reducedTaken) reducedBest = best;

  const std::uint64_t full = _mm512_reduce_max_epu64(best);
  const std::uint64_t reduced = _mm512_reduce_max_epu64(reducedBest);
  unsigned fullLen = unsigned(full >> 32), reducedLen = unsigned(reduced >> 32);
  std::int64_t fullIdx = std::int64_t(full & 0xFFFFFFFFu), reducedIdx = std::int64_t(reduced & 0xFFFFFFFFu);
  if (fullLen == 8) {
    unsigned longReducedLen;
    std::int64_t longReducedIdx;
    WalkLong(job, walk, reducedGroups, fullLen, fullIdx, longReducedLen, longReducedIdx);
    if (reducedLen == 8) {
      reducedLen = longReducedLen;
      reducedIdx = longReducedIdx;
    }
  }
  return DeflateMatchEntry(fullLen, rel - job.sorted[fullIdx], reducedLen, rel - job.sorted[reducedIdx]);
}
