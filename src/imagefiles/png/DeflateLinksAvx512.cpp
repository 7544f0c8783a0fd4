// The parse-led match search's links followed ahead, sixteen positions at a
// time: each step gathers the next links of all sixteen. Compiled for
// AVX-512 (F); only called where the processor has it. It holds no library
// templates or inline library code, so that none of its instructions can end
// up in code that runs elsewhere. Gives what FollowFirstLinksPortable gives.
#include <immintrin.h>

#include "imagefiles/png/DeflateMatchesKernel.h"

void FollowFirstLinksAvx512(const std::uint8_t* base, const std::uint32_t* links, std::size_t from,
                            std::size_t to, std::uint32_t* near) {
  const __m512i ring = _mm512_set1_epi32(int(kDeflateLinkSlots - 1));
  const __m512i low = _mm512_set1_epi32(0xFFFF);
  const __m512i maxDist = _mm512_set1_epi32(int(kDeflateMaxDist));
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  std::size_t q = from;
  for (; q + 16 <= to; q += 16) {
    const __m512i at = _mm512_add_epi32(_mm512_set1_epi32(int(q)), lanes);
    // Each position's first two bytes, the low one first.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + q));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + q + 1));
    const __m512i two =
        _mm512_or_si512(_mm512_cvtepu8_epi32(bytes), _mm512_slli_epi32(_mm512_cvtepu8_epi32(after), 8));
    const std::size_t slot = q & (kDeflateLinkSlots - 1);
    __m512i link = slot + 16 <= kDeflateLinkSlots ? _mm512_loadu_si512(links + slot)
                                                  : _mm512_i32gather_epi32(_mm512_and_si512(at, ring), links, 4);
    // How far back each walk's candidate is; it only grows along the chain.
    // The first may be MAX_DIST away, the others less.
    __m512i dist = _mm512_srli_epi32(link, 16);
    const __mmask16 any = _mm512_cmple_epu32_mask(dist, maxDist);
    __mmask16 shared = _mm512_mask_cmpeq_epi32_mask(any, _mm512_and_si512(link, low), two);
    for (unsigned k = 2; k <= kDeflateNearLinks; ++k) {
      link = _mm512_i32gather_epi32(_mm512_and_si512(_mm512_sub_epi32(at, dist), ring), links, 4);
      dist = _mm512_add_epi32(dist, _mm512_srli_epi32(link, 16));
      shared |= _mm512_mask_cmpeq_epi32_mask(_mm512_cmplt_epu32_mask(dist, maxDist), _mm512_and_si512(link, low), two);
    }
    const __m512i last = _mm512_sub_epi32(at, dist);
    const __m512i next = _mm512_i32gather_epi32(_mm512_and_si512(last, ring), links, 4);
    const __mmask16 goesOn = _mm512_cmplt_epu32_mask(_mm512_add_epi32(dist, _mm512_srli_epi32(next, 16)), maxDist);
    __m512i found = _mm512_mask_blend_epi32(any, _mm512_set1_epi32(int(kNearEmptyChain)),
                                            _mm512_set1_epi32(int(kNearNothingShared)));
    found = _mm512_mask_blend_epi32(goesOn, found, last);
    found = _mm512_mask_blend_epi32(shared, found, _mm512_set1_epi32(int(kNearFromTheStart)));
    _mm512_storeu_si512(near + (q - from), found);
  }
  FollowFirstLinksAvx2(base, links, q, to, near + (q - from));
}
