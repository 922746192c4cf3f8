// What the Big5 encode kernels of every instruction set share: the scalar
// steps, one plain character at a time, which are the scalar kernels and
// every vector kernel's way through what its blocks do not take. Everything
// here has internal linkage, for the reason kernels/generic/big5_blocks.h
// gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encodings/UTF-8.h"
#include "encodings/big5_family.h"
#include "kernels/isa.h"

// The output of one plain value at out + o, when it fits: false, with
// nothing written, when it is not plain or does not fit.
static inline bool big5_put_value(const uint16_t* bmp, uint32_t value, unsigned char* out, size_t outleft, size_t& o,
                                  bool nul_plain) {
    if (value < MSB) {
        if ((value == 0 && !nul_plain) || o == outleft) return false;
        out[o++] = static_cast<unsigned char>(value);
        return true;
    }
    const uint32_t code = bmp[value];
    if (code <= BIG5_CODE_ESCAPE || outleft - o < 2) return false;
    out[o] = static_cast<unsigned char>(code >> 8);
    out[o + 1] = static_cast<unsigned char>(code);
    o += 2;
    return true;
}

// One plain UCS-2LE unit at in + i.
static inline bool big5_ucs2le_step(const uint16_t* bmp, const unsigned char* in, size_t inleft, size_t& i,
                                    unsigned char* out, size_t outleft, size_t& o, bool nul_plain) {
    if (inleft - i < 2) return false;
    const uint32_t unit = in[i] | (uint32_t{in[i + 1]} << 8);
    if (!big5_put_value(bmp, unit, out, outleft, o, nul_plain)) return false;
    i += 2;
    return true;
}

// One plain UTF-8 character at in + i, read by the codec's own reader: a
// byte-order mark, a value beyond the BMP or any bad input is not plain.
static inline bool big5_utf8_step(const uint16_t* bmp, const unsigned char* in, size_t inleft, size_t& i,
                                  unsigned char* out, size_t outleft, size_t& o, bool nul_plain) {
    uint32_t inc = INC_NONE;
    int err = 0;
    const int n = utf8_read(in + i, inleft - i, &inc, &err);
    if (err != 0 || n == 4 || inc == INC_NONE) return false;
    if (!big5_put_value(bmp, utf8_decode(inc), out, outleft, o, nul_plain)) return false;
    i += static_cast<size_t>(n);
    return true;
}

// Steps from in + i and out + o on while they take a character, at most up
// to in + stop: false where one does not.
template <auto step>
static inline bool big5_encode_steps(const uint16_t* bmp, const unsigned char* in, size_t inleft, size_t& i,
                                     size_t stop, unsigned char* out, size_t outleft, size_t& o, bool nul_plain) {
    while (i < stop) {
        if (!step(bmp, in, inleft, i, out, outleft, o, nul_plain)) return false;
    }
    return true;
}

// Ends a kernel at in + i and out + o: the steps through the rest, which
// stop exactly where the scalar kernel stops. From the start, it is the
// scalar kernel.
template <auto step>
static inline big5_encoded big5_encode_finish(const uint16_t* bmp, const unsigned char* in, size_t inleft, size_t i,
                                              unsigned char* out, size_t outleft, size_t o, bool nul_plain) {
    big5_encode_steps<step>(bmp, in, inleft, i, inleft, out, outleft, o, nul_plain);
    return {i, o};
}
