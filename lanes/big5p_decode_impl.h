// What the kernels share: the scalar step, the classification of a 64-byte
// block, and the table lookups. Everything here has internal linkage, so
// that each kernel's source compiles its own copy for its own instruction
// set and no copy built for a newer CPU can be picked for an older one.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "encodings/BIG5+.h"
#include "lanes/big5p_decode.h"

// The classification below knows the byte format in this shape: every byte
// from 80 up is a lead except 80 and FF, and a trail runs from 40 to FE.
static_assert(BIG5P_LEAD_FIRST == MSB + 1 && BIG5P_LEAD_FIRST + BIG5P_LEADS == 0xFF);
static_assert(BIG5P_TRAIL_FIRST == 0x40 && BIG5P_TRAIL_FIRST + BIG5P_TRAILS == 0xFF);

static inline void big5p_put_unit(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The plain character at p, read by the codec's own reader: its length, or 0
// when what starts at p is not plain.
static inline size_t big5p_plain_char(const unsigned char* p, size_t left, bool nul_plain, uint16_t* value) {
    uint32_t inc = INC_NONE;
    int err = 0;
    const int len = big5p_read(p, left, &inc, &err);
    if (err != 0 || (inc == 0 && !nul_plain)) return 0;
    *value = big5p_ucs2_index[inc < MSB ? inc << 8 : inc];
    return static_cast<size_t>(len);
}

// One plain character at in + i, to unit k: false, with nothing moved, when
// what starts there is not plain.
static inline bool big5p_step(const unsigned char* in, size_t inleft, size_t& i, unsigned char* dst, size_t& k,
                              bool nul_plain) {
    uint16_t v;
    const size_t len = big5p_plain_char(in + i, inleft - i, nul_plain, &v);
    if (len == 0) return false;
    big5p_put_unit(dst + 2 * k, v);
    i += len;
    ++k;
    return true;
}

// The scalar kernel, and every vector kernel's way through what its blocks
// do not take: from in + i and unit k on.
static inline big5p_decoded big5p_decode_steps(const unsigned char* in, size_t inleft, size_t i, unsigned char* dst,
                                               size_t k, size_t max_chars, bool nul_plain) {
    while (i < inleft && k < max_chars && big5p_step(in, inleft, i, dst, k, nul_plain)) {
    }
    return {i, k};
}

// A block of 64 input bytes that starts at a character boundary, as bit
// masks over its bytes (bit i for byte i).
struct big5p_block_masks {
    uint64_t high;     // 80-FF
    uint64_t x80;      // 80
    uint64_t xff;      // FF
    uint64_t below40;  // 00-3F
    uint64_t zero;     // 00
};

struct big5p_block_plan {
    uint64_t starts;  // first bytes of the characters the block takes
    unsigned len;     // bytes it takes: 63 when byte 63 is a lead
    bool plain;       // everything taken is plain
};

// Within a run of high bytes that starts at a character boundary the leads
// sit at even offsets, and the byte after a low byte always starts a
// character. Adding a run's first bit carries through the whole run and
// clears it, so the runs that start at even bits are found without a branch.
static inline uint64_t big5p_lead_bits(uint64_t high) {
    constexpr uint64_t even = 0x5555555555555555u;
    const uint64_t run_starts = high & ~(high << 1);
    const uint64_t even_runs = high & ~(high + (run_starts & even));
    return (even_runs & even) | (high & ~even_runs & ~even);
}

// The checks are on the input bytes alone: a lead must not be 80 or FF, a
// trail must be 40-FE. A lead in byte 63 is left to the next block.
static inline big5p_block_plan big5p_plan_block(const big5p_block_masks& m, bool nul_plain) {
    const uint64_t lead = big5p_lead_bits(m.high);
    const uint64_t trail = lead << 1;
    uint64_t bad = m.xff | (m.x80 & lead) | (m.below40 & trail);
    if (!nul_plain) bad |= m.zero;
    const uint64_t last_lead = lead & (uint64_t{1} << 63);
    return {~(trail | last_lead), static_cast<unsigned>(64 - (last_lead >> 63)), bad == 0};
}

// A character's index into the 64K table is its first byte times 256 plus
// the next byte. The lookups of a whole chunk run in one loop, so that its
// exit is mispredicted once per chunk and not once per block: the m words
// waiting give the units from k on.
static inline void big5p_lookup_units(const uint16_t* index, size_t& m, unsigned char* dst, size_t& k) {
    unsigned char* const o = dst + 2 * k;
#pragma GCC unroll 8
    for (size_t j = 0; j < m; ++j) big5p_put_unit(o + 2 * j, big5p_ucs2_index[index[j]]);
    k += m;
    m = 0;
}

// Index words collected per chunk: 16 blocks, and room for one block's
// whole-vector stores past the last word. A block takes at most 64
// characters, so a kernel runs its blocks while that much room is left.
inline constexpr size_t BIG5P_CHUNK_WORDS = 16 * 64;
inline constexpr size_t BIG5P_INDEX_ROOM = BIG5P_CHUNK_WORDS + 64;

// Ends a vector kernel at in + i and unit k: the lookups still waiting,
// then the scalar way through the rest, which stops exactly where the
// scalar kernel stops.
static inline big5p_decoded big5p_finish(const uint16_t* index, size_t m, const unsigned char* in, size_t inleft,
                                         size_t i, unsigned char* dst, size_t k, size_t max_chars, bool nul_plain) {
    big5p_lookup_units(index, m, dst, k);
    return big5p_decode_steps(in, inleft, i, dst, k, max_chars, nul_plain);
}
