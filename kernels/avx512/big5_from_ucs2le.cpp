// AVX-512 from UCS-2LE: thirty-two units at a time, written by the values'
// lookup of kernels/avx512/big5_put_values.h (two gathers, one compress), so
// that a block takes half the steps of the AVX2 way's sixteen units.
#if defined(__x86_64__)
#include "kernels/avx512/big5_put_values.h"

ICV_TARGET(avx512)
big5_encoded big5_from_ucs2le_avx512(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out,
                                     size_t outleft, bool nul_plain) {
    // Input bytes of a block, and the output room of its 64-byte store.
    constexpr size_t BLOCK = 64;
    size_t i = 0;
    size_t o = 0;
    while (inleft - i >= BLOCK && outleft - o >= BLOCK) {
        const __m512i v = _mm512_loadu_si512(in + i);
        if (!nul_plain && _mm512_testn_epi16_mask(v, v) != 0) break;
        const long n = put_values(bmp, v, 32, out + o);
        if (n < 0) break;
        i += BLOCK;
        o += static_cast<size_t>(n);
    }
    return big5_encode_finish<big5_ucs2le_step>(bmp, in, inleft, i, out, outleft, o, nul_plain);
}
#endif
