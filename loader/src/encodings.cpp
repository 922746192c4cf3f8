#include "icv/encodings.h"

#include <algorithm>

#include "encodings/big5_variants.h"

namespace icv {

namespace {

// The usual names of iconv(1) and glibc, so that a user's habits carry over.
#define ICV_VARIANT_ALIASES(id, name, gconv, ...) constexpr std::string_view k_##id[] = {__VA_ARGS__};
ICV_BIG5_VARIANTS(ICV_VARIANT_ALIASES)
#undef ICV_VARIANT_ALIASES
constexpr std::string_view kUcs2Le[] = {"UCS2LE", "UNICODELITTLE"};
constexpr std::string_view kUtf8[] = {"UTF8"};

// A newline byte is never a trail byte of the Big5 family (those are 40-FE)
// nor a UTF-8 continuation byte, and UCS-2LE units sit at even offsets.
#define ICV_VARIANT_NAMES(id, name, ...) {name, k_##id, CutPoint::after_newline_byte},
constexpr EncodingNames kEncodings[] = {
    ICV_BIG5_VARIANTS(ICV_VARIANT_NAMES){"UCS-2LE", kUcs2Le, CutPoint::after_newline_unit},
    {"UTF-8", kUtf8, CutPoint::after_newline_byte},
};
#undef ICV_VARIANT_NAMES

const EncodingNames* find(std::string_view canonical) {
    for (const EncodingNames& e : kEncodings) {
        if (e.canonical == canonical) return &e;
    }
    return nullptr;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

std::span<const EncodingNames> known_encodings() { return kEncodings; }

std::string canonical_encoding_name(std::string_view name) {
    for (const EncodingNames& e : kEncodings) {
        if (same_ignoring_case(name, e.canonical)) return std::string(e.canonical);
        for (std::string_view alias : e.aliases) {
            if (same_ignoring_case(name, alias)) return std::string(e.canonical);
        }
    }
    std::string upper(name);
    std::ranges::transform(upper, upper.begin(), ascii_upper);
    return upper;
}

std::span<const std::string_view> encoding_aliases(std::string_view canonical) {
    const EncodingNames* e = find(canonical);
    return e != nullptr ? e->aliases : std::span<const std::string_view>();
}

CutPoint cut_point(std::string_view canonical) {
    const EncodingNames* e = find(canonical);
    return e != nullptr ? e->cut : CutPoint::none;
}

}  // namespace icv
