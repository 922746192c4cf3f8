// Writing the Big5 family by runs: the kernels that the fast paths of the
// modules writing a Big5 variant are built on, one for a UCS-2LE source and
// one for a UTF-8 source.
//
// Every variant writes its characters alike and differs only in its index
// by value (big5_reverse_map::bmp): 65,536 entries, 0 for a value without a
// code (ASCII too, which is written as itself), BIG5_CODE_ESCAPE for one
// whose code only the engine's exact step writes, else the code, which lies
// in the grid and so is 8140 or above.
//
// A kernel converts the longest prefix of plain characters: ASCII (NUL too,
// unless nul_plain is false), written as its byte, and values whose entry is
// a code, written as the code's two bytes, lead first. It stops before
// anything else and before a character that does not fit into what is left
// of outleft: for a UCS-2LE source an odd last byte, a unit without a code
// (a lone surrogate or a byte-order mark among them); for a UTF-8 source
// any sequence that is ill-formed, cut by the end of the input, or of a
// value beyond the BMP or without a code. Every instruction set's kernel
// gives exactly the scalar kernel's result: the same bytes taken and
// written. A vector kernel may store past what it reports, but never past
// outleft.
#pragma once

#include <cstddef>
#include <cstdint>

struct big5_encoded {
    size_t in_bytes;   // input consumed, always whole characters
    size_t out_bytes;  // output written
};

using big5_encode_kernel = big5_encoded(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out,
                                        size_t outleft, bool nul_plain);
