// The parse-led match search's links followed ahead, eight positions at a
// time: each step gathers the next links of all eight. Compiled for AVX2; only
// called where the processor has it. It holds no library templates or inline
// library code, so that none of its instructions can end up in code that runs
// elsewhere. Gives what FollowFirstLinksPortable gives.
#include <immintrin.h>

#include "imagefiles/png/DeflateMatchesKernel.h"

void FollowFirstLinksAvx2(const std::uint8_t* base, const std::uint32_t* links, std::size_t from, std::size_t to,
                          std::uint32_t* near) {
  const int* const slots = reinterpret_cast<const int*>(links);
  const __m256i ring = _mm256_set1_epi32(int(kDeflateLinkSlots - 1));
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i maxDist = _mm256_set1_epi32(int(kDeflateMaxDist));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  std::size_t q = from;
  for (; q + 8 <= to; q += 8) {
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int(q)), lanes);
    // Each position's first two bytes, the low one first.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + q));
    const __m256i two = _mm256_cvtepu16_epi32(_mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 1)));
    const std::size_t slot = q & (kDeflateLinkSlots - 1);
    __m256i link = slot + 8 <= kDeflateLinkSlots
                       ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(links + slot))
                       : _mm256_i32gather_epi32(slots, _mm256_and_si256(at, ring), 4);
    // How far back each walk's candidate is; it only grows along the chain.
    // The first may be MAX_DIST away, the others less.
    __m256i dist = _mm256_srli_epi32(link, 16);
    const __m256i any = _mm256_cmpgt_epi32(_mm256_add_epi32(maxDist, _mm256_set1_epi32(1)), dist);
    __m256i shared = _mm256_and_si256(any, _mm256_cmpeq_epi32(_mm256_and_si256(link, low), two));
    for (unsigned k = 2; k <= kDeflateNearLinks; ++k) {
      link = _mm256_i32gather_epi32(slots, _mm256_and_si256(_mm256_sub_epi32(at, dist), ring), 4);
      dist = _mm256_add_epi32(dist, _mm256_srli_epi32(link, 16));
      const __m256i same = _mm256_cmpeq_epi32(_mm256_and_si256(link, low), two);
      shared = _mm256_or_si256(shared, _mm256_and_si256(_mm256_cmpgt_epi32(maxDist, dist), same));
    }
    const __m256i last = _mm256_sub_epi32(at, dist);
    const __m256i next = _mm256_i32gather_epi32(slots, _mm256_and_si256(last, ring), 4);
    const __m256i goesOn = _mm256_cmpgt_epi32(maxDist, _mm256_add_epi32(dist, _mm256_srli_epi32(next, 16)));
    // An empty chain's code less one where it has a candidate.
    __m256i found = _mm256_add_epi32(_mm256_set1_epi32(int(kNearEmptyChain)), any);
    found = _mm256_blendv_epi8(found, last, goesOn);
    found = _mm256_blendv_epi8(found, _mm256_set1_epi32(int(kNearFromTheStart)), shared);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(near + (q - from)), found);
  }
  FollowFirstLinksPortable(base, links, q, to, near + (q - from));
}
