// The pair source of the Big5+ to UTF-8 module.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "encodings/BIG5+.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "lanes/big5p_decode.h"
#include "pairs/lane.h"

namespace {

// Runs of plain characters, by the fastest Big5+ decode this CPU runs, into
// a buffer of UTF-16 units and from there into UTF-8. Every value of the
// table lies in the BMP at U+00A7 or above, so a unit below 0x80 came from
// one input byte and any other from two, and no unit takes more than three
// bytes. ASCII runs go across directly. Anything else is left to the
// engine's step.
struct big5p_utf8_lane {
    static constexpr bool enabled = true;
    static constexpr size_t UNITS = 1024;

    static void run(generic_iconv_state*, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        lane_span s(in_, inleft, out_, outleft, 3);
#if defined(__x86_64__)
        // The vector lanes that run here imply SSSE3, which the three-byte
        // store below needs; a forced slower lane keeps the plain store too.
        const bool shuffle = big5p_lane_chosen() >= big5p_lane::avx2;
#else
        const bool shuffle = false;
#endif
        unsigned char units[2 * UNITS];
        while (s.in != s.end && s.out != s.out_end) {
            // ASCII runs go straight across, without the detour through units.
            if (*s.in < MSB) {
                if (!copy_ascii_run(s, nul_plain)) break;
                continue;
            }
            // One byte spare: a three-byte character is stored as a word.
            const size_t room = (static_cast<size_t>(s.out_end - s.out) - 1) / 3;
            const big5p_decoded d =
                big5p_decode(s.in, static_cast<size_t>(s.end - s.in), units, room < UNITS ? room : UNITS, nul_plain);
            if (d.chars == 0) break;
            s.in += d.in_bytes;
            s.out = shuffle ? write_utf8_ssse3(units, d.chars, s.out) : write_utf8(units, d.chars, s.out);
            if (d.chars < UNITS) break;
        }
        s.commit(in_, inleft, out_, outleft);
    }

    static unsigned char* write_utf8(const unsigned char* units, size_t n, unsigned char* out) {
        return write_utf8_from(units, n, out, 0);
    }

#if defined(__x86_64__)
    // Eight units of three bytes each (U+0800 and up) at once: the lead,
    // middle and last bytes computed in 16-bit lanes, then shuffled into
    // their 24 places.
    __attribute__((target("ssse3"))) static unsigned char* write_utf8_ssse3(const unsigned char* units, size_t n,
                                                                             unsigned char* out) {
        const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xF800));
        const __m128i six = _mm_set1_epi16(0x3F);
        const __m128i cont = _mm_set1_epi16(0x80);
        // Bytes of (lead | middle << 8) and of last, into the first 16 and the
        // next 8 output bytes; -1 leaves a byte zero.
        const __m128i from_lm_1 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
        const __m128i from_l_1 = _mm_setr_epi8(-1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1);
        const __m128i from_lm_2 = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i from_l_2 = _mm_setr_epi8(-1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
        size_t i = 0;
        while (n - i >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high_bits), _mm_setzero_si128())) != 0) {
                out = write_utf8_from(units, i + 8, out, i);
                i += 8;
                continue;
            }
            const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
            const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), six), cont);
            const __m128i last = _mm_or_si128(_mm_and_si128(v, six), cont);
            const __m128i lm = _mm_or_si128(lead, _mm_slli_epi16(middle, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_or_si128(_mm_shuffle_epi8(lm, from_lm_1), _mm_shuffle_epi8(last, from_l_1)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                             _mm_or_si128(_mm_shuffle_epi8(lm, from_lm_2), _mm_shuffle_epi8(last, from_l_2)));
            out += 24;
            i += 8;
        }
        return write_utf8_from(units, n, out, i);
    }
#endif

    // Writes units [i, n).
    static unsigned char* write_utf8_from(const unsigned char* units, size_t n, unsigned char* out, size_t i) {
        while (i < n) {
#if defined(__SSE2__)
            // Eight ASCII units at once.
            if (n - i >= 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi16(-0x80)), _mm_setzero_si128())) ==
                    0xFFFF) {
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
                std::memcpy(out, &bytes, 4);
                out += 3;
            }
            ++i;
        }
        return out;
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    return generic_iconv_open_pair(&big5p_desc, &utf8_desc,
                                   generic_iconv_detail::compiled_loop<big5p_source, utf8_target, big5p_utf8_lane>);
}
