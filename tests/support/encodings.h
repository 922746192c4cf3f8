// What the tests know of each encoding the modules read or write, written
// apart from the codecs: ASCII in it, where its characters start in clean
// text, and a specimen of each kind of input.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/variants.h"

namespace test_support {

// ASCII text in the encoding: two bytes a character in UCS-2LE, one in the
// others.
inline bytes ascii(std::string_view encoding, const std::string& s) { return encoding == "UCS-2LE" ? le(s) : text(s); }

// 0 to 31 ASCII bytes that no module reads together with what follows
// them; streaming texts are tried again after each.
inline std::string ascii_lead_in(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}
inline constexpr size_t LEAD_INS = 32;

// Offsets at which a character of well-formed text starts; at[size] too.
inline std::vector<bool> starts(std::string_view encoding, const bytes& b) {
    std::vector<bool> at(b.size() + 1, false);
    for (size_t i = 0; i < b.size();) {
        at[i] = true;
        if (encoding == "UCS-2LE") {
            i += 2;
        } else if (encoding == "UTF-8") {
            do ++i;
            while (i < b.size() && (b[i] & 0xC0) == 0x80);
        } else {
            i += b[i] >= 0x81 && b[i] <= 0xFE && i + 1 < b.size() && b[i + 1] >= 0x40 ? 2 : 1;
        }
    }
    at[b.size()] = true;
    return at;
}

// The hex groups that write bytes: the prefix and two upper-case digits a
// byte, as plain text.
inline std::string hex_groups(const std::string& prefix, const bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) s += prefix + digits[c >> 4] + digits[c & 0xF];
    return s;
}

// Calls f with every input of one or two bytes, alone and followed by
// `after`, until f returns false; false then.
template <class F>
bool for_every_short_input(const bytes& after, F f) {
    for (unsigned len = 1; len <= 2; ++len) {
        for (unsigned v = 0; v < (1u << (8 * len)); ++v) {
            for (bool then_after : {false, true}) {
                bytes in;
                if (len == 2) in.push_back(static_cast<unsigned char>(v >> 8));
                in.push_back(static_cast<unsigned char>(v));
                if (then_after) in.insert(in.end(), after.begin(), after.end());
                if (!f(in)) return false;
            }
        }
    }
    return true;
}

struct specimens {
    bytes character;             // one character beyond ASCII
    std::vector<bytes> illegal;  // one of each kind of illegal input
    bytes cut;                   // a character that the end of the input cuts off
};

inline const specimens& specimens_of(std::string_view encoding) {
    static const specimens big5p{
        {0xA4, 0x40}, {{0x80}, {0xFF}, {0xA4, 0x0A}, {0xA4, 0xFF}, {0xC8, 0x3F}, {0x81, 0x00}}, {0xA4}};
    // Surrogates of either half alone and the two non-characters.
    static const specimens ucs2le{{0x00, 0x4E}, {{0x00, 0xD8}, {0x00, 0xDC}, {0xFF, 0xFF}, {0xFE, 0xFF}}, {0x41}};
    // A stray trail, a byte never used, overlong, a surrogate, above
    // U+10FFFF, a lead past the last, a sequence cut short by text.
    static const specimens utf8{{0xE4, 0xB8, 0x80},
                                {{0x80},
                                 {0xFF},
                                 {0xC0, 0xAF},
                                 {0xE0, 0x80, 0x80},
                                 {0xED, 0xA0, 0x80},
                                 {0xF4, 0x90, 0x80, 0x80},
                                 {0xF5},
                                 {0xE4, 0xB8, 0x0A}},
                                {0xE4, 0xB8}};
    // The byte format is the whole family's: every variant reads these
    // alike (A440 is U+4E00 in all of them).
    if (encoding == "UCS-2LE") return ucs2le;
    if (encoding == "UTF-8") return utf8;
    if (variant_named(encoding) != nullptr) return big5p;
    throw std::runtime_error("no specimens of " + std::string(encoding));
}

}  // namespace test_support
