// Writing 16-bit units as UTF-8: what a module that decodes Big5+ into
// units writes from there when its target is UTF-8. Every instruction set's
// kernel gives exactly the scalar kernel's bytes.
//
// units holds n little-endian 16-bit values, each written as the one to
// three bytes of its UTF-8 form (a surrogate half too, as any other value
// below 0x10000). The room at out is at least 3n + 1 bytes: kernels may
// store whole words and vectors past their last byte but inside that room.
// Returns the end of what was written.
#pragma once

#include <cstddef>

using utf8_encode_kernel = unsigned char*(const unsigned char* units, size_t n, unsigned char* out);
