#if defined(__x86_64__)
#include <immintrin.h>

#include "kernels/generic/utf8_units.h"

// Thirty-two or sixteen ASCII units at once, else sixteen of any length: each
// unit's one to three bytes formed in its own 32-bit lane, the bytes that
// belong to the output packed together by a compress instruction, and only
// those stored. The zero-masking forms with every lane set stand for the
// plain ones, whose undefined source GCC 12 takes for an uninitialized value.
ICV_TARGET(avx512) unsigned char* utf8_encode_units_avx512(const unsigned char* units, size_t n, unsigned char* out) {
    const __mmask16 all = 0xFFFF;
    const __m512i six = _mm512_set1_epi32(0x3F);
    const __m512i cont = _mm512_set1_epi32(0x80);
    size_t i = 0;
    while (n - i >= 16) {
        if (n - i >= 32) {
            const __m512i u = _mm512_loadu_si512(units + 2 * i);
            if (_mm512_test_epi16_mask(u, _mm512_set1_epi16(-0x80)) == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, u));
                out += 32;
                i += 32;
                continue;
            }
        }
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + 2 * i));
        if (_mm256_testz_si256(u, _mm256_set1_epi16(-0x80))) {
            // Sixteen ASCII units: their low bytes.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_packus_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1)));
            out += 16;
            i += 16;
            continue;
        }
        const __m512i v = _mm512_maskz_cvtepu16_epi32(all, u);
        const __m512i last = _mm512_or_si512(_mm512_and_si512(v, six), cont);
        const __m512i middle = _mm512_or_si512(_mm512_and_si512(_mm512_maskz_srli_epi32(all, v, 6), six), cont);
        const __m512i three = _mm512_or_si512(
            _mm512_or_si512(_mm512_maskz_srli_epi32(all, v, 12), _mm512_set1_epi32(0xE0)),
            _mm512_or_si512(_mm512_maskz_slli_epi32(all, middle, 8), _mm512_maskz_slli_epi32(all, last, 16)));
        const __m512i two =
            _mm512_or_si512(_mm512_or_si512(_mm512_maskz_srli_epi32(all, v, 6), _mm512_set1_epi32(0xC0)),
                            _mm512_maskz_slli_epi32(all, last, 8));
        const __mmask16 one_byte = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x80));
        const __mmask16 two_bytes = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x800)) & ~one_byte;
        __m512i bytes = _mm512_mask_mov_epi32(three, two_bytes, two);
        bytes = _mm512_mask_mov_epi32(bytes, one_byte, v);
        // The bytes of each lane that its unit takes.
        __m512i taken = _mm512_set1_epi32(0xFFFFFF);
        taken = _mm512_mask_mov_epi32(taken, two_bytes, _mm512_set1_epi32(0xFFFF));
        taken = _mm512_mask_mov_epi32(taken, one_byte, _mm512_set1_epi32(0xFF));
        const __mmask64 keep = _mm512_test_epi8_mask(taken, taken);
        const unsigned len = static_cast<unsigned>(_mm_popcnt_u64(keep));
        _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ULL, len), _mm512_maskz_compress_epi8(keep, bytes));
        out += len;
        i += 16;
    }
    return encode_from(units, n, out, i);
}
#endif
