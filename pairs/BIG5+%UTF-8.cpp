// The pair source of the Big5+ to UTF-8 module.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/BIG5+.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"

namespace {

// Runs of plain characters: ASCII (NUL too, unless the conversion is a
// one-shot string) and well-formed double-byte codes, whose values all lie
// in the BMP. Anything else is left to the engine's step.
struct big5p_utf8_lane {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state*, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        const unsigned char* in = in_;
        const unsigned char* const end = in + inleft;
        unsigned char* out = out_;
        // Two bytes per input byte at most.
        unsigned char* const out_end = out + (outleft / 2 < inleft ? outleft : inleft * 2);

        while (in != end && out != out_end) {
            const uint32_t lead = in[0];
            if (lead < MSB) {
#if defined(__SSE2__)
                if (end - in >= 16 && out_end - out >= 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
                    if (!nul_plain) stop |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
                    if (stop == 0) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
                        in += 16;
                        out += 16;
                        continue;
                    }
                }
#endif
                if (lead == 0 && !nul_plain) break;
                *out++ = static_cast<unsigned char>(lead);
                ++in;
                continue;
            }
            if (end - in < 2 || out_end - out < 3) break;
            const uint32_t trail = in[1];
            if (lead - BIG5P_LEAD_FIRST >= BIG5P_LEADS || trail < BIG5P_TRAIL_FIRST || trail == 0xFF) break;
            const uint32_t value = big5p_ucs2_index[(lead << 8) | trail];
            // Values start at U+00A7: two bytes below U+0800, else three.
            if (value < 0x800) {
                out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
                out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
                out += 2;
            } else {
                out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
                out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
                out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
                out += 3;
            }
            in += 2;
        }
        inleft = static_cast<size_t>(end - in);
        outleft -= static_cast<size_t>(out - out_);
        in_ = in;
        out_ = out;
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    return generic_iconv_open_pair(&big5p_desc, &utf8_desc,
                                   generic_iconv_detail::compiled_loop<big5p_source, utf8_target, big5p_utf8_lane>);
}
