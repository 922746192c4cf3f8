// What the Big5+ decode kernels of every instruction set share: the scalar
// step, the classification of a 64-byte block, and the table lookups.
// Everything here has internal linkage, so that each kernel's source
// compiles its own copy for its own instruction set and no copy built for a
// newer CPU can be picked for an older one.
#pragma once

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encodings/BIG5+.h"
#include "kernels/isa.h"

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

// A kernel may ask for the input this far ahead of the block it loads:
// with the output's stores taking the memory, the hardware's own prefetch
// falls behind and the block loads wait for it. Measured worth it for the
// AVX-512 kernel (about 13% on mostly-ASCII text, 5% on Chinese text), not
// for the AVX2 one. The address is formed as an integer, since it may lie
// past the input.
inline constexpr uintptr_t BIG5P_PREFETCH_AHEAD = 1024;

static inline void big5p_prefetch_input(const unsigned char* block) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(block) + BIG5P_PREFETCH_AHEAD));
}

// A block of 64 input bytes as bit masks over its bytes (bit i for byte i).
// Blocks follow each other at a fixed stride, so that no load waits for the
// classification of the block before it; a character whose lead is byte 63
// belongs to the block it starts in and takes the next block's first byte.
struct big5p_block_masks {
    uint64_t high;     // 80-FF
    uint64_t x80;      // 80
    uint64_t xff;      // FF
    uint64_t below40;  // 00-3F
    uint64_t zero;     // 00
};

struct big5p_block_plan {
    uint64_t starts;  // first bytes of the block's characters
    uint64_t carry;   // 1 when byte 63 is a lead: the next block's byte 0 is its trail
    bool plain;       // every character is plain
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
// trail must be 40-FE. carry is the plan of the block before; after is the
// byte after the block.
static inline big5p_block_plan big5p_plan_block(const big5p_block_masks& m, unsigned char after, uint64_t carry,
                                                bool nul_plain) {
    const uint64_t lead = big5p_lead_bits(m.high & ~carry);
    const uint64_t trail = (lead << 1) | carry;
    const bool after_no_trail = after < BIG5P_TRAIL_FIRST || after == 0xFF;
    const uint64_t next_no_trail = ((m.below40 | m.xff) >> 1) | (uint64_t{after_no_trail} << 63);
    uint64_t bad = m.xff | (m.x80 & lead) | (lead & next_no_trail);
    if (!nul_plain) bad |= m.zero;
    return {~trail, lead >> 63, bad == 0};
}

// A character's index into the 64K table is its first byte times 256 plus
// the next byte. The lookups of a whole chunk run in one loop, so that its
// exit is mispredicted once per chunk and not once per block: the m words
// waiting give the units from k on. On a little-endian host four at a
// time, with one load of their words and one store of their units.
static inline void big5p_lookup_units(const uint16_t* index, size_t& m, unsigned char* dst, size_t& k) {
    const uint16_t* const tab = big5p_ucs2_index;
    unsigned char* const o = dst + 2 * k;
    size_t j = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; j + 4 <= m; j += 4) {
            uint64_t words;
            std::memcpy(&words, index + j, sizeof words);
            const uint64_t units = uint64_t{tab[words & 0xFFFF]} | uint64_t{tab[(words >> 16) & 0xFFFF]} << 16 |
                                   uint64_t{tab[(words >> 32) & 0xFFFF]} << 32 | uint64_t{tab[words >> 48]} << 48;
            std::memcpy(o + 2 * j, &units, sizeof units);
        }
    }
    for (; j < m; ++j) big5p_put_unit(o + 2 * j, tab[index[j]]);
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
