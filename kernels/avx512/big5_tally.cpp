// AVX-512: a block of 64 bytes classified from one vector's compare masks.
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
};

}  // namespace

// Flattened, so that the block's masks are formed inline (measured 10-20%
// on mostly-ASCII text).
__attribute__((flatten)) ICV_TARGET(avx512) void big5_tally_avx512(const unsigned char* in, size_t n, big5_tally* t) {
    big5_tally_blocks(in, n, t, masks_of{});
}
#endif
