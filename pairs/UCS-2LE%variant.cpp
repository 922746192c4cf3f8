// The pair source of the modules from UCS-2LE to a Big5 variant (ICV_VARIANT).
#include "encodings/big5_variant.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "kernels/isa.h"

namespace {

// Runs of plain characters, by the Big5 encode of the chosen instruction
// set. Anything else (a value without a code or that may begin a sequence,
// a byte-order mark, an illegal unit, an odd byte at the end) is left to the
// engine's step.
struct ucs2le_big5_fast_path {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state* st, const unsigned char*& in, size_t& inleft, unsigned char*& out,
                    size_t& outleft, bool nul_plain) {
        const big5_encoded e =
            chosen_kernels().big5_from_ucs2le(this_variant::reverse().bmp, in, inleft, out, outleft, nul_plain);
        if (e.in_bytes == 0) return;
        in += e.in_bytes;
        inleft -= e.in_bytes;
        out += e.out_bytes;
        outleft -= e.out_bytes;
        // Read as little endian, the order the source's first read
        // chooses: the record must say so as well.
        ucs2_little_endian(static_cast<unicode_udata*>(st->from_enc_udata));
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    const big5_reverse_map& r = this_variant::reverse();
    return generic_iconv_open_pair(
        &ucs2le_desc, this_variant::desc(),
        generic_iconv_detail::compiled_loop<ucs2le_source, big5_target<this_variant>, ucs2le_big5_fast_path>,
        r.sequences, r.sequences_len);
}
