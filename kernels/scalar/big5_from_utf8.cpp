// The reference every other instruction set's UTF-8 encode is tested
// against: one character at a time, by the codec's own reader.
#include "kernels/generic/big5_encode_steps.h"

big5_encoded big5_from_utf8_scalar(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out,
                                   size_t outleft, bool nul_plain) {
    return big5_encode_finish<big5_utf8_step>(bmp, in, inleft, 0, out, outleft, 0, nul_plain);
}
