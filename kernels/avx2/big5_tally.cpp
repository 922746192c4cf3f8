// AVX2: a block of 64 bytes classified from the byte masks of two 32-byte
// vectors.
#if defined(__x86_64__)
#include <immintrin.h>

#include "kernels/generic/big5_tally_blocks.h"

namespace {

ICV_TARGET(avx2) inline uint64_t mask_of(__m256i low_half, __m256i high_half) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low_half)) |
           (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high_half))} << 32);
}

struct masks_of {
    ICV_TARGET(avx2) big5_block_masks operator()(const unsigned char* block) const {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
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
};

}  // namespace

// Flattened, so that the block's masks are formed inline (measured 10-20%
// on mostly-ASCII text).
__attribute__((flatten)) ICV_TARGET(avx2) void big5_tally_avx2(const unsigned char* in, size_t n, big5_tally* t) {
    big5_tally_blocks(in, n, t, masks_of{});
}
#endif
