// One unit at a time, ASCII eight units at a time where the build has SSE2:
// the reference every other instruction set's encoder is tested against.
#include "kernels/generic/utf8_units.h"

unsigned char* utf8_encode_units_scalar(const unsigned char* units, size_t n, unsigned char* out) {
    return encode_from(units, n, out, 0);
}
