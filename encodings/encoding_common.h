// What the engine knows of an encoding: the descriptor record, the inc (one
// character packed big-endian into 32 bits), and the helpers and constant
// strings that every encoding source shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "generic_iconv/precondition.h"

struct generic_iconv_state;

extern "C" {

// One entry of a mapping table; tables are sorted by key with no key twice.
struct code_pair {
    uint32_t key;
    uint32_t value;
};

// The constant record through which the engine reaches one encoding. Empty
// slots are null; the engine tests the optional ones before calling them.
struct encoding_desc {
    const uint32_t* non_id_chars;
    size_t non_id_chars_len;
    const uint32_t* non_id_prefix;
    size_t non_id_prefix_len;
    const uint32_t* illegal_prefix;
    size_t illegal_prefix_len;
    int (*hex_to_int)(uint32_t inc);
    int (*init_udata)(void** udata);
    int (*save_udata)(void* udata);
    int (*restore_udata)(void* udata);
    int (*read_char)(generic_iconv_state* st, const char* inbuf, size_t inbytesleft, uint32_t* inc);
    int (*read_wchar)(generic_iconv_state* st, const char* inbuf, size_t inbytesleft, uint32_t* inc);
    int (*output_char)(generic_iconv_state* st, uint32_t inc, char* outbuf, size_t outbytesleft);
    int (*output_wchar)(generic_iconv_state* st, uint32_t inc, char* outbuf, size_t outbytesleft);
    int (*output_reset)(generic_iconv_state* st, char* outbuf, size_t outbytesleft);
    int (*inc_to_ucs4)(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc);
    int (*ucs4_to_inc)(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len);
};

// Two UCS-4 values that a target writes as one inc: a character of two code
// points. A compose table is sorted by first, then second.
struct compose_entry {
    uint32_t first;
    uint32_t second;
    uint32_t inc;
};

}  // extern "C"

// In the read direction: bytes were consumed without producing a character.
inline constexpr uint32_t INC_NONE = 0xFFFFFFFFu;

// Each source that uses these strings has its own copy (internal linkage).
static constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[] = {0x3F};                              // "?"
static constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {0x4E, 0x49, 0x2D, 0x2D};   // "NI--"
static constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {0x49, 0x4C, 0x2D, 0x2D};  // "IL--"

// The first six fields of a descriptor whose encoding uses these strings.
#define GENERIC_DESC_STRINGS                                                                         \
    GENERIC_UCS4_NON_ID_CHARS, sizeof GENERIC_UCS4_NON_ID_CHARS, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, \
        sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,              \
        sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX

// Packs len bytes (0 to 4), first byte most significant.
static inline uint32_t mb_to_inc(const unsigned char* mb, size_t len, uint32_t* inc) {
    GI_REQUIRE(len <= 4);
    uint32_t v = 0;
    for (size_t i = 0; i < len; ++i) v = (v << 8) | mb[i];
    *inc = v;
    return v;
}

// Unpacks an inc into 1 to 4 bytes, most significant first; returns the count.
static inline int inc_to_mb(uint32_t inc, unsigned char mb[4]) {
    const int n = inc >= 0x01000000u ? 4 : inc >= 0x10000u ? 3 : inc >= 0x100u ? 2 : 1;
    for (int i = 0; i < n; ++i) mb[i] = static_cast<unsigned char>(inc >> (8 * (n - 1 - i)));
    return n;
}

// Most UCS-4 values one character has (a code of two code points).
inline constexpr size_t CHAR_VALUES_MAX = 2;

// The incs of the UCS-4 values of one character (ucs4_len bytes, one value
// or two), one inc per value by one(&inc, value), which says whether the
// value has one: their byte length, or 0, storing nothing, when a value has
// none.
template <class F>
static inline int map_each_value(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len, F one) {
    GI_REQUIRE(ucs4_len != 0 && ucs4_len % 4 == 0 && ucs4_len / 4 <= CHAR_VALUES_MAX);
    uint32_t incs[CHAR_VALUES_MAX];
    const size_t n = ucs4_len / 4;
    for (size_t i = 0; i < n; ++i) {
        if (!one(&incs[i], ucs4[i])) return 0;
    }
    for (size_t i = 0; i < n; ++i) inc[i] = incs[i];
    return static_cast<int>(ucs4_len);
}

static inline int ascii_hex_to_int(uint32_t inc) {
    if (inc >= '0' && inc <= '9') return static_cast<int>(inc - '0');
    if (inc >= 'A' && inc <= 'F') return static_cast<int>(inc - 'A' + 10);
    if (inc >= 'a' && inc <= 'f') return static_cast<int>(inc - 'a' + 10);
    return -1;
}

// The module's public symbols; everything else stays hidden.
#define ICV_EXPORT __attribute__((visibility("default")))
// Shared between a module's sources, never exported, whatever the build's default.
#define ICV_HIDDEN __attribute__((visibility("hidden")))

// Binary search of a table sorted by key; reads only the n entries it holds.
// constexpr, so that indexes can be derived from tables while compiling.
// Without branches on the keys: the codes a text looks up come in no order,
// and a mispredicted step costs more than the few steps saved by stopping
// at an early match.
static constexpr const code_pair* code_pair_search(const code_pair* tab, size_t n, uint32_t key) {
    if (n == 0) return nullptr;
    // The last entry whose key is at most key lies in [tab, tab + n).
    while (n > 1) {
        const size_t half = n / 2;
        tab = __builtin_expect_with_probability(tab[half].key <= key, 1, 0.5) ? tab + half : tab;
        n -= half;
    }
    return tab->key == key ? tab : nullptr;
}
