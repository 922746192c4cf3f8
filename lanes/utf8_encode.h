// Writing 16-bit units as UTF-8: what a module that decodes Big5+ into
// units writes from there when its target is UTF-8. One kernel per lane of
// the decode, so that forcing a lane forces both; every kernel gives
// exactly the scalar kernel's bytes.
//
// units holds n little-endian 16-bit values, each written as the one to
// three bytes of its UTF-8 form (a surrogate half too, as any other value
// below 0x10000). The room at out is at least 3n + 1 bytes: kernels may
// store whole words and vectors past their last byte but inside that room.
// Returns the end of what was written.
#pragma once

#include <cstddef>

#include "lanes/big5p_decode.h"

unsigned char* utf8_encode_units(big5p_lane lane, const unsigned char* units, size_t n, unsigned char* out);

// The kernels: scalar (SSE2 for ASCII where the build has it), SSSE3 for
// the AVX2 lane, AVX-512 (BW, VBMI2) for the AVX-512 lane.
unsigned char* utf8_encode_units_scalar(const unsigned char* units, size_t n, unsigned char* out);
#if defined(__x86_64__)
unsigned char* utf8_encode_units_ssse3(const unsigned char* units, size_t n, unsigned char* out);
unsigned char* utf8_encode_units_avx512(const unsigned char* units, size_t n, unsigned char* out);
#endif
