// UCS-2: one 16-bit code unit per character, U+0000 to U+FFFD without the
// surrogates. The inc is the code unit itself. The byte order lives in a
// small private record; this module always chooses little endian.
#pragma once

#include <cerrno>

#include "encodings/encoding_common.h"
#include "generic_iconv/generic_iconv.h"

struct unicode_udata {
    unsigned endianness_assigned : 4;
    unsigned little_endian : 4;
    unsigned bom_written : 4;
};

extern "C" {
ICV_EXPORT extern const encoding_desc ucs2le_desc;
}

// The byte order of a conversion, chosen at its first read or write (and
// again after a reset): little endian, and no byte-order mark due, the fixed
// choice that makes this descriptor the little-endian one. Every reader and
// writer of the record asks here.
static inline bool ucs2_little_endian(unicode_udata* u) {
    if (__builtin_expect(!u->endianness_assigned, 0)) {
        u->endianness_assigned = 1;
        u->little_endian = 1;
        u->bom_written = 1;
    }
    return u->little_endian != 0;
}

static inline bool ucs2_representable(uint32_t v) { return v < 0xFFFE && (v < 0xD800 || v > 0xDFFF); }

static inline int ucs4_to_ucs2_inc(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) {
    return map_each_value(inc, ucs4, ucs4_len, [](uint32_t* out, uint32_t v) {
        if (!ucs2_representable(v)) return false;
        *out = v;
        return true;
    });
}

// Reads the code unit at p (two bytes there); a byte-order mark reads as
// INC_NONE, the non-characters FFFE and FFFF and the surrogates are illegal.
static inline int ucs2_read(const unsigned char* p, bool little, uint32_t* inc, int* err) {
    const uint32_t c = little ? (p[0] | (uint32_t{p[1]} << 8)) : ((uint32_t{p[0]} << 8) | p[1]);
    if (c == 0xFEFF) {
        *inc = INC_NONE;  // a byte-order mark is consumed and writes nothing
        return 2;
    }
    if (c == 0xFFFE || c == 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        *err = EILSEQ;
        return 2;
    }
    *inc = c;
    return 2;
}

static inline int ucs2_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
    if (inc == INC_NONE) return -1;
    *ucs4 = inc;
    *ucs4_len = 4;
    return 4;
}

static inline int ucs2_write(uint32_t inc, unsigned char* out, size_t left, bool little, int* err) {
    if (left < 2) {
        *err = E2BIG;
        return 0;
    }
    const auto lo = static_cast<unsigned char>(inc);
    const auto hi = static_cast<unsigned char>(inc >> 8);
    out[0] = little ? lo : hi;
    out[1] = little ? hi : lo;
    return 2;
}

// The record's byte order, asked for at the first read or write of a call,
// as the descriptor's operations do, and then kept in a local.
class ucs2_byte_order {
public:
    explicit ucs2_byte_order(void* udata) : rec_(static_cast<unicode_udata*>(udata)) {}
    bool little() {
        if (__builtin_expect(!chosen_, 0)) {
            little_ = ucs2_little_endian(rec_);
            chosen_ = true;
        }
        return little_;
    }

private:
    unicode_udata* rec_;
    bool chosen_ = false;
    bool little_ = true;
};

// The engine's view of UCS-2LE as a target, with every operation inlined.
class ucs2le_target {
public:
    explicit ucs2le_target(generic_iconv_state* st) : order_(st->to_enc_udata) {}

    static int to_inc(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) {
        return ucs4_to_ucs2_inc(inc, ucs4, ucs4_len);
    }
    int output(generic_iconv_state*, uint32_t inc, unsigned char* out, size_t left, int& err) {
        return ucs2_write(inc, out, left, order_.little(), &err);
    }
    static const uint32_t* non_id_chars() { return GENERIC_UCS4_NON_ID_CHARS; }
    static size_t non_id_chars_len() { return sizeof GENERIC_UCS4_NON_ID_CHARS; }
    static void save_udata(generic_iconv_state*) {}
    static void restore_udata(generic_iconv_state*) {}

private:
    ucs2_byte_order order_;
};

// The engine's view of UCS-2LE as a source, with every operation inlined.
class ucs2le_source {
public:
    explicit ucs2le_source(generic_iconv_state* st) : order_(st->from_enc_udata) {}

    int read(generic_iconv_state*, const unsigned char* p, size_t left, uint32_t* inc, int& err) {
        if (left == 1) {
            err = EINVAL;
            return 0;
        }
        // The record is given its choice as the descriptor's read gives it;
        // this side is little endian by its type, and a constant order lets
        // the compiler fold the byte swap away.
        order_.little();
        return ucs2_read(p, true, inc, &err);
    }
    static int to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) { return ucs2_inc_to_ucs4(ucs4, ucs4_len, inc); }
    static int hex_to_int(uint32_t inc) { return ascii_hex_to_int(inc); }
    static const uint32_t* non_id_prefix() { return GENERIC_NON_ID_UCS4_REPLACE_PREFIX; }
    static const uint32_t* illegal_prefix() { return GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX; }
    static void save_udata(generic_iconv_state*) {}
    static void restore_udata(generic_iconv_state*) {}

private:
    ucs2_byte_order order_;
};
