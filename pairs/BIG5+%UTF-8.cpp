// The pair source of the Big5+ to UTF-8 module.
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
// bytes. Anything else is left to the engine's step.
struct big5p_utf8_lane {
    static constexpr bool enabled = true;
    static constexpr size_t UNITS = 1024;

    static void run(generic_iconv_state*, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        lane_span s(in_, inleft, out_, outleft, 3);
        unsigned char units[2 * UNITS];
        for (;;) {
            const size_t room = static_cast<size_t>(s.out_end - s.out) / 3;
            const big5p_decoded d =
                big5p_decode(s.in, static_cast<size_t>(s.end - s.in), units, room < UNITS ? room : UNITS, nul_plain);
            if (d.chars == 0) break;
            s.in += d.in_bytes;
            s.out = write_utf8(units, d.chars, s.out);
            if (d.chars < UNITS) break;
        }
        s.commit(in_, inleft, out_, outleft);
    }

    static unsigned char* write_utf8(const unsigned char* units, size_t n, unsigned char* out) {
        size_t i = 0;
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
                out[0] = static_cast<unsigned char>(inc >> 16);
                out[1] = static_cast<unsigned char>(inc >> 8);
                out[2] = static_cast<unsigned char>(inc);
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
