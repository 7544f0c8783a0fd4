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
  std::size_t q = from;
  for (; q + 4 <= to; q += 4) {
    const __m128i at = _mm_add_epi32(_mm_set1_epi32(int(q)), lanes);
    // Each position's first two bytes, the low one first.
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + q));
    const __m128i two = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 1)), _mm_setzero_si128());
    const std::size_t slot = q & (kDeflateLinkSlots - 1);
    __m128i link = slot + 4 <= kDeflateLinkSlots ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(links + slot))
                                                 : LinksAt(links, _mm_and_si128(at, low));
    // How far back each walk's candidate is; it only grows along the chain.
    // The first may be MAX_DIST away, the others less.
    __m128i dist = _mm_srli_epi32(link, 16);
    const __m128i any = _mm_cmpgt_epi32(_mm_add_epi32(maxDist, _mm_set1_epi32(1)), dist);
    __m128i shared = _mm_and_si128(any, _mm_cmpeq_epi32(_mm_and_si128(link, low), two));
    for (unsigned k = 2; k <= kDeflateNearLinks; ++k) {
      link = LinksAt(links, _mm_and_si128(_mm_sub_epi32(at, dist), low));
      dist = _mm_add_epi32(dist, _mm_srli_epi32(link, 16));
      const __m128i same = _mm_cmpeq_epi32(_mm_and_si128(link, low), two);
      shared = _mm_or_si128(shared, _mm_and_si128(_mm_cmpgt_epi32(maxDist, dist), same));
    }
    const __m128i last = _mm_sub_epi32(at, dist);
    const __m128i next = LinksAt(links, _mm_and_si128(last, low));
    const __m128i goesOn = _mm_cmpgt_epi32(maxDist, _mm_add_epi32(dist, _mm_srli_epi32(next, 16)));
    // An empty chain's code less one where it has a candidate.
    __m128i found = _mm_add_epi32(_mm_set1_epi32(int(kNearEmptyChain)), any);
    found = _mm_or_si128(_mm_and_si128(goesOn, last), _mm_andnot_si128(goesOn, found));
    found = _mm_or_si128(_mm_and_si128(shared, _mm_set1_epi32(int(kNearFromTheStart))), _mm_andnot_si128(shared, found));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(near + (q - from)), found);
  }
  FollowFirstLinksPortable(base, links, q, to, near + (q - from));
}

#else

void FollowFirstLinksSse2(const std::uint8_t* base, const std::uint32_t* links, std::size_t from, std::size_t to,
                          std::uint32_t* near) {
  FollowFirstLinksPortable(base, links, from, to, near);
}

#endif
