// The floor of x86-64: ASCII sixteen bytes at a time, everything else one
// character at a time.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "kernels/generic/big5_encode_steps.h"

// Copies ASCII blocks unchanged, as those bytes are the same in both encodings; the stepwise
// helpers share i and o with the loop and take the rest.
ICV_TARGET(sse2)
big5_encoded big5_from_utf8_sse2(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out,
                                 size_t outleft, bool nul_plain) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    size_t o = 0;
    // Unsigned subtraction: i and o must not pass inleft and outleft.
    while (inleft - i >= 16 && outleft - o >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        int stop = _mm_movemask_epi8(v);
        if (!nul_plain) stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
        if (stop != 0) {
            // One stopping byte sends the whole block through the steps; on false,
            // big5_encode_finish takes over from the i and o reached.
            if (!big5_encode_steps<big5_utf8_step>(bmp, in, inleft, i, i + 16, out, outleft, o, nul_plain)) break;
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), v);
        i += 16;
        o += 16;
    }
    return big5_encode_finish<big5_utf8_step>(bmp, in, inleft, i, out, outleft, o, nul_plain);
}
#endif
