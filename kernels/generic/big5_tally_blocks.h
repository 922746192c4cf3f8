// What the tally kernels of every instruction set share: the scalar step,
// by the codec's own reader, and the walk over 64-byte blocks classified as
// the decode kernels classify them. Internal linkage, as big5_blocks.h
// explains.
#pragma once

#include <bit>

#include "kernels/big5_tally.h"
#include "kernels/generic/big5_blocks.h"

// The code at in + at alone, where it is one of those counted so; the
// caller counts it in codes.
static inline void big5_tally_code(const unsigned char* in, size_t at, big5_tally* t) {
    const uint32_t i = (uint32_t{in[at]} << 8 | in[at + 1]) - BIG5_TALLY_FIRST_CODE;
    if (((t->counted[i / 64] >> (i % 64)) & 1) == 0) return;
    if (t->count[i]++ == 0) t->first[i] = at;
}

// One character or illegal sequence at in + i: the offset after it.
static inline size_t big5_tally_step(const unsigned char* in, size_t n, size_t i, big5_tally* t) {
    uint32_t inc = 0;
    int err = 0;
    const int len = big5_read(in + i, n - i, &inc, &err);
    if (err == EINVAL) {
        t->cut = true;
        return n;
    }
    if (err != 0) {
        if (t->illegal++ == 0) t->first_illegal = i;
    } else if (len == 2) {
        ++t->codes;
        big5_tally_code(in, i, t);
    } else if (inc == 0 && t->first_nul == UINT64_MAX) {
        t->first_nul = i;
    }
    return i + static_cast<size_t>(len);
}

static inline void big5_tally_steps(const unsigned char* in, size_t n, size_t i, big5_tally* t) {
    while (i < n) i = big5_tally_step(in, n, i, t);
}

// Which leads may start a code counted alone, for a kernel that can look
// bytes up in tables while it classifies a block: those whose row holds such
// a code outside the columns that are counted in every row, and those
// whose trail lies in such a column. The counted bits of one lead's row are
// four words, one bit per trail byte.
struct big5_tally_filter {
    alignas(64) unsigned char rows[128];  // by lead byte less 80: FF or 0
    alignas(64) unsigned char cols[256];  // by trail byte: FF or 0
    // The same as bits, for byte shuffles of 16 entries: byte b's is bit
    // b % 8 of entry b / 8.
    alignas(16) unsigned char row_bits[16];
    alignas(16) unsigned char col_bits[32];
};

static inline void big5_tally_filter_of(const uint64_t* counted, big5_tally_filter* f) {
    *f = {};
    constexpr size_t rows = BIG5_TALLY_CODES / 256;
    uint64_t every[4] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
    for (size_t r = 0; r < rows; ++r) {
        for (size_t w = 0; w < 4; ++w) every[w] &= counted[4 * r + w];
    }
    for (size_t b = 0; b < 256; ++b) f->cols[b] = ((every[b / 64] >> (b % 64)) & 1) != 0 ? 0xFF : 0;
    f->rows[0] = 0;  // 80 leads no code
    for (size_t r = 0; r < rows; ++r) {
        uint64_t other = 0;
        for (size_t w = 0; w < 4; ++w) other |= counted[4 * r + w] & ~every[w];
        f->rows[r + 1] = other != 0 ? 0xFF : 0;
    }
    for (size_t b = 0; b < 256; ++b) {
        const auto bit = static_cast<unsigned char>(1u << (b % 8));
        if (b < 128 && f->rows[b] != 0) f->row_bits[b / 8] |= bit;
        if (f->cols[b] != 0) f->col_bits[b / 8] |= bit;
    }
}

// The blocks, each classified by masks_of(block): an all-ASCII block is
// skipped, a plain one has its codes taken from its lead bits without a
// branch per byte (where masks_of can say which of them may be counted
// alone, only those are looked at one by one), and one with an illegal
// byte goes to the scalar steps, after which the blocks start again where
// they stopped. The rest, under 65 bytes, is the scalar steps' too.
template <class masks_of>
static inline void big5_tally_blocks(const unsigned char* in, size_t n, big5_tally* t, masks_of masks) {
    constexpr bool filters = requires(const big5_tally_filter& f) { masks.candidates(in, f); };
    big5_tally_filter filter;
    if constexpr (filters) big5_tally_filter_of(t->counted, &filter);
    size_t i = 0;
    uint64_t carry = 0;
    while (n - i > 64) {
        const big5_block_masks m = masks(in + i);
        if (m.zero != 0 && t->first_nul == UINT64_MAX) t->first_nul = i + static_cast<size_t>(std::countr_zero(m.zero));
        if ((m.high | carry) == 0) {
            i += 64;
            continue;
        }
        const big5_block_plan plan = big5_plan_block(m, in[i + 64], carry, true);
        if (!plan.plain) {
            const size_t stop = i + 64;
            for (i += carry; i < stop;) i = big5_tally_step(in, n, i, t);
            carry = 0;
            continue;
        }
        const uint64_t leads = plan.starts & m.high;
        t->codes += static_cast<uint64_t>(std::popcount(leads));
        uint64_t look = leads;
        if constexpr (filters) look &= masks.candidates(in + i, filter) | uint64_t{filter.cols[in[i + 64]] & 1u} << 63;
        for (; look != 0; look &= look - 1) big5_tally_code(in, i + static_cast<size_t>(std::countr_zero(look)), t);
        carry = plan.carry;
        i += 64;
    }
    big5_tally_steps(in, n, i + carry, t);
}
