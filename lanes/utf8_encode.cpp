#include "lanes/utf8_encode.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "encodings/UTF-8.h"

namespace {

#if defined(__SSE2__)
// 0xFFFF in the units below 0x80.
inline __m128i ascii_units(__m128i v) {
    return _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-0x80)), _mm_setzero_si128());
}
inline bool all_ascii(__m128i v) { return _mm_movemask_epi8(ascii_units(v)) == 0xFFFF; }
#endif

// Units [i, n), one at a time but for runs of eight ASCII units.
unsigned char* encode_from(const unsigned char* units, size_t n, unsigned char* out, size_t i) {
    while (i < n) {
#if defined(__SSE2__)
        if (n - i >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
            if (all_ascii(v)) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
                out += 8;
                i += 8;
                continue;
            }
        }
#endif
        const uint32_t v = units[2 * i] | (uint32_t{units[2 * i + 1]} << 8);
        const uint32_t inc = utf8_encode(v);
        if (v < 0x80) {
            *out++ = static_cast<unsigned char>(inc);
        } else if (v < 0x800) {
            out[0] = static_cast<unsigned char>(inc >> 8);
            out[1] = static_cast<unsigned char>(inc);
            out += 2;
        } else {
            const uint32_t bytes = __builtin_bswap32(inc) >> 8;  // in memory order
            std::memcpy(out, &bytes, 4);                         // the spare byte of the room
            out += 3;
        }
        ++i;
    }
    return out;
}

#if defined(__x86_64__)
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

// b where mask is set, else a: SSSE3 has no blend.
__attribute__((target("ssse3"))) __m128i select_bytes(__m128i a, __m128i b, __m128i mask) {
    return _mm_or_si128(_mm_andnot_si128(mask, a), _mm_and_si128(mask, b));
}
#endif

}  // namespace

unsigned char* utf8_encode_units_scalar(const unsigned char* units, size_t n, unsigned char* out) {
    return encode_from(units, n, out, 0);
}

#if defined(__x86_64__)
// Eight units at a time when each is ASCII or of three bytes (U+0800 and
// up), the common case of Chinese text: lead, middle and last bytes
// computed in 16-bit lanes, then shuffled into their places. A group with
// a unit of two bytes goes one unit at a time.
__attribute__((target("ssse3"))) unsigned char* utf8_encode_units_ssse3(const unsigned char* units, size_t n,
                                                                         unsigned char* out) {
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
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(low, _mm_load_si128(reinterpret_cast<const __m128i*>(MIXED.from[mask & 0xF]))));
        out += MIXED.length[mask & 0xF];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(high, _mm_load_si128(reinterpret_cast<const __m128i*>(MIXED.from[mask >> 4]))));
        out += MIXED.length[mask >> 4];
        i += 8;
    }
    return encode_from(units, n, out, i);
}

// Thirty-two or sixteen ASCII units at once, else sixteen of any length: each
// unit's one to three bytes formed in its own 32-bit lane, the bytes that
// belong to the output packed together by a compress instruction, and only
// those stored. The zero-masking forms with every lane set stand for the
// plain ones, whose undefined source GCC 12 takes for an uninitialized value.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) unsigned char* utf8_encode_units_avx512(
    const unsigned char* units, size_t n, unsigned char* out) {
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
        const __m512i three =
            _mm512_or_si512(_mm512_or_si512(_mm512_maskz_srli_epi32(all, v, 12), _mm512_set1_epi32(0xE0)),
                            _mm512_or_si512(_mm512_maskz_slli_epi32(all, middle, 8), _mm512_maskz_slli_epi32(all, last, 16)));
        const __m512i two = _mm512_or_si512(_mm512_or_si512(_mm512_maskz_srli_epi32(all, v, 6), _mm512_set1_epi32(0xC0)),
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

unsigned char* utf8_encode_units(big5p_lane lane, const unsigned char* units, size_t n, unsigned char* out) {
#if defined(__x86_64__)
    // The decode's AVX2 lane implies SSSE3, its AVX-512 lane BW and VBMI2.
    if (lane == big5p_lane::avx512) return utf8_encode_units_avx512(units, n, out);
    if (lane == big5p_lane::avx2) return utf8_encode_units_ssse3(units, n, out);
#else
    (void)lane;
#endif
    return utf8_encode_units_scalar(units, n, out);
}
