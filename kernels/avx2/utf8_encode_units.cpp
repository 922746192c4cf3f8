#if defined(__x86_64__)
#include <immintrin.h>

#include "kernels/generic/utf8_units.h"

namespace {

// Four units that are each ASCII or of three bytes, by the mask of the
// ASCII ones (bit u for unit u): where each of their output bytes comes
// from, out of a vector of the units' (lead | middle << 8) words (an ASCII
// unit's word is itself) in bytes 0-7 and their last bytes in bytes 8-11;
// and how many bytes there are.
struct mixed_shuffle {
    alignas(16) signed char from[16][16];
    unsigned char length[16];
};

constexpr mixed_shuffle make_mixed_shuffle() {
    mixed_shuffle t{};
    for (int mask = 0; mask < 16; ++mask) {
        int k = 0;
        for (int u = 0; u < 4; ++u) {
            t.from[mask][k++] = static_cast<signed char>(2 * u);
            if ((mask >> u & 1) == 0) {
                t.from[mask][k++] = static_cast<signed char>(2 * u + 1);
                t.from[mask][k++] = static_cast<signed char>(8 + u);
            }
        }
        t.length[mask] = static_cast<unsigned char>(k);
        while (k < 16) t.from[mask][k++] = -1;  // a zero byte, past the length
    }
    return t;
}

constexpr mixed_shuffle MIXED = make_mixed_shuffle();

// This file's functions are built for SSSE3 alone, a part of what the AVX2
// set's CPU offers: built for all of it the kernel ran 2.7% more
// instructions on classic text to UTF-8 (callgrind).
#define SSSE3_ONLY __attribute__((target("ssse3")))

// b where mask is set, else a: SSSE3 has no blend.
SSSE3_ONLY __m128i select_bytes(__m128i a, __m128i b, __m128i mask) {
    return _mm_or_si128(_mm_andnot_si128(mask, a), _mm_and_si128(mask, b));
}

}  // namespace

// By SSSE3 byte shuffles: eight units at a time when each is ASCII or of
// three bytes (U+0800 and up), the common case of Chinese text: lead, middle
// and last bytes computed in 16-bit lanes, then shuffled into their places.
// A group with a unit of two bytes goes one unit at a time.
SSSE3_ONLY unsigned char* utf8_encode_units_avx2(const unsigned char* units, size_t n, unsigned char* out) {
    const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i six = _mm_set1_epi16(0x3F);
    const __m128i cont = _mm_set1_epi16(0x80);
    // Eight units of three bytes: bytes of (lead | middle << 8) and of last
    // into the first 16 and the next 8 output bytes; -1 leaves a byte zero.
    const __m128i from_lm_1 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i from_l_1 = _mm_setr_epi8(-1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1);
    const __m128i from_lm_2 = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i from_l_2 = _mm_setr_epi8(-1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t i = 0;
    // While 16 units remain, the 16-byte stores of a mixed group stay
    // inside the room of the units left.
    while (n - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
        const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
        const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), six), cont);
        const __m128i last = _mm_or_si128(_mm_and_si128(v, six), cont);
        const __m128i lm = _mm_or_si128(lead, _mm_slli_epi16(middle, 8));
        const __m128i short_units = _mm_cmpeq_epi16(_mm_and_si128(v, high_bits), _mm_setzero_si128());
        if (_mm_movemask_epi8(short_units) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_or_si128(_mm_shuffle_epi8(lm, from_lm_1), _mm_shuffle_epi8(last, from_l_1)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                             _mm_or_si128(_mm_shuffle_epi8(lm, from_lm_2), _mm_shuffle_epi8(last, from_l_2)));
            out += 24;
            i += 8;
            continue;
        }
        const __m128i ascii = ascii_units(v);
        if (_mm_movemask_epi8(ascii) == 0xFFFF) {
            // Sixteen ASCII units, when the next eight are ASCII too.
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i + 16));
            if (all_ascii(next)) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, next));
                out += 16;
                i += 16;
                continue;
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
            out += 8;
            i += 8;
            continue;
        }
        if (_mm_movemask_epi8(_mm_xor_si128(short_units, ascii)) != 0) {
            out = encode_from(units, i + 8, out, i);
            i += 8;
            continue;
        }
        const __m128i words = select_bytes(lm, v, ascii);
        const __m128i lasts = _mm_packus_epi16(last, last);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, ascii))) & 0xFF;
        const __m128i low = _mm_unpacklo_epi64(words, lasts);
        const __m128i high = _mm_unpackhi_epi64(words, _mm_srli_si128(lasts, 4));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_shuffle_epi8(low, _mm_load_si128(reinterpret_cast<const __m128i*>(MIXED.from[mask & 0xF]))));
        out += MIXED.length[mask & 0xF];
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_shuffle_epi8(high, _mm_load_si128(reinterpret_cast<const __m128i*>(MIXED.from[mask >> 4]))));
        out += MIXED.length[mask >> 4];
        i += 8;
    }
    return encode_from(units, n, out, i);
}

#endif
