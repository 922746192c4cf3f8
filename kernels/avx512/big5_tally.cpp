// AVX-512: a block of 64 bytes classified from one vector's compare masks,
// and its leads filtered by byte lookups in two vectors' tables.
#if defined(__x86_64__)
#include <immintrin.h>

#include "kernels/generic/big5_tally_blocks.h"

namespace {

struct masks_of {
    ICV_TARGET(avx512) big5_block_masks operator()(const unsigned char* block) const {
        const __m512i v = _mm512_loadu_si512(block);
        return {_mm512_movepi8_mask(v), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0x80))),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xFF))),
                _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x40)), _mm512_testn_epi8_mask(v, v)};
    }

    // The leads of the block that may start a code counted alone, from the
    // filter's tables by each byte (the low seven bits pick among 128
    // entries); byte 63's trail is the caller's.
    ICV_TARGET(avx512) uint64_t candidates(const unsigned char* block, const big5_tally_filter& f) const {
        const __m512i v = _mm512_loadu_si512(block);
        const __m512i row = _mm512_permutex2var_epi8(_mm512_load_si512(f.rows), v, _mm512_load_si512(f.rows + 64));
        const __m512i low_col = _mm512_permutex2var_epi8(_mm512_load_si512(f.cols), v, _mm512_load_si512(f.cols + 64));
        const __m512i high_col =
            _mm512_permutex2var_epi8(_mm512_load_si512(f.cols + 128), v, _mm512_load_si512(f.cols + 192));
        const __m512i col = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low_col, high_col);
        return _mm512_test_epi8_mask(row, row) | (_mm512_test_epi8_mask(col, col) >> 1);
    }
};

}  // namespace

// Flattened, so that the block's masks are formed inline (measured 10-20%
// on mostly-ASCII text).
__attribute__((flatten)) ICV_TARGET(avx512) void big5_tally_avx512(const unsigned char* in, size_t n, big5_tally* t) {
    big5_tally_blocks(in, n, t, masks_of{});
}
#endif
