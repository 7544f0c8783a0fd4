// The parse-led match search's links followed ahead, four positions at a time,
// with x86-64's own SSE2: each step loads the next links of all four, one by
// one (SSE2 has no gather), and works on them together. Gives what
// FollowFirstLinksPortable gives.
#include "imagefiles/png/DeflateMatchesKernel.h"

#ifdef __SSE2__
#include <emmintrin.h>

namespace {

// The links at four ring slots, each below 2^16: the low half of each lane.
inline __m128i LinksAt(const std::uint32_t* links, __m128i slots) {
  return _mm_setr_epi32(int(links[_mm_extract_epi16(slots, 0)]), int(links[_mm_extract_epi16(slots, 2)]),
                        int(links[_mm_extract_epi16(slots, 4)]), int(links[_mm_extract_epi16(slots, 6)]));
}

}  // namespace

void FollowFirstLinksSse2(const std::uint8_t* base, const std::uint32_t* links, std::size_t from, std::size_t to,
                          std::uint32_t* near) {
  static_assert(kDeflateLinkSlots == 0x10000, "a slot is the low half of a lane");
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i maxDist = _mm_set1_epi32(int(kDeflateMaxDist));
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  // A step at a time for every position of a chunk, rather than every step
  // for four positions: the loads of one step then wait on none of the others.
  constexpr std::size_t kChunk = 64;
  __m128i twos[kChunk], dists[kChunk], shareds[kChunk], anys[kChunk];
  std::size_t q = from;
  while (q + 4 <= to) {
    const std::size_t groups = (to - q) / 4 < kChunk ? (to - q) / 4 : kChunk;
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t at = q + 4 * g;
      // Each position's first two bytes, the low one first.
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + at));
      const __m128i two = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 1)), _mm_setzero_si128());
      const std::size_t slot = at & (kDeflateLinkSlots - 1);
      const __m128i link = slot + 4 <= kDeflateLinkSlots
                               ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(links + slot))
                               : LinksAt(links, _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(int(at)), lanes), low));
      // How far back each walk's candidate is; it only grows along the chain.
      // The first may be MAX_DIST away, the others less.
      const __m128i dist = _mm_srli_epi32(link, 16);
      const __m128i any = _mm_cmpgt_epi32(_mm_add_epi32(maxDist, _mm_set1_epi32(1)), dist);
      twos[g] = two;
      dists[g] = dist;
      anys[g] = any;
      shareds[g] = _mm_and_si128(any, _mm_cmpeq_epi32(_mm_and_si128(link, low), two));
    }
    for (unsigned k = 2; k <= kDeflateNearLinks; ++k) {
      for (std::size_t g = 0; g < groups; ++g) {
        const __m128i at = _mm_add_epi32(_mm_set1_epi32(int(q + 4 * g)), lanes);
        const __m128i link = LinksAt(links, _mm_and_si128(_mm_sub_epi32(at, dists[g]), low));
        const __m128i dist = _mm_add_epi32(dists[g], _mm_srli_epi32(link, 16));
        const __m128i same = _mm_cmpeq_epi32(_mm_and_si128(link, low), twos[g]);
        shareds[g] = _mm_or_si128(shareds[g], _mm_and_si128(_mm_cmpgt_epi32(maxDist, dist), same));
        dists[g] = dist;
      }
    }
    for (std::size_t g = 0; g < groups; ++g) {
      const __m128i at = _mm_add_epi32(_mm_set1_epi32(int(q + 4 * g)), lanes);
      const __m128i last = _mm_sub_epi32(at, dists[g]);
      const __m128i next = LinksAt(links, _mm_and_si128(last, low));
      const __m128i goesOn = _mm_cmpgt_epi32(maxDist, _mm_add_epi32(dists[g], _mm_srli_epi32(next, 16)));
      // An empty chain's code less one where it has a candidate.
      __m128i found = _mm_add_epi32(_mm_set1_epi32(int(kNearEmptyChain)), anys[g]);
      found = _mm_or_si128(_mm_and_si128(goesOn, last), _mm_andnot_si128(goesOn, found));
      found = _mm_or_si128(_mm_and_si128(shareds[g], _mm_set1_epi32(int(kNearFromTheStart))),
                           _mm_andnot_si128(shareds[g], found));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(near + (q + 4 * g - from)), found);
    }
    q += 4 * groups;
  }
  FollowFirstLinksPortable(base, links, q, to, near + (q - from));
}

#else

void FollowFirstLinksSse2(const std::uint8_t* base, const std::uint32_t* links, std::size_t from, std::size_t to,
                          std::uint32_t* near) {
  FollowFirstLinksPortable(base, links, from, to, near);
}

#endif
