// UTF-8 as RFC 3629 has it: the shortest form of each Unicode scalar value,
// U+0000 to U+10FFFF without the surrogates, in 1 to 4 bytes. The inc is the
// character's bytes packed as encoding_common packs them. The codec keeps no
// state between characters.
#pragma once

#include <cerrno>
#include <cstring>

#include "encodings/encoding_common.h"

struct generic_iconv_state;

extern "C" {
ICV_EXPORT extern const encoding_desc utf8_desc;
}

// The inc of U+FEFF, which a reader takes as a byte-order mark.
inline constexpr uint32_t UTF8_BOM_INC = 0xEFBBBF;

// Reads one character; on bad input sets *err. An ill-formed sequence is
// EILSEQ with the length of its maximal subpart: the longest start of a
// well-formed sequence, or the one bad byte. Such a start that reaches the
// end of the input is EINVAL with 0. A byte-order mark gives INC_NONE.
static inline int utf8_read(const unsigned char* p, size_t left, uint32_t* inc, int* err) {
    const uint32_t lead = p[0];
    if (__builtin_expect(lead < 0x80, 1)) {
        *inc = lead;
        return 1;
    }
    // The length, and the range of the second byte: the ranges of E0, ED,
    // F0 and F4 exclude overlong forms, surrogates and values past U+10FFFF.
    size_t n;
    uint32_t lo = 0x80;
    uint32_t hi = 0xBF;
    if (lead - 0xC2 <= 0xDF - 0xC2) {
        n = 2;
    } else if (lead - 0xE0 <= 0xEF - 0xE0) {
        n = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead - 0xF0 <= 0xF4 - 0xF0) {
        n = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {  // continuation bytes, C0, C1, F5 to FF
        *err = EILSEQ;
        return 1;
    }
    uint32_t v = lead;
    for (size_t i = 1; i < n; ++i) {
        if (i == left) {
            *err = EINVAL;
            return 0;
        }
        const uint32_t b = p[i];
        if (b - lo > hi - lo) {
            *err = EILSEQ;
            return static_cast<int>(i);
        }
        lo = 0x80;
        hi = 0xBF;
        v = (v << 8) | b;
    }
    *inc = v == UTF8_BOM_INC ? INC_NONE : v;
    return static_cast<int>(n);
}

// The scalar value of an inc that utf8_read gave.
static inline uint32_t utf8_decode(uint32_t inc) {
    if (inc < 0x80) return inc;
    if (inc < 0x10000) return ((inc >> 2) & 0x7C0) | (inc & 0x3F);
    if (inc < 0x1000000) return ((inc >> 4) & 0xF000) | ((inc >> 2) & 0xFC0) | (inc & 0x3F);
    return ((inc >> 6) & 0x1C0000) | ((inc >> 4) & 0x3F000) | ((inc >> 2) & 0xFC0) | (inc & 0x3F);
}

static inline bool utf8_representable(uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// The inc of a scalar value: its shortest form.
static inline uint32_t utf8_encode(uint32_t v) {
    if (v < 0x80) return v;
    if (v < 0x800) return 0xC080 | ((v << 2) & 0x1F00) | (v & 0x3F);
    if (v < 0x10000) return 0xE08080 | ((v << 4) & 0xF0000) | ((v << 2) & 0x3F00) | (v & 0x3F);
    return 0xF0808080 | ((v << 6) & 0x7000000) | ((v << 4) & 0x3F0000) | ((v << 2) & 0x3F00) | (v & 0x3F);
}

// INC_NONE, a byte-order mark, has no value.
static inline int utf8_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
    if (inc == INC_NONE) return -1;
    *ucs4 = utf8_decode(inc);
    *ucs4_len = 4;
    return 4;
}

// Every scalar value has a form; U+FEFF too, written as a character: the
// codec itself never adds a byte-order mark.
static inline int ucs4_to_utf8_inc(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) {
    return map_each_value(inc, ucs4, ucs4_len, [](uint32_t* out, uint32_t v) {
        if (!utf8_representable(v)) return false;
        *out = utf8_encode(v);
        return true;
    });
}

static inline int utf8_write(uint32_t inc, unsigned char* out, size_t left, int* err) {
    if (__builtin_expect(inc < 0x80 && left != 0, 1)) {
        out[0] = static_cast<unsigned char>(inc);
        return 1;
    }
    unsigned char mb[4];
    const int n = inc_to_mb(inc, mb);
    if (left < static_cast<size_t>(n)) {
        *err = E2BIG;
        return 0;
    }
    std::memcpy(out, mb, static_cast<size_t>(n));
    return n;
}

// The engine's view of UTF-8 as a source, with every operation inlined.
struct utf8_source {
    explicit utf8_source(generic_iconv_state*) {}
    static int read(generic_iconv_state*, const unsigned char* p, size_t left, uint32_t* inc, int& err) {
        return utf8_read(p, left, inc, &err);
    }
    static int to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) { return utf8_inc_to_ucs4(ucs4, ucs4_len, inc); }
    static int hex_to_int(uint32_t inc) { return ascii_hex_to_int(inc); }
    static const uint32_t* non_id_prefix() { return GENERIC_NON_ID_UCS4_REPLACE_PREFIX; }
    static const uint32_t* illegal_prefix() { return GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX; }
    static void save_udata(generic_iconv_state*) {}
    static void restore_udata(generic_iconv_state*) {}
};

// The engine's view of UTF-8 as a target, with every operation inlined.
struct utf8_target {
    explicit utf8_target(generic_iconv_state*) {}
    static int to_inc(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) {
        return ucs4_to_utf8_inc(inc, ucs4, ucs4_len);
    }
    static int output(generic_iconv_state*, uint32_t inc, unsigned char* out, size_t left, int& err) {
        return utf8_write(inc, out, left, &err);
    }
    static const uint32_t* non_id_chars() { return GENERIC_UCS4_NON_ID_CHARS; }
    static size_t non_id_chars_len() { return sizeof GENERIC_UCS4_NON_ID_CHARS; }
    static void save_udata(generic_iconv_state*) {}
    static void restore_udata(generic_iconv_state*) {}
};
