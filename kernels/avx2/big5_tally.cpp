// AVX2: a block of 64 bytes classified from the byte masks of two 32-byte
// vectors, and its leads filtered by byte shuffles of the filter's bits.
#if defined(__x86_64__)
#include <immintrin.h>

#include "kernels/avx2/big5_masks.h"
#include "kernels/generic/big5_tally_blocks.h"

namespace {

struct block_masks {
    ICV_TARGET(avx2) big5_block_masks operator()(const unsigned char* block) const {
        return ::masks_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
    }

    // The leads of the block that may start a code counted alone, from the
    // filter's bits by each byte: its entry by a shuffle of its top five
    // bits (the rows' by the four below the top one), its bit by its low
    // three; byte 63's trail is the caller's.
    ICV_TARGET(avx2) uint64_t candidates(const unsigned char* block, const big5_tally_filter& f) const {
        const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8,
                                              16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        const __m256i rows = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(f.row_bits)));
        const __m256i low_cols =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(f.col_bits)));
        const __m256i high_cols =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(f.col_bits + 16)));
        const __m256i zero = _mm256_setzero_si256();
        uint32_t row_hits[2];
        uint32_t col_hits[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * h));
            const __m256i entry = _mm256_and_si256(_mm256_srli_epi16(v, 3), _mm256_set1_epi8(0x0F));
            const __m256i bit = _mm256_shuffle_epi8(bits, _mm256_and_si256(v, _mm256_set1_epi8(7)));
            const __m256i row = _mm256_and_si256(_mm256_shuffle_epi8(rows, entry), bit);
            const __m256i col = _mm256_and_si256(
                _mm256_blendv_epi8(_mm256_shuffle_epi8(low_cols, entry), _mm256_shuffle_epi8(high_cols, entry), v),
                bit);
            row_hits[h] = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(row, zero)));
            col_hits[h] = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(col, zero)));
        }
        const uint64_t row_mask = row_hits[0] | uint64_t{row_hits[1]} << 32;
        const uint64_t col_mask = col_hits[0] | uint64_t{col_hits[1]} << 32;
        return row_mask | (col_mask >> 1);
    }
};

}  // namespace

// Flattened, so that the block's masks are formed inline (measured 10-20%
// on mostly-ASCII text).
__attribute__((flatten)) ICV_TARGET(avx2) void big5_tally_avx2(const unsigned char* in, size_t n, big5_tally* t) {
    big5_tally_blocks(in, n, t, block_masks{});
}
#endif
