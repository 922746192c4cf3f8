// The pair source of the modules from a Big5 variant (ICV_VARIANT) to
// UCS-2LE: it names the two descriptors and gives the engine a loop compiled
// for exactly them.
#include "encodings/big5_variant.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "kernels/isa.h"

namespace {

// Runs of plain characters, by the Big5 decode of the chosen instruction
// set: its units are the UCS-2LE output itself. Anything else is left to the
// engine's step.
struct big5_ucs2le_fast_path {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state* st, const unsigned char*& in, size_t& inleft, unsigned char*& out,
                    size_t& outleft, bool nul_plain) {
        const big5_decoded d =
            chosen_kernels().big5_decode(this_variant::forward().index, in, inleft, out, outleft / 2, nul_plain, false);
        if (d.chars == 0) return;
        in += d.in_bytes;
        inleft -= d.in_bytes;
        out += 2 * d.chars;
        outleft -= 2 * d.chars;
        // The units are little endian, the order the target's first write
        // chooses: the record must say so as well.
        ucs2_little_endian(static_cast<unicode_udata*>(st->to_enc_udata));
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    return generic_iconv_open_pair(
        this_variant::desc(), &ucs2le_desc,
        generic_iconv_detail::compiled_loop<big5_source<this_variant>, ucs2le_target, big5_ucs2le_fast_path>);
}
