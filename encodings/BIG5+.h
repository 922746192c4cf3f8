// Big5+: ASCII bytes 00-7F, and two-byte characters of a lead byte 81-FE with
// a trail byte 40-FE. The codec keeps no state between characters.
#pragma once

#include <cerrno>

#include "encodings/encoding_common.h"

struct generic_iconv_state;

// The full code grid: 126 lead bytes by 191 trail bytes.
inline constexpr uint32_t BIG5P_LEAD_FIRST = 0x81;
inline constexpr uint32_t BIG5P_LEADS = 126;
inline constexpr uint32_t BIG5P_TRAIL_FIRST = 0x40;
inline constexpr uint32_t BIG5P_TRAILS = 191;
inline constexpr size_t BIG5P_UNICODE_TAB_LEN = BIG5P_LEADS * BIG5P_TRAILS;
inline constexpr unsigned MSB = 0x80;
// The value of a grid code without a character.
inline constexpr uint16_t BIG5P_NO_CHAR = 0xFFFD;
// An index entry that is no plain character, for the exact step to read (U+FFFF is a noncharacter, never a value).
inline constexpr uint16_t BIG5_INDEX_ESCAPE = 0xFFFF;

extern "C" {
ICV_EXPORT extern const code_pair big5p_unicode_tab[BIG5P_UNICODE_TAB_LEN];
// Its length is the one of the reverse data the module links (big5p_reverse).
ICV_EXPORT extern const code_pair unicode_big5p_tab[];
ICV_EXPORT extern const encoding_desc big5p_desc;
}

// big5p_unicode_tab indexed by the two raw bytes of a character, first byte
// high, for lookups without a search: rows 00-7F give their first byte, so
// that an ASCII byte and whatever follows it looks up alike; grid codes give
// their value; every other position (lead 80 or FF, trail below 40 or FF),
// which valid input never reaches, holds BIG5P_NO_CHAR. Derived at compile
// time from the table, beside it.
ICV_HIDDEN extern const uint16_t big5p_ucs2_index[0x10000];

// The reverse data a module links: the full table with its BMP index in the
// modules that write Big5+ (unicode_big5p_tab.cpp), the one-entry placeholder
// without an index in those that only read it (unicode_big5p_placeholder.cpp).
struct big5p_reverse_map {
    const code_pair* tab;  // unicode_big5p_tab
    size_t len;
    const uint16_t* bmp;  // big5p_bmp_index, or null
};
ICV_HIDDEN extern const big5p_reverse_map big5p_reverse;

// The full table indexed by BMP value: the two-byte code of each value, 0
// for none (ASCII included, which is written as itself). Derived at compile
// time from the table; only the modules that write Big5+ have it.
ICV_HIDDEN extern const uint16_t big5p_bmp_index[0x10000];

// The two-byte code of a Unicode value, 0 when it has none; ASCII is the
// caller's. The index answers where the module has one (the full table holds
// BMP values only); the search of the table is the definition.
static inline uint32_t big5p_code_of(uint32_t ucs4) {
    const big5p_reverse_map& r = big5p_reverse;
    if (r.bmp != nullptr) return ucs4 <= 0xFFFF ? r.bmp[ucs4] : 0;
    const code_pair* e = code_pair_search(r.tab, r.len, ucs4);
    return e == nullptr ? 0 : e->value;
}

// Reads one character; on bad input sets *err (EILSEQ with the length of the
// bad sequence: 1 for 80, FF or a lead before a byte 00-3F, 2 for a lead
// before FF; or EINVAL with 0 for a lead byte that ends the input).
static inline int big5p_read(const unsigned char* p, size_t left, uint32_t* inc, int* err) {
    const uint32_t lead = p[0];
    if (lead < MSB) {
        *inc = lead;
        return 1;
    }
    if (lead - BIG5P_LEAD_FIRST >= BIG5P_LEADS) {  // 80 and FF
        *err = EILSEQ;
        return 1;
    }
    if (left == 1) {
        *err = EINVAL;
        return 0;
    }
    const uint32_t trail = p[1];
    if (trail < BIG5P_TRAIL_FIRST) {
        // An ASCII byte is never swallowed by a broken lead: the lead alone
        // is illegal and the byte is read again as the character it is, so
        // a newline, quote or '<' after it survives every illegal mode.
        *err = EILSEQ;
        return 1;
    }
    if (trail == 0xFF) {
        *err = EILSEQ;
        return 2;
    }
    *inc = (lead << 8) | trail;
    return 2;
}

