// SSE2 has no UTF-8 kernel of its own but the scalar one's way, which takes
// ASCII with SSE2 already: the other units want byte shuffles.
#if defined(__x86_64__)
#include "kernels/generic/utf8_units.h"

unsigned char* utf8_encode_units_sse2(const unsigned char* units, size_t n, unsigned char* out) {
    return encode_from(units, n, out, 0);
}
#endif
