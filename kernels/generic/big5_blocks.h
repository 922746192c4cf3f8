// What the Big5 decode kernels of every instruction set share: the scalar
// step, the classification of a 64-byte block, and the index lookups.
// Everything here has internal linkage, so that each kernel's source
// compiles its own copy for its own instruction set and no copy built for a
// newer CPU can be picked for an older one.
#pragma once

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encodings/big5_family.h"
#include "kernels/isa.h"

// The classification below knows the byte format in this shape: every byte
// from 80 up is a lead except 80 and FF, and a trail runs from 40 to FE.
static_assert(BIG5_LEAD_FIRST == MSB + 1 && BIG5_LEAD_FIRST + BIG5_LEADS == 0xFF);
static_assert(BIG5_TRAIL_FIRST == 0x40 && BIG5_TRAIL_FIRST + BIG5_TRAILS == 0xFF);

static inline void big5_put_unit(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The plain character at p, read by the codec's own reader: its length, or 0
// when what starts at p is not plain.
static inline size_t big5_plain_char(const uint16_t* index, const unsigned char* p, size_t left, bool nul_plain,
                                     uint16_t* value) {
    uint32_t inc = INC_NONE;
    int err = 0;
    const int len = big5_read(p, left, &inc, &err);
    if (err != 0 || (inc == 0 && !nul_plain)) return 0;
    const uint16_t v = index[inc < MSB ? inc << 8 : inc];
    if (v == BIG5_INDEX_ESCAPE) return 0;
    *value = v;
    return static_cast<size_t>(len);
}

// One plain character at in + i, to unit k: false, with nothing moved, when
// what starts there is not plain.
static inline bool big5_step(const uint16_t* index, const unsigned char* in, size_t inleft, size_t& i,
                             unsigned char* dst, size_t& k, bool nul_plain) {
    uint16_t v;
    const size_t len = big5_plain_char(index, in + i, inleft - i, nul_plain, &v);
    if (len == 0) return false;
    big5_put_unit(dst + 2 * k, v);
    i += len;
    ++k;
    return true;
}

// The scalar kernel, and every vector kernel's way through what its blocks
// do not take: from in + i and unit k on.
static inline big5_decoded big5_decode_steps(const uint16_t* index, const unsigned char* in, size_t inleft, size_t i,
                                             unsigned char* dst, size_t k, size_t max_chars, bool nul_plain) {
    while (i < inleft && k < max_chars && big5_step(index, in, inleft, i, dst, k, nul_plain)) {
    }
    return {i, k};
}

// A kernel may ask for the input this far ahead of the block it loads:
// with the output's stores taking the memory, the hardware's own prefetch
// falls behind and the block loads wait for it. Measured worth it for the
// AVX-512 kernel (about 13% on mostly-ASCII text, 5% on Chinese text), not
// for the AVX2 one. The address is formed as an integer, since it may lie
// past the input.
inline constexpr uintptr_t BIG5_PREFETCH_AHEAD = 1024;

static inline void big5_prefetch_input(const unsigned char* block) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(block) + BIG5_PREFETCH_AHEAD));
}

// A block of 64 input bytes as bit masks over its bytes (bit i for byte i).
// Blocks follow each other at a fixed stride, so that no load waits for the
// classification of the block before it; a character whose lead is byte 63
// belongs to the block it starts in and takes the next block's first byte.
struct big5_block_masks {
    uint64_t high;     // 80-FF
    uint64_t x80;      // 80
    uint64_t xff;      // FF
    uint64_t below40;  // 00-3F
    uint64_t zero;     // 00
};

struct big5_block_plan {
    uint64_t starts;  // first bytes of the block's characters
    uint64_t carry;   // 1 when byte 63 is a lead: the next block's byte 0 is its trail
    bool plain;       // every character is plain
};

// Within a run of high bytes that starts at a character boundary the leads
// sit at even offsets, and the byte after a low byte always starts a
// character. Adding a run's first bit carries through the whole run and
// clears it, so the runs that start at even bits are found without a branch.
static inline uint64_t big5_lead_bits(uint64_t high) {
    constexpr uint64_t even = 0x5555555555555555u;
    const uint64_t run_starts = high & ~(high << 1);
    const uint64_t even_runs = high & ~(high + (run_starts & even));
    return (even_runs & even) | (high & ~even_runs & ~even);
}

// The checks are on the input bytes alone: a lead must not be 80 or FF, a
// trail must be 40-FE. carry is the plan of the block before; after is the
// byte after the block.
static inline big5_block_plan big5_plan_block(const big5_block_masks& m, unsigned char after, uint64_t carry,
                                              bool nul_plain) {
    const uint64_t lead = big5_lead_bits(m.high & ~carry);
    const uint64_t trail = (lead << 1) | carry;
    const bool after_no_trail = after < BIG5_TRAIL_FIRST || after == 0xFF;
    const uint64_t next_no_trail = ((m.below40 | m.xff) >> 1) | (uint64_t{after_no_trail} << 63);
    uint64_t bad = m.xff | (m.x80 & lead) | (lead & next_no_trail);
    if (!nul_plain) bad |= m.zero;
    return {~trail, lead >> 63, bad == 0};
}

// Whether the index may hold the escape (kernels/big5_decode.h): only then
// do the vector kernels look for it.
static inline bool big5_index_escapes(const uint16_t* index) {
    return index[BIG5_INDEX_ESCAPES_MARK] == BIG5_INDEX_ESCAPE;
}

