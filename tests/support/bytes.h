// Byte strings as the tests write and show them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

using bytes = std::vector<unsigned char>;

// "41 A4 40" to bytes.
inline bytes hex(const std::string& t) {
    bytes b;
    for (size_t i = 0; i < t.size();) {
        if (t[i] == ' ') {
            ++i;
            continue;
        }
        // Reads two characters as one byte, so "A4" gives 0xA4; stoul throws std::invalid_argument
        // if no hex digit starts the pair.
        b.push_back(static_cast<unsigned char>(std::stoul(t.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

// Plain text to its bytes ("IL--41").
inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// ASCII text as UCS-2LE.
inline bytes le(const std::string& s) {
    bytes b;
    for (unsigned char c : s) {
        // Low byte first, then a zero high byte: "A" becomes 41 00.
        b.push_back(c);
        b.push_back(0);
    }
    return b;
}

inline bytes cat(std::initializer_list<bytes> parts) {
    bytes b;
    for (const bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

inline std::string show(const bytes& b) {
    std::string s;
    // Two digits, a space and the terminating NUL fill it exactly.
    char buf[4];
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    // Drops the space after the last byte; pop_back on an empty string would be undefined.
    if (!s.empty()) s.pop_back();
    return s;
}

// Stream-buffer iterators skip no whitespace, so every byte is kept; a file that cannot be opened
// gives an empty result, not an exception.
inline bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace test_support
