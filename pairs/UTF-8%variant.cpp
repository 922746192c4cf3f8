// The pair source of the modules from UTF-8 to a Big5 variant (ICV_VARIANT).
#include "encodings/big5_variant.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "kernels/isa.h"

namespace {

// Runs of plain characters, by the Big5 encode of the chosen instruction
// set: ASCII (NUL too, unless the conversion is a one-shot string) and
// well-formed sequences of a BMP value that the variant writes as one code.
// Anything else (a value without a code or that may begin a sequence, a
// byte-order mark, ill-formed or cut input) is left to the engine's step.
struct utf8_big5_fast_path {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state*, const unsigned char*& in, size_t& inleft, unsigned char*& out,
                    size_t& outleft, bool nul_plain) {
        const big5_encoded e =
            chosen_kernels().big5_from_utf8(this_variant::reverse().bmp, in, inleft, out, outleft, nul_plain);
        in += e.in_bytes;
        inleft -= e.in_bytes;
        out += e.out_bytes;
        outleft -= e.out_bytes;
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
