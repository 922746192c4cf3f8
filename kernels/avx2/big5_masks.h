// AVX2: the byte masks of a 64-byte block, from two 32-byte vectors, as the
// decode and the tally classify blocks alike.
#pragma once
#if defined(__x86_64__)
#include <immintrin.h>

#include "kernels/generic/big5_blocks.h"

namespace {

ICV_TARGET(avx2) inline uint64_t mask_of(__m256i low_half, __m256i high_half) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low_half)) |
           (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high_half))} << 32);
}

ICV_TARGET(avx2) inline big5_block_masks masks_of(__m256i a, __m256i b) {
    const __m256i x80 = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i xff = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i x40 = _mm256_set1_epi8(0x40);
    const __m256i zero = _mm256_setzero_si256();
    const uint64_t high = mask_of(a, b);
    // A signed compare: below 40 here includes the high bytes.
    const uint64_t below40 = mask_of(_mm256_cmpgt_epi8(x40, a), _mm256_cmpgt_epi8(x40, b)) & ~high;
    return {high, mask_of(_mm256_cmpeq_epi8(a, x80), _mm256_cmpeq_epi8(b, x80)),
            mask_of(_mm256_cmpeq_epi8(a, xff), _mm256_cmpeq_epi8(b, xff)), below40,
            mask_of(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero))};
}

}  // namespace
#endif
