// The pair source of the modules from UCS-2LE to a Big5 variant (ICV_VARIANT).
#include "encodings/big5_variant.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"

namespace {

// Runs of plain characters: code units below 0x80 (NUL too, unless the
// conversion is a one-shot string) and units of a value that the variant
// writes as one code. Anything else (a value without a code or that may
// begin a sequence, a byte-order mark, an illegal unit, an odd byte at the
// end) is left to the engine's step.
struct ucs2le_big5_fast_path {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state* st, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        const unsigned char* in = in_;
        const unsigned char* const end = in + (inleft & ~size_t{1});
        unsigned char* out = out_;
        // One byte per input byte at most.
        unsigned char* const out_end = out + (outleft < inleft ? outleft : inleft);
        const uint16_t* const bmp = this_variant::reverse().bmp;

        while (in != end && out != out_end) {
            const uint32_t unit = in[0] | (uint32_t{in[1]} << 8);
            if (unit < MSB) {
                if (unit == 0 && !nul_plain) break;
                *out++ = static_cast<unsigned char>(unit);
                in += 2;
                continue;
            }
            if (out_end - out < 2) break;
            const uint32_t code = bmp[unit];
            if (code <= BIG5_CODE_ESCAPE) break;
            out[0] = static_cast<unsigned char>(code >> 8);
            out[1] = static_cast<unsigned char>(code);
            out += 2;
            in += 2;
        }
        if (in != in_) {
            // Read as little endian, the order the source's first read
            // chooses: the record must say so as well.
            ucs2_little_endian(static_cast<unicode_udata*>(st->from_enc_udata));
        }
        inleft -= static_cast<size_t>(in - in_);
        outleft -= static_cast<size_t>(out - out_);
        in_ = in;
        out_ = out;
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
