// Reading the Big5 family by runs: the kernel that the fast paths of the
// modules reading a Big5 variant are built on.
//
// Every variant pairs its bytes alike and differs only in its index: 65,536
// entries by the two raw bytes of a character, first byte high, rows 00-7F
// giving their first byte (so an ASCII byte and whatever follows it look up
// alike), a grid code its value or BIG5_INDEX_ESCAPE (see
// BIG5_INDEX_ESCAPES_MARK).
//
// A kernel converts the longest prefix of plain characters: ASCII bytes (NUL
// too, unless nul_plain is false) and double-byte codes of a lead 81-FE and
// a trail 40-FE whose entry is not the escape, at most max_chars of them. It
// stops before anything else: any other byte, a lead byte that ends the
// input, a code whose entry is the escape (for the engine's exact step).
// Every value goes out as one little-endian 16-bit unit at dst (no alignment
// needed, 2 * max_chars bytes of room; nothing is written past the units
// reported). A UCS-2LE target takes the units as its output; another target
// decodes into a buffer of its own and writes from there. Every instruction
// set's kernel gives exactly the scalar kernel's result, except that with
// leave_ascii a vector kernel may also stop before a block of 64 plain ASCII
// bytes, at a character boundary, for a caller that copies ASCII as it
// stands to take over; what it converted is then the scalar kernel's result
// up to there.
#pragma once

#include <cstddef>
#include <cstdint>

// The index's entry for the bytes FF FF, which are never a character: an
// index that holds the escape anywhere holds it here too, and one that does
// not holds something else there. The vector kernels look for the escape
// only in an index so marked, so that one without it, Big5+'s, costs no
// check (measured 12-18% of the AVX-512 kernel on Chinese text).
inline constexpr uint32_t BIG5_INDEX_ESCAPES_MARK = 0xFFFF;

struct big5_decoded {
    size_t in_bytes;  // input consumed, always whole characters
    size_t chars;     // 16-bit units written
};

using big5_decode_kernel = big5_decoded(const uint16_t* index, const unsigned char* in, size_t inleft,
                                        unsigned char* dst, size_t max_chars, bool nul_plain, bool leave_ascii);
