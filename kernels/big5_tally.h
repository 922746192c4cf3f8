// Counting the two-byte codes of Big5 bytes: the kernel of the detector's
// one pass, which counts for every variant at once since they all pair
// their bytes alike.
//
// A kernel reads the whole input as the codec's reader does (big5_read),
// and counts each code of a lead 81-FE and a trail 40-FE in codes; a code
// whose bit is set in counted it also counts alone, adding one to its count
// and, when the count leaves 0, storing the code's byte offset as its first.
// The detector asks only for the codes where the variants differ: the bulk
// of a text, read alike by all of them, then costs no store.
//
// Each illegal sequence the reader refuses (80, FF, a lead before 00-3F
// alone, a lead before FF with it) adds one to illegal; the first one's
// offset goes to first_illegal. The first NUL byte's offset goes to
// first_nul, so that no other pass need look for one. A lead byte that
// ends the input is no error here: cut says so, and the caller decides
// (more input may follow). Every instruction set's kernel gives exactly the
// scalar kernel's tally.
#pragma once

#include <cstddef>
#include <cstdint>

// The codes counted, each at its raw bytes less this: leads from 81 on.
inline constexpr uint32_t BIG5_TALLY_FIRST_CODE = 0x8100;
inline constexpr uint32_t BIG5_TALLY_CODES = 0x10000 - BIG5_TALLY_FIRST_CODE;

struct big5_tally {
    const uint64_t* counted;  // BIG5_TALLY_CODES bits: code i is bit i % 64 of word i / 64
    uint32_t* count;          // BIG5_TALLY_CODES entries, zero before the first call
    uint64_t* first;          // BIG5_TALLY_CODES entries, meaningful where count is not 0
    uint64_t codes = 0;
    uint64_t illegal = 0;
    uint64_t first_illegal = 0;       // meaningful where illegal is not 0
    uint64_t first_nul = UINT64_MAX;  // UINT64_MAX: none
    bool cut = false;                 // the last byte is a lead
};

using big5_tally_kernel = void(const unsigned char* in, size_t n, big5_tally* t);
