// The floor of x86-64: ASCII sixteen bytes at a time, everything else one
// character at a time.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "kernels/generic/big5_blocks.h"

// Widens ASCII blocks to little-endian units and passes what they leave to big5_step, which
// advances i and k; the first character it refuses ends the run.
ICV_TARGET(sse2)
big5_decoded big5_decode_sse2(const uint16_t* index, const unsigned char* in, size_t inleft, unsigned char* dst,
                              size_t max_chars, bool nul_plain, bool /*leave_ascii*/) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    size_t k = 0;
    while (i < inleft && k < max_chars) {
        // Sixteen characters of room cover the 32 bytes stored below.
        if (in[i] < MSB && inleft - i >= 16 && max_chars - k >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            int stop = _mm_movemask_epi8(v);
            // The sign bits miss NUL, so it needs its own compare when not plain.
            if (!nul_plain) stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
            if (stop == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * k + 16), _mm_unpackhi_epi8(v, zero));
                i += 16;
                k += 16;
                continue;
            }
        }
        // After one character the block test runs again from the new i, so a load starts only at a
        // character boundary.
        if (!big5_step(index, in, inleft, i, dst, k, nul_plain)) break;
    }
    return {i, k};
}
#endif
