// Reading Big5+ by runs: the kernel that the fast paths of the modules
// reading Big5+ are built on.
//
// A kernel converts the longest prefix of plain characters: ASCII bytes (NUL
// too, unless nul_plain is false) and double-byte codes of a lead 81-FE and
// a trail 40-FE, at most max_chars of them. It stops before anything else:
// any other byte, a lead byte that ends the input. Every value goes out as
// one little-endian 16-bit unit at dst (no alignment needed, 2 * max_chars
// bytes of room; nothing is written past the units reported). A UCS-2LE
// target takes the units as its output; another target decodes into a
// buffer of its own and writes from there. Every instruction set's kernel
// gives exactly the scalar kernel's result, except that with leave_ascii a
// vector kernel may also stop before a block of 64 plain ASCII bytes, at a
// character boundary, for a caller that copies ASCII as it stands to take
// over; what it converted is then the scalar kernel's result up to there.
#pragma once

#include <cstddef>
#include <cstdint>

struct big5p_decoded {
    size_t in_bytes;  // input consumed, always whole characters
    size_t chars;     // 16-bit units written
};

using big5p_decode_kernel = big5p_decoded(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                          bool nul_plain, bool leave_ascii);
