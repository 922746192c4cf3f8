// What the UTF-8 kernels of every instruction set share: the way one unit
// at a time, with runs of eight ASCII units taken whole. Everything here has
// internal linkage, for the reason kernels/generic/big5p_blocks.h gives.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/UTF-8.h"
#include "kernels/isa.h"

namespace {

#if defined(__SSE2__)
// 0xFFFF in the units below 0x80.
inline __m128i ascii_units(__m128i v) {
    return _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-0x80)), _mm_setzero_si128());
}
inline bool all_ascii(__m128i v) { return _mm_movemask_epi8(ascii_units(v)) == 0xFFFF; }
#endif

// Units [i, n), one at a time but for runs of eight ASCII units.
unsigned char* encode_from(const unsigned char* units, size_t n, unsigned char* out, size_t i) {
    while (i < n) {
#if defined(__SSE2__)
        if (n - i >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
            if (all_ascii(v)) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
                out += 8;
                i += 8;
                continue;
            }
        }
#endif
        const uint32_t v = units[2 * i] | (uint32_t{units[2 * i + 1]} << 8);
        const uint32_t inc = utf8_encode(v);
        if (v < 0x80) {
            *out++ = static_cast<unsigned char>(inc);
        } else if (v < 0x800) {
            out[0] = static_cast<unsigned char>(inc >> 8);
            out[1] = static_cast<unsigned char>(inc);
            out += 2;
        } else {
            const uint32_t bytes = __builtin_bswap32(inc) >> 8;  // in memory order
            std::memcpy(out, &bytes, 4);                         // the spare byte of the room
            out += 3;
        }
        ++i;
    }
    return out;
}

}  // namespace
