// The pair source of the Big5+ to UTF-8 module.
#include "encodings/BIG5+.h"
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"
#include "pairs/lane.h"

namespace {

// Runs of plain characters: ASCII (NUL too, unless the conversion is a
// one-shot string) and well-formed double-byte codes, whose values all lie
// in the BMP and take at most three bytes. Anything else is left to the
// engine's step.
struct big5p_utf8_lane {
    static constexpr bool enabled = true;

    static void run(generic_iconv_state*, const unsigned char*& in_, size_t& inleft, unsigned char*& out_,
                    size_t& outleft, bool nul_plain) {
        lane_span s(in_, inleft, out_, outleft, 2);
        while (s.in != s.end && s.out != s.out_end) {
            const uint32_t lead = *s.in;
            if (lead < MSB) {
                if (!copy_ascii_run(s, nul_plain)) break;
                continue;
            }
            if (s.end - s.in < 2 || s.out_end - s.out < 3) break;
            const uint32_t trail = s.in[1];
            if (lead - BIG5P_LEAD_FIRST >= BIG5P_LEADS || trail < BIG5P_TRAIL_FIRST || trail == 0xFF) break;
            const uint32_t value = big5p_ucs2_index[(lead << 8) | trail];
            int err = 0;
            s.out += utf8_write(utf8_encode(value), s.out, 3, &err);
            s.in += 2;
        }
        s.commit(in_, inleft, out_, outleft);
    }
};

}  // namespace

extern "C" void* _icv_open(const char* /*unused*/) {
    return generic_iconv_open_pair(&big5p_desc, &utf8_desc,
                                   generic_iconv_detail::compiled_loop<big5p_source, utf8_target, big5p_utf8_lane>);
}
