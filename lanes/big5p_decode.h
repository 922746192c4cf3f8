// Reading Big5+ by runs: the decode that every module reading Big5+ builds
// its lane on, with one kernel per instruction set and the choice between
// them made once, from what the CPU offers.
//
// A kernel converts the longest prefix of plain characters: ASCII bytes (NUL
// too, unless nul_plain is false) and double-byte codes of a lead 81-FE and
// a trail 40-FE, at most max_chars of them. It stops before anything else:
// any other byte, a lead byte that ends the input. Every value goes out as
// one little-endian 16-bit unit at dst (no alignment needed, 2 * max_chars
// bytes of room; nothing is written past the units reported). A UCS-2LE
// target takes the units as its output; another target decodes into a
// buffer of its own and writes from there. Every kernel gives exactly the
// scalar kernel's result, except that with leave_ascii a vector kernel may
// also stop before a block of 64 plain ASCII bytes, at a character
// boundary, for a caller that copies ASCII as it stands to take over; what
// it converted is then the scalar kernel's result up to there.
#pragma once

#include <cstddef>
#include <cstdint>

struct big5p_decoded {
    size_t in_bytes;  // input consumed, always whole characters
    size_t chars;     // 16-bit units written
};

using big5p_decode_fn = big5p_decoded (*)(const unsigned char* in, size_t inleft, unsigned char* dst,
                                          size_t max_chars, bool nul_plain, bool leave_ascii);

// Decodes with the kernel chosen for this process.
big5p_decoded big5p_decode(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                           bool nul_plain, bool leave_ascii);

// The kernels. Outside x86-64 only the scalar one exists.
big5p_decoded big5p_decode_scalar(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                  bool nul_plain, bool leave_ascii);
#if defined(__x86_64__)
big5p_decoded big5p_decode_sse2(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                bool nul_plain, bool leave_ascii);
big5p_decoded big5p_decode_avx2(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                bool nul_plain, bool leave_ascii);
big5p_decoded big5p_decode_avx512(const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                                  bool nul_plain, bool leave_ascii);
#endif

// The lanes, slowest first.
enum class big5p_lane { scalar, sse2, avx2, avx512 };
inline constexpr big5p_lane BIG5P_LANES[] = {big5p_lane::scalar, big5p_lane::sse2, big5p_lane::avx2,
                                             big5p_lane::avx512};

const char* big5p_lane_name(big5p_lane lane);
// Whether this build has the kernel and this CPU (and its OS) can run it.
bool big5p_lane_supported(big5p_lane lane);
// The fastest supported lane: what a process uses unless told otherwise.
big5p_lane big5p_lane_best();
// The lane big5p_decode uses now, choosing it if no call has yet.
big5p_lane big5p_lane_chosen();
// For tests and benchmarks: makes big5p_decode use this lane from now on.
// Refuses (false, nothing changed) a lane this CPU cannot run.
bool big5p_lane_force(big5p_lane lane);
