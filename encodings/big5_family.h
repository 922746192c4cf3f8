// The Big5 family: one codec for every variant of encodings/big5_variants.h,
// parameterised by the variant's tables. All variants share the byte format:
// ASCII bytes 00-7F, and two-byte characters of a lead byte 81-FE with a
// trail byte 40-FE; they differ in which codes are characters and which.
// The codec keeps no state between characters.
#pragma once

#include <bit>
#include <cerrno>

#include "encodings/big5_variants.h"
#include "encodings/encoding_common.h"

struct generic_iconv_state;

inline constexpr uint32_t BIG5_LEAD_FIRST = 0x81;
inline constexpr uint32_t BIG5_LEADS = 126;
inline constexpr uint32_t BIG5_TRAIL_FIRST = 0x40;
inline constexpr uint32_t BIG5_TRAILS = 191;
inline constexpr unsigned MSB = 0x80;

// In an index by raw bytes: not a value to copy. The code is no character of
// the variant, or one of two values or of a value beyond the BMP; the exact
// step reads it from the table. U+FFFF is a noncharacter, never a table value.
inline constexpr uint16_t BIG5_INDEX_ESCAPE = 0xFFFF;
// In an index by value: a value whose code only the exact step writes (it
// starts a two-value sequence). 0 means no code; every code is 8140 or above.
inline constexpr uint16_t BIG5_CODE_ESCAPE = 1;

// A two-byte code of the grid: a lead 81-FE and a trail 40-FE.
constexpr bool big5_code_in_grid(uint32_t code) {
    return (code >> 8) - BIG5_LEAD_FIRST < BIG5_LEADS && (code & 0xFF) - BIG5_TRAIL_FIRST < BIG5_TRAILS;
}

// Where a code of the grid stands in a variant's table, so that the exact
// step finds its entry without a search: a bit per code, each row's 191
// trails in three words, and how many of the table's codes come before each
// word.
inline constexpr uint32_t BIG5_ROW_WORDS = 3;
static_assert(BIG5_TRAILS <= 64 * BIG5_ROW_WORDS);
struct big5_table_rank {
    uint64_t bits[BIG5_LEADS * BIG5_ROW_WORDS];
    uint16_t before[BIG5_LEADS * BIG5_ROW_WORDS];
};
// A code's bit in a big5_table_rank; the codes of the grid ascend with it.
constexpr uint32_t big5_rank_bit(uint32_t code) {
    return ((code >> 8) - BIG5_LEAD_FIRST) * 64 * BIG5_ROW_WORDS + (code & 0xFF) - BIG5_TRAIL_FIRST;
}

// The way from Big5 of one variant: its table and the index derived from it.
struct big5_forward_map {
    const code_pair* tab;  // <id>_unicode_tab: every code with a character, by code
    size_t len;
    const code_pair* second;  // the second values of two-value codes, by code
    size_t second_len;
    // By the two raw bytes, first byte high: rows 00-7F give their first
    // byte, so that an ASCII byte and whatever follows looks up alike; a
    // code of one BMP value gives it; every other code of the grid holds
    // BIG5_INDEX_ESCAPE (the positions off the grid are filler, see
    // big5_variant.cpp).
    const uint16_t* index;
    const big5_table_rank* rank;  // of tab
};

// The way back of one variant, as a module links it: the full table with its
// index in the modules that write the variant, a one-entry placeholder
// without one in those that only read it.
struct big5_reverse_map {
    const code_pair* tab;  // unicode_<id>_tab, by value
    size_t len;
    // By BMP value: the code, 0 for none (ASCII included, which is written as
    // itself), BIG5_CODE_ESCAPE for a value that starts a sequence.
    const uint16_t* bmp;
    // The two-value codes as the engine composes them, by first value.
    const compose_entry* sequences;
    size_t sequences_len;
};

