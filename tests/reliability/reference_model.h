// A second, deliberately plain converter written from the Big5+ byte format
// and the behaviour word's rules, without the engine's code: the tests and
// the fuzz targets compare the module against it.
//
//   00-7F           one byte, the character itself
//   80, FF          never a first byte: illegal, one byte
//   81-FE 40-FE     a character, value from the table's grid slot
//   81-FE 00-3F     illegal, the lead alone; the ASCII byte is read again
//   81-FE FF        illegal, two bytes
//   81-FE at end    incomplete: nothing consumed (illegal in a one-shot string)
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encodings/encoding_common.h"
#include "icv/module.h"

namespace reference {

using bytes = std::vector<unsigned char>;

enum class kind { ascii, character, illegal, truncated };

struct sequence {
    kind k;
    size_t len;      // bytes the sequence occupies (0 when truncated)
    uint32_t value;  // Unicode value for ascii and character
};

inline bool is_lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

inline sequence next(const unsigned char* p, size_t left, const code_pair* table) {
    const unsigned char b = p[0];
    if (b < 0x80) return {kind::ascii, 1, b};
    if (!is_lead(b)) return {kind::illegal, 1, 0};
    if (left == 1) return {kind::truncated, 0, 0};
    const unsigned char t = p[1];
    if (t < 0x40) return {kind::illegal, 1, 0};
    if (t == 0xFF) return {kind::illegal, 2, 0};
    return {kind::character, 2, table[(b - 0x81) * 191 + (t - 0x40)].value};
}

// Offsets at which a sequence starts when the input is read from offset 0;
// boundary[size] is true as well.
inline std::vector<bool> boundaries(const unsigned char* p, size_t n) {
    std::vector<bool> at(n + 1, false);
    size_t i = 0;
    while (i < n) {
        at[i] = true;
        i += (is_lead(p[i]) && i + 1 < n && p[i + 1] >= 0x40) ? 2 : 1;
    }
    at[n] = true;
    return at;
}

inline bool is_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline unsigned hex_value(unsigned char c) { return c <= '9' ? c - '0' : c <= 'F' ? c - 'A' + 10 : c - 'a' + 10; }

// Whole group "IL--hh" or "NI--hh" at p whose restore bit is on.
inline bool group_at(const unsigned char* p, size_t left, uint32_t behavior) {
    if (left < 6 || !is_hex(p[4]) || !is_hex(p[5])) return false;
    const bool il = (behavior & UNHEX_ILLEGAL) && p[0] == 'I' && p[1] == 'L' && p[2] == '-' && p[3] == '-';
    const bool ni = (behavior & UNHEX_NON_ID) && p[0] == 'N' && p[1] == 'I' && p[2] == '-' && p[3] == '-';
    return il || ni;
}

// Length of the start of a group at p, up to 6, under the restore bits.
inline size_t group_match(const unsigned char* p, size_t left, uint32_t behavior) {
    const char* prefix = nullptr;
    if ((behavior & UNHEX_NON_ID) && p[0] == 'N') prefix = ICV_NON_ID_PREFIX;
    if ((behavior & UNHEX_ILLEGAL) && p[0] == 'I') prefix = ICV_ILLEGAL_PREFIX;
    if (prefix == nullptr) return 0;
    size_t k = 1;
    while (k < 6 && k < left && (k < 4 ? p[k] == static_cast<unsigned char>(prefix[k]) : is_hex(p[k]))) ++k;
    return k;
}

struct result {
    bool failed = false;
    int err = 0;
    bytes out;
    size_t consumed = 0;
};

// What one sequence writes: at most two hex groups of six characters.
struct unit {
    unsigned char b[24];
    size_t n = 0;
};

inline void put_ucs2le(unit& u, uint32_t v) {
    u.b[u.n++] = static_cast<unsigned char>(v);
    u.b[u.n++] = static_cast<unsigned char>(v >> 8);
}

// What the bytes of an illegal sequence become, or false when the call must
// stop there. The first of drop, "?", hex that is set decides.
inline bool replace_illegal(uint32_t behavior, const unsigned char* p, size_t len, unit& u) {
    if (behavior & DROP_ILLEGAL) return true;
    if (behavior & STR_REPLACE_ILLEGAL) {
        put_ucs2le(u, '?');
        return true;
    }
    if (behavior & HEX_ILLEGAL) {
        static const char digits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < len; ++i) {
            for (char c : {'I', 'L', '-', '-', digits[p[i] >> 4], digits[p[i] & 0xF]}) {
                put_ucs2le(u, static_cast<unsigned char>(c));
            }
        }
        return true;
    }
    return false;
}

// One conversion of all of `in` with `room` output bytes. A normal
// conversion call followed by the end-of-input call when string_mode is
// false; the one-shot string conversion when it is true (only the two
// lowest bits of the word act there, and the caller passes them). The
// restore bits are modelled for a whole input with room for all of it.
inline result convert(uint32_t behavior, const unsigned char* in, size_t n, const code_pair* table,
                      bool string_mode = false, size_t room = SIZE_MAX) {
    result r;
    size_t pos = 0;
    const bool restore = !string_mode && (behavior & (UNHEX_ILLEGAL | UNHEX_NON_ID));
    while (pos < n && room != 0) {
        if (restore && group_at(in + pos, n - pos, behavior)) {
            r.out.push_back(static_cast<unsigned char>(hex_value(in[pos + 4]) * 16 + hex_value(in[pos + 5])));
            --room;
            pos += 6;
            continue;
        }
        const sequence s = next(in + pos, n - pos, table);
        unit u;
        size_t take = s.len;
        if (s.k == kind::ascii && s.value == 0 && string_mode) {
            if (!(behavior & STR_SKIP_NUL)) break;  // ends the string, successfully
        } else if (s.k == kind::ascii || s.k == kind::character) {
            put_ucs2le(u, s.value);
        } else if (s.k == kind::truncated && !string_mode) {
            r.failed = true;
            r.err = EINVAL;
            break;
        } else {
            if (s.k == kind::truncated) take = n - pos;
            if (!replace_illegal(behavior, in + pos, s.len, u)) {
                r.failed = true;
                r.err = s.k == kind::truncated ? EINVAL : EILSEQ;
                break;
            }
        }
        if (u.n > room) {
            r.failed = true;
            r.err = E2BIG;
            break;
        }
        r.out.insert(r.out.end(), u.b, u.b + u.n);
        room -= u.n;
        pos += take;
    }
    if (!r.failed && pos < n && room == 0) {
        r.failed = true;
        r.err = E2BIG;
    }
    r.consumed = pos;
    return r;
}

}  // namespace reference
