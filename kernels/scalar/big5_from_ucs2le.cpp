// The reference every other instruction set's UCS-2LE encode is tested
// against: one unit at a time.
#include "kernels/generic/big5_encode_steps.h"

big5_encoded big5_from_ucs2le_scalar(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out,
                                     size_t outleft, bool nul_plain) {
    return big5_encode_finish<big5_ucs2le_step>(bmp, in, inleft, 0, out, outleft, 0, nul_plain);
}