// Each variant's exported descriptor and tables, its hidden maps, and the
// traits class through which the codec reaches them.
#define ICV_BIG5_DECLARE(id, ...)                                         \
    extern "C" {                                                          \
    ICV_EXPORT extern const code_pair id##_unicode_tab[];                 \
    ICV_EXPORT extern const code_pair unicode_##id##_tab[];               \
    ICV_EXPORT extern const encoding_desc id##_desc;                      \
    }                                                                     \
    ICV_HIDDEN extern const uint16_t id##_ucs2_index[0x10000];            \
    ICV_HIDDEN extern const uint16_t id##_bmp_index[0x10000];             \
    ICV_HIDDEN extern const big5_forward_map id##_forward;                \
    ICV_HIDDEN extern const big5_reverse_map id##_reverse;                \
    struct id##_variant {                                                 \
        static const big5_forward_map& forward() { return id##_forward; } \
        static const big5_reverse_map& reverse() { return id##_reverse; } \
        static const encoding_desc* desc() { return &id##_desc; }         \
    };
ICV_BIG5_VARIANTS(ICV_BIG5_DECLARE)
#undef ICV_BIG5_DECLARE

// Reads one character; on bad input sets *err (EILSEQ with the length of the
// bad sequence: 1 for 80, FF or a lead before a byte 00-3F, 2 for a lead
// before FF; or EINVAL with 0 for a lead byte that ends the input). Whether
// the code is a character of the variant is the mapping's question.
static inline int big5_read(const unsigned char* p, size_t left, uint32_t* inc, int* err) {
    const uint32_t lead = p[0];
    if (lead < MSB) {
        *inc = lead;
        return 1;
    }
    if (lead - BIG5_LEAD_FIRST >= BIG5_LEADS) {  // 80 and FF
        *err = EILSEQ;
        return 1;
    }
    if (left == 1) {
        *err = EINVAL;
        return 0;
    }
    const uint32_t trail = p[1];
    if (trail < BIG5_TRAIL_FIRST) {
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

// The exact step of a code of the grid the index does not answer: the table's entry,
// and a second value where the code has two. 0 for a code without one.
static inline int big5_exact_to_ucs4(const big5_forward_map& f, uint32_t code, uint32_t* ucs4, size_t* ucs4_len) {
    const uint32_t bit = big5_rank_bit(code);
    const uint64_t word = f.rank->bits[bit / 64];
    if ((word >> bit % 64 & 1) == 0) return 0;
    const code_pair* e = f.tab + f.rank->before[bit / 64] + std::popcount(word & ((uint64_t{1} << bit % 64) - 1));
    ucs4[0] = e->value;
    *ucs4_len = 4;
    if (f.second_len != 0) {
        const code_pair* s = code_pair_search(f.second, f.second_len, code);
        if (s != nullptr) {
            ucs4[1] = s->value;
            *ucs4_len = 8;
        }
    }
    return 4;
}

// An inc of one ASCII byte maps to itself; one of two bytes (or four, read
// by its first two) through the variant's table, of which the index is the
// direct form. ucs4 has room for two values.
template <class V>
static inline int big5_family_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
    if (inc < MSB) {
        *ucs4 = inc;
        *ucs4_len = 4;
        return 4;
    }
    const bool two = inc >= 0x100 && inc <= 0xFFFF;
    GI_REQUIRE(two || inc >= 0x01000000);  // never a single byte of 80-FF, nor three bytes
    const uint32_t code = two ? inc : inc >> 16;
    // Off the grid no code is in the table (the index holds filler there).
    if (!big5_code_in_grid(code)) return 0;
    const big5_forward_map& f = V::forward();
    const uint16_t v = f.index[code];
    if (__builtin_expect(v == BIG5_INDEX_ESCAPE, 0)) return big5_exact_to_ucs4(f, code, ucs4, ucs4_len);
    *ucs4 = v;
    *ucs4_len = 4;
    return 4;
}

// The two-byte code of a Unicode value, 0 when it has none; ASCII is the
// caller's. The index answers where the module has one; the search of the
// table is the definition.
template <class V>
static inline uint32_t big5_code_of(uint32_t ucs4) {
    const big5_reverse_map& r = V::reverse();
    if (r.bmp != nullptr && ucs4 <= 0xFFFF) {
        const uint32_t code = r.bmp[ucs4];
        if (code != BIG5_CODE_ESCAPE) return code;
    }
    const code_pair* e = code_pair_search(r.tab, r.len, ucs4);
    return e == nullptr ? 0 : e->value;
}

// The incs of UCS-4 values (one or two), 4 bytes per inc; 0 when one of them
// has no code.
template <class V>
static inline int big5_to_inc(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) {
    return map_each_value(inc, ucs4, ucs4_len, [](uint32_t* out, uint32_t v) {
        if (v < MSB) {
            *out = v;
            return true;
        }
        const uint32_t code = big5_code_of<V>(v);
        *out = code;
        return code != 0;
    });
}

// Writes an inc as its one or two bytes (a restored or replacement inc may be
// any single byte).
static inline int big5_write(uint32_t inc, unsigned char* out, size_t left, int* err) {
    unsigned char mb[4];
    const int len = inc_to_mb(inc, mb);
    if (left < static_cast<size_t>(len)) {
        *err = E2BIG;
        return 0;
    }
    for (int i = 0; i < len; ++i) out[i] = mb[i];
    return len;
}

// The engine's view of a variant as a source, with every operation inlined.
template <class V>
struct big5_source {
    explicit big5_source(generic_iconv_state*) {}
    static int read(generic_iconv_state*, const unsigned char* p, size_t left, uint32_t* inc, int& err) {
        return big5_read(p, left, inc, &err);
    }
    static int to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
        return big5_family_inc_to_ucs4<V>(ucs4, ucs4_len, inc);
    }
    static int hex_to_int(uint32_t inc) { return ascii_hex_to_int(inc); }
    static const uint32_t* non_id_prefix() { return GENERIC_NON_ID_UCS4_REPLACE_PREFIX; }
    static const uint32_t* illegal_prefix() { return GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX; }
    static void save_udata(generic_iconv_state*) {}
    static void restore_udata(generic_iconv_state*) {}
};

// The engine's view of a variant as a target, with every operation inlined.
template <class V>
struct big5_target {
    explicit big5_target(generic_iconv_state*) {}
    static int to_inc(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) {
        return big5_to_inc<V>(inc, ucs4, ucs4_len);
    }
    static int output(generic_iconv_state*, uint32_t inc, unsigned char* out, size_t left, int& err) {
        return big5_write(inc, out, left, &err);
    }
    static const uint32_t* non_id_chars() { return GENERIC_UCS4_NON_ID_CHARS; }
    static size_t non_id_chars_len() { return sizeof GENERIC_UCS4_NON_ID_CHARS; }
    static void save_udata(generic_iconv_state*) {}
    static void restore_udata(generic_iconv_state*) {}
};
