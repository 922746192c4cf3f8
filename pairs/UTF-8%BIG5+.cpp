// The pair source of the UTF-8 to Big5+ module.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/BIG5+.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"

namespace {

// Runs of plain characters: ASCII (NUL too, unless the conversion is a
// one-shot string) and well-formed sequences of a BMP value that Big5+ has.
// Anything else (a value without a code, a byte-order mark, ill-formed or
// cut input) is left to the engine's step.
struct utf8_big5p_lane {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state*, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        const unsigned char* in = in_;
        const unsigned char* const end = in + inleft;
        unsigned char* out = out_;
        // One byte per input byte at most.
        unsigned char* const out_end = out + (outleft < inleft ? outleft : inleft);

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
            if (out_end - out < 2) break;
            uint32_t inc = INC_NONE;
            int err = 0;
            const int n = utf8_read(in, static_cast<size_t>(end - in), &inc, &err);
            if (err != 0 || n == 4 || inc == INC_NONE) break;
            const uint32_t code = big5p_bmp_index[utf8_decode(inc)];
            if (code == 0) break;
            out[0] = static_cast<unsigned char>(code >> 8);
            out[1] = static_cast<unsigned char>(code);
            out += 2;
            in += n;
        }
        inleft = static_cast<size_t>(end - in);
        outleft -= static_cast<size_t>(out - out_);
        in_ = in;
        out_ = out;
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    return generic_iconv_open_pair(&utf8_desc, &big5p_desc,
                                   generic_iconv_detail::compiled_loop<utf8_source, big5p_target, utf8_big5p_lane>);
}