// The entry for a two-byte code. The full grid puts each code at a known
// index, so that slot is tried first; the binary search stays the definition
// and serves any sorted table.
static inline const code_pair* big5p_lookup(uint32_t code) {
    const uint32_t row = (code >> 8) - BIG5P_LEAD_FIRST;
    const uint32_t col = (code & 0xFF) - BIG5P_TRAIL_FIRST;
    if (row < BIG5P_LEADS && col < BIG5P_TRAILS) {
        const code_pair* e = &big5p_unicode_tab[row * BIG5P_TRAILS + col];
        if (e->key == code) return e;
    }
    return code_pair_search(big5p_unicode_tab, BIG5P_UNICODE_TAB_LEN, code);
}

// An inc of one ASCII byte maps to itself; one of two bytes (or four, read
// by its first two) through the table.
static inline int big5p_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
    uint32_t value = inc;
    if (inc >= MSB) {
        const bool two = inc >= 0x100 && inc <= 0xFFFF;
        GI_REQUIRE(two || inc >= 0x01000000);  // never a single byte of 80-FF, nor three bytes
        const code_pair* e = big5p_lookup(two ? inc : inc >> 16);
        if (e == nullptr) return 0;
        value = e->value;
    }
    *ucs4 = value;
    *ucs4_len = 4;
    return 4;
}

// The engine's view of Big5+ as a source, with every operation inlined.
struct big5p_source {
    explicit big5p_source(generic_iconv_state*) {}
    static int read(generic_iconv_state*, const unsigned char* p, size_t left, uint32_t* inc, int& err) {
        return big5p_read(p, left, inc, &err);
    }
    static int to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
        return big5p_inc_to_ucs4(ucs4, ucs4_len, inc);
    }
    static int hex_to_int(uint32_t inc) { return ascii_hex_to_int(inc); }
    static const uint32_t* non_id_prefix() { return GENERIC_NON_ID_UCS4_REPLACE_PREFIX; }
    static const uint32_t* illegal_prefix() { return GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX; }
    static void save_udata(generic_iconv_state*) {}
    static void restore_udata(generic_iconv_state*) {}
};

// A UCS-4 value to the inc of its Big5+ character (an ASCII byte, or a
// two-byte code); 0 when Big5+ has none.
static inline int big5p_to_inc(uint32_t* inc, uint32_t ucs4) {
    if (ucs4 < MSB) {
        *inc = ucs4;
        return 4;
    }
    const uint32_t code = big5p_code_of(ucs4);
    if (code == 0) return 0;
    *inc = code;
    return 4;
}

// Writes an inc as its one or two bytes (a restored or replacement inc may be
// any single byte).
static inline int big5p_write(uint32_t inc, unsigned char* out, size_t left, int* err) {
    unsigned char mb[4];
    const int len = inc_to_mb(inc, mb);
    if (left < static_cast<size_t>(len)) {
        *err = E2BIG;
        return 0;
    }
    for (int i = 0; i < len; ++i) out[i] = mb[i];
    return len;
}

// The engine's view of Big5+ as a target, with every operation inlined.
struct big5p_target {
    explicit big5p_target(generic_iconv_state*) {}
    static int to_inc(uint32_t* inc, const uint32_t* ucs4, size_t) { return big5p_to_inc(inc, *ucs4); }
    static int output(generic_iconv_state*, uint32_t inc, unsigned char* out, size_t left, int& err) {
        return big5p_write(inc, out, left, &err);
    }
    static const uint32_t* non_id_chars() { return GENERIC_UCS4_NON_ID_CHARS; }
    static size_t non_id_chars_len() { return sizeof GENERIC_UCS4_NON_ID_CHARS; }
    static void save_udata(generic_iconv_state*) {}
    static void restore_udata(generic_iconv_state*) {}
};
