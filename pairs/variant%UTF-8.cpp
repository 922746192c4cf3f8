// The pair source of the modules from a Big5 variant (ICV_VARIANT) to UTF-8.
#include "encodings/big5_variant.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "kernels/isa.h"
#include "pairs/fast_path.h"

namespace {

// Runs of plain characters, by the Big5 decode of the chosen instruction
// set, into a buffer of UTF-16 units and from there into UTF-8 by its UTF-8
// kernel. Every value the decode gives lies in the BMP at U+0080 or above
// (the others are the exact step's), so a unit below 0x80 came from one
// input byte and any other from two, and no unit takes more than three
// bytes. ASCII runs go across directly, also those that the decode meets
// and leaves to the fast path. Anything else is left to the engine's step.
struct big5_utf8_fast_path {
    static constexpr bool enabled = true;
    // Units per decode call: each call has its set-up, and 8 KiB of units
    // still stay in the first-level cache (measured best of 256 to 8192).
    static constexpr size_t UNITS = 4096;

    static void run(generic_iconv_state*, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        fast_path_span s(in_, inleft, out_, outleft, 3);
        // Both kernels of one instruction set, so that forcing one forces both.
        const kernel_set& kernels = chosen_kernels();
        unsigned char units[2 * UNITS];
        while (s.in != s.end && s.out != s.out_end) {
            // ASCII runs go straight across, without the detour through units.
            if (*s.in < MSB) {
                if (!copy_ascii_run(s, nul_plain)) break;
                continue;
            }
            // One byte spare: a three-byte character is stored as a word.
            const size_t room = (static_cast<size_t>(s.out_end - s.out) - 1) / 3;
            if (room == 0) break;
            const size_t max_chars = room < UNITS ? room : UNITS;
            const big5_decoded d =
                kernels.big5_decode(this_variant::forward().index, s.in, static_cast<size_t>(s.end - s.in), units,
                                    max_chars, nul_plain, true);
            s.in += d.in_bytes;
            s.out = kernels.utf8_encode_units(units, d.chars, s.out);
            // Short of its room the decode stopped before an ASCII run it
            // left, or before what the engine's step takes.
            if (d.chars < max_chars && !(s.in != s.end && *s.in < MSB)) break;
        }
        s.commit(in_, inleft, out_, outleft);
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    return generic_iconv_open_pair(
        this_variant::desc(), &utf8_desc,
        generic_iconv_detail::compiled_loop<big5_source<this_variant>, utf8_target, big5_utf8_fast_path>);
}
