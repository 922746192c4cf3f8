// The reference every other instruction set's decode is tested against: one
// character at a time, by the codec's own reader.
#include "kernels/generic/big5_blocks.h"

big5_decoded big5_decode_scalar(const uint16_t* index, const unsigned char* in, size_t inleft, unsigned char* dst,
                                size_t max_chars, bool nul_plain, bool /*leave_ascii*/) {
    return big5_decode_steps(index, in, inleft, 0, dst, 0, max_chars, nul_plain);
}
