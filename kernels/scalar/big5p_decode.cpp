// The reference every other instruction set's decode is tested against: one
// character at a time, by the codec's own reader.
#include "kernels/generic/big5p_blocks.h"

big5p_decoded big5p_decode_scalar(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                  bool nul_plain, bool /*leave_ascii*/) {
    return big5p_decode_steps(in, inleft, 0, dst, 0, max_chars, nul_plain);
}