// A character's entry in the index is at its first byte times 256 plus the
// next byte: its index word. The lookups of a whole chunk run in one loop,
// so that its exit is mispredicted once per chunk and not once per block:
// four at a time, with one load of their words and one store of their
// units. Where the index may hold escapes, each group is checked before it
// is stored. The units stored: n, or those before the group that holds the
// first escape.
template <bool escapes>
struct big5_lookup_units {
    size_t operator()(const uint16_t* index, const uint16_t* words, size_t n, unsigned char* dst) const {
        size_t j = 0;
        if constexpr (std::endian::native == std::endian::little) {
            constexpr uint64_t lane_low = 0x0001000100010001u;
            for (; j + 4 <= n; j += 4) {
                uint64_t w;
                std::memcpy(&w, words + j, sizeof w);
                const uint64_t units = uint64_t{index[w & 0xFFFF]} | uint64_t{index[(w >> 16) & 0xFFFF]} << 16 |
                                       uint64_t{index[(w >> 32) & 0xFFFF]} << 32 | uint64_t{index[w >> 48]} << 48;
                // A lane of all ones is a lane of ~units at zero.
                if (escapes && ((~units - lane_low) & units & (lane_low << 15)) != 0) return j;
                std::memcpy(dst + 2 * j, &units, sizeof units);
            }
        }
        for (; j < n; ++j) {
            const uint16_t v = index[words[j]];
            if (escapes && v == BIG5_INDEX_ESCAPE) return j;
            big5_put_unit(dst + 2 * j, v);
        }
        return n;
    }
};

// The input bytes of the characters of n index words: a word's high byte is
// its character's first byte, and only a lead takes a second.
static inline size_t big5_words_bytes(const uint16_t* words, size_t n) {
    size_t bytes = n;
    for (size_t j = 0; j < n; ++j) bytes += words[j] >> 15;
    return bytes;
}

// The lookups of the m words waiting, to dst from unit k on: no word is
// left waiting. Lookups that meet the escape say false, with k past the
// units stored and i at the first character not stored (no carry), so that
// the scalar steps go on from there and stop exactly before the escape,
// a few characters on, instead of taking the chunk again from its start.
template <class lookup_units>
static inline bool big5_lookup_chunk(const uint16_t* index, const uint16_t* words, size_t& m, unsigned char* dst,
                                     size_t& k, size_t chunk_start, size_t& i, uint64_t& carry, lookup_units lookup) {
    if (m == 0) return true;
    const size_t stored = lookup(index, words, m, dst + 2 * k);
    k += stored;
    const bool plain = stored == m;
    if (!plain) {
        i = chunk_start + big5_words_bytes(words, stored);
        carry = 0;
    }
    m = 0;
    return plain;
}

// Index words collected per chunk: 16 blocks, and room for one block's
// whole-vector stores past the last word. A block takes at most 64
// characters, so a kernel runs its blocks while that much room is left.
inline constexpr size_t BIG5_CHUNK_WORDS = 16 * 64;
inline constexpr size_t BIG5_WORDS_ROOM = BIG5_CHUNK_WORDS + 64;

// When a kernel looks up the words waiting: once they pass `after`. Without
// escapes, once per chunk. With them, after the first block, then after
// chunks that double while no escape comes, up to the whole one: an escape
// ends the call, and the blocks classified past it are classified again by
// the next, so a call classifies at most about twice the blocks it takes
// (one where the escape is in its first), while text without escapes soon
// looks up by whole chunks.
template <bool escapes>
struct big5_lookup_schedule {
    static constexpr size_t WHOLE = BIG5_CHUNK_WORDS - 64;
    size_t after = escapes ? 0 : WHOLE;

    bool due(size_t m) const { return m > after; }
    void looked_up() {
        if (escapes && after < WHOLE) after = std::min(2 * after + 64, WHOLE);
    }
};

// With an index that may hold escapes a vector kernel takes its first
// characters by the scalar steps. After an escape the engine calls again
// at the next character, and in text dense with escapes (every second to
// fifth character beyond the BMP) those calls would each classify a block
// for the few characters before the next escape; the steps meet it sooner.
// Measured on BIG5-HKSCS to UTF-8: 15-18% faster with such an escape every
// second or fifth character, 4-7% slower with one every 20th or 100th,
// and nothing on text of long runs, where the calls are few.
// True when they stopped short of the lead-in: then d is the kernel's
// result. Otherwise the blocks go on from byte i and unit k.
inline constexpr size_t BIG5_LEAD_IN_CHARS = 8;

template <bool escapes>
static inline bool big5_lead_in(const uint16_t* index, const unsigned char* in, size_t inleft, unsigned char* dst,
                                size_t max_chars, bool nul_plain, size_t& i, size_t& k, big5_decoded& d) {
    if constexpr (!escapes) return false;
    const size_t n = std::min(max_chars, BIG5_LEAD_IN_CHARS);
    d = big5_decode_steps(index, in, inleft, 0, dst, 0, n, nul_plain);
    i = d.in_bytes;
    k = d.chars;
    return d.chars < n;
}

// Ends a vector kernel at in + i and unit k: the lookups still waiting,
// then the scalar way through the rest, which stops exactly where the
// scalar kernel stops.
template <class lookup_units>
static inline big5_decoded big5_finish(const uint16_t* index, const uint16_t* words, size_t m, size_t chunk_start,
                                       const unsigned char* in, size_t inleft, size_t i, uint64_t carry,
                                       unsigned char* dst, size_t k, size_t max_chars, bool nul_plain,
                                       lookup_units lookup) {
    big5_lookup_chunk(index, words, m, dst, k, chunk_start, i, carry, lookup);
    return big5_decode_steps(index, in, inleft, i + carry, dst, k, max_chars, nul_plain);
}
