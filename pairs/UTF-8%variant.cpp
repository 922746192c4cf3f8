// The pair source of the modules from UTF-8 to a Big5 variant (ICV_VARIANT).
#include "encodings/big5_variant.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "pairs/fast_path.h"

namespace {

// Runs of plain characters: ASCII (NUL too, unless the conversion is a
// one-shot string) and well-formed sequences of a BMP value that the variant
// writes as one code. Anything else (a value without a code or that may
// begin a sequence, a byte-order mark, ill-formed or cut input) is left to
// the engine's step.
struct utf8_big5_fast_path {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state*, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        fast_path_span s(in_, inleft, out_, outleft, 1);
        const uint16_t* const bmp = this_variant::reverse().bmp;
        while (s.in != s.end && s.out != s.out_end) {
            const uint32_t lead = *s.in;
            if (lead < MSB) {
                if (!copy_ascii_run(s, nul_plain)) break;
                continue;
            }
            if (s.out_end - s.out < 2) break;
            uint32_t inc = INC_NONE;
            int err = 0;
            const int n = utf8_read(s.in, static_cast<size_t>(s.end - s.in), &inc, &err);
            if (err != 0 || n == 4 || inc == INC_NONE) break;
            const uint32_t code = bmp[utf8_decode(inc)];
            if (code <= BIG5_CODE_ESCAPE) break;
            s.out[0] = static_cast<unsigned char>(code >> 8);
            s.out[1] = static_cast<unsigned char>(code);
            s.out += 2;
            s.in += n;
        }
        s.commit(in_, inleft, out_, outleft);
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    const big5_reverse_map& r = this_variant::reverse();
    return generic_iconv_open_pair(
        &utf8_desc, this_variant::desc(),
        generic_iconv_detail::compiled_loop<utf8_source, big5_target<this_variant>, utf8_big5_fast_path>, r.sequences,
        r.sequences_len);
}
