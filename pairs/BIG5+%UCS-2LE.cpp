// The pair source: what makes this module the Big5+ to UCS-2LE one. It names
// the two descriptors and gives the engine a loop compiled for exactly them.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/BIG5+.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"

namespace {

// Runs of plain characters: ASCII (NUL too, unless the conversion is a
// one-shot string) and double-byte codes found at their grid slot whose
// value has a UCS-2 form. Anything else, and the last byte of the input
// when it is a lead byte, is left to the engine's step.
struct big5p_ucs2le_lane {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state* st, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        const unsigned char* in = in_;
        const unsigned char* const end = in + inleft;
        unsigned char* out = out_;
        // Two bytes per input byte at most: a caller's larger room must not
        // take the end pointer past what the input can fill.
        unsigned char* const out_end = out + (outleft / 2 < inleft ? outleft : inleft * 2);
        const code_pair* const tab = big5p_unicode_tab;

        while (end - in >= 2 && out_end - out >= 2) {
            const uint32_t lead = in[0];
            if (lead < MSB) {
#if defined(__SSE2__)
                // A run of ASCII bytes, sixteen at once.
                if (end - in >= 16 && out_end - out >= 32) {
                    const __m128i zero = _mm_setzero_si128();
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
                    if (!nul_plain) stop |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
                    if (stop == 0) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(v, zero));
                        in += 16;
                        out += 32;
                        continue;
                    }
                }
#endif
                if (lead == 0 && !nul_plain) break;
                out[0] = static_cast<unsigned char>(lead);
                out[1] = 0;
                out += 2;
                ++in;
                continue;
            }
            const uint32_t trail = in[1];
            const uint32_t row = lead - BIG5P_LEAD_FIRST;
            const uint32_t col = trail - BIG5P_TRAIL_FIRST;
            if (row >= BIG5P_LEADS || col >= BIG5P_TRAILS) break;
            const code_pair& e = tab[row * BIG5P_TRAILS + col];
            const uint32_t value = e.value;
            if (e.key != ((lead << 8) | trail) || !ucs2_representable(value)) break;
            out[0] = static_cast<unsigned char>(value);
            out[1] = static_cast<unsigned char>(value >> 8);
            out += 2;
            in += 2;
        }
        // The last byte of the input, when it is a character of its own.
        if (end - in == 1 && out_end - out >= 2 && in[0] < MSB && (in[0] != 0 || nul_plain)) {
            out[0] = in[0];
            out[1] = 0;
            out += 2;
            ++in;
        }
        if (out != out_) {
            // What the target's first write would have chosen.
            auto* rec = static_cast<unicode_udata*>(st->to_enc_udata);
            if (!rec->endianness_assigned) assign_endianness(rec);
        }
        inleft = static_cast<size_t>(end - in);
        outleft -= static_cast<size_t>(out - out_);
        in_ = in;
        out_ = out;
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    return generic_iconv_open_pair(&big5p_desc, &ucs2le_desc,
                                   generic_iconv_detail::compiled_loop<big5p_source, ucs2le_target, big5p_ucs2le_lane>);
}
