// The floor of x86-64: ASCII sixteen units at a time, narrowed to bytes;
// everything else one unit at a time.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "kernels/generic/big5_encode_steps.h"

ICV_TARGET(sse2)
big5_encoded big5_from_ucs2le_sse2(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out,
                                   size_t outleft, bool nul_plain) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16(-0x80);
    size_t i = 0;
    size_t o = 0;
    while (inleft - i >= 32 && outleft - o >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i bytes = _mm_packus_epi16(a, b);
        int stop = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), zero)) ^ 0xFFFF;
        // Each unit narrowed to a byte of its own: a NUL is a zero byte.
        if (!nul_plain) stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero));
        if (stop != 0) {
            if (!big5_encode_steps<big5_ucs2le_step>(bmp, in, inleft, i, i + 32, out, outleft, o, nul_plain)) break;
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
        i += 32;
        o += 16;
    }
    return big5_encode_finish<big5_ucs2le_step>(bmp, in, inleft, i, out, outleft, o, nul_plain);
}
#endif
