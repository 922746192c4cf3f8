// The committed sample texts in each encoding of the modules, and a small
// UTF-8 encoder written apart from the codec.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"

namespace test_support {

// The shortest UTF-8 form of a scalar value.
inline bytes utf8(uint32_t v) {
    if (v < 0x80) return {static_cast<unsigned char>(v)};
    if (v < 0x800) return {static_cast<unsigned char>(0xC0 | v >> 6), static_cast<unsigned char>(0x80 | (v & 0x3F))};
    if (v < 0x10000) {
        return {static_cast<unsigned char>(0xE0 | v >> 12), static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F)),
                static_cast<unsigned char>(0x80 | (v & 0x3F))};
    }
    return {static_cast<unsigned char>(0xF0 | v >> 18), static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F)),
            static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F)), static_cast<unsigned char>(0x80 | (v & 0x3F))};
}

// UCS-2LE units to UTF-8.
inline bytes utf8_of_ucs2le(const bytes& ucs2le) {
    bytes out;
    for (size_t i = 0; i + 1 < ucs2le.size(); i += 2) {
        const bytes c = utf8(ucs2le[i] | uint32_t{ucs2le[i + 1]} << 8);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

struct sample {
    std::string name;
    bytes big5p;
    bytes ucs2le;  // made independently from the mapping source
    bytes utf8;    // the same characters

    // The text in one of the modules' encodings.
    const bytes& in(std::string_view encoding) const {
        if (encoding == "BIG5+") return big5p;
        if (encoding == "UCS-2LE") return ucs2le;
        if (encoding == "UTF-8") return utf8;
        throw std::runtime_error("no sample form for " + std::string(encoding));
    }
};

// Every committed Big5+ sample with its expected UCS-2LE form, read once,
// by name from the last: fortunes, the most varied text, comes first.
inline const std::vector<sample>& samples() {
    static const std::vector<sample> all = [] {
        std::vector<sample> v;
        for (const auto& e : std::filesystem::directory_iterator(ICV_SAMPLES_DIR)) {
            const std::filesystem::path p = e.path();
            if (p.extension() != ".big5p" && p.extension() != ".big5") continue;
            std::filesystem::path expected = p;
            expected.replace_extension(".ucs2le");
            if (!std::filesystem::exists(expected)) continue;
            const bytes ucs2le = read_file(expected);
            v.push_back({p.filename().string(), read_file(p), ucs2le, utf8_of_ucs2le(ucs2le)});
        }
        std::sort(v.begin(), v.end(), [](const sample& a, const sample& b) { return a.name > b.name; });
        return v;
    }();
    return all;
}

// A committed sample of one variant of the family besides Big5+, in the
// variant's folder: its bytes, written by the variant's reference, and the
// UTF-8 its reference reads them as.
struct variant_sample {
    std::string name;
    bytes text;
    bytes utf8;
};

// The samples of the variant with this id, by name.
inline std::vector<variant_sample> variant_samples(std::string_view id) {
    std::vector<variant_sample> v;
    const std::filesystem::path dir = std::filesystem::path(ICV_SAMPLES_DIR) / id;
    if (!std::filesystem::is_directory(dir)) return v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::filesystem::path p = e.path();
        if (p.extension() != "." + std::string(id)) continue;
        std::filesystem::path expected = p;
        expected.replace_extension(".utf8");
        v.push_back({p.filename().string(), read_file(p), read_file(expected)});
    }
    std::sort(v.begin(), v.end(), [](const variant_sample& a, const variant_sample& b) { return a.name < b.name; });
    return v;
}

}  // namespace test_support
