// SSE2: a block of 64 bytes classified from the byte masks of four 16-byte
// vectors.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "kernels/generic/big5_tally_blocks.h"

namespace {

ICV_TARGET(sse2) inline uint64_t mask_of(__m128i v, int quarter) {
    return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(v))} << (16 * quarter);
}

struct masks_of {
    ICV_TARGET(sse2) big5_block_masks operator()(const unsigned char* block) const {
        const __m128i x80 = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i xff = _mm_set1_epi8(static_cast<char>(0xFF));
        const __m128i x40 = _mm_set1_epi8(0x40);
        const __m128i zero = _mm_setzero_si128();
        big5_block_masks m{};
        for (int q = 0; q < 4; ++q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * q));
            m.high |= mask_of(v, q);
            m.x80 |= mask_of(_mm_cmpeq_epi8(v, x80), q);
            m.xff |= mask_of(_mm_cmpeq_epi8(v, xff), q);
            // A signed compare: below 40 here includes the high bytes.
            m.below40 |= mask_of(_mm_cmpgt_epi8(x40, v), q);
            m.zero |= mask_of(_mm_cmpeq_epi8(v, zero), q);
        }
        m.below40 &= ~m.high;
        return m;
    }
};

}  // namespace

// Flattened, so that the block's masks are formed inline (measured 10-20%
// on mostly-ASCII text).
__attribute__((flatten)) ICV_TARGET(sse2) void big5_tally_sse2(const unsigned char* in, size_t n, big5_tally* t) {
    big5_tally_blocks(in, n, t, masks_of{});
}
#endif
