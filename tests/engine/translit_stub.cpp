// A transliteration library for tests, standing in for the one that the
// engine loads at every open. It knows a handful of ideographs by their
// romanisation, which is enough to exercise every outcome of the call: a
// transliteration, an empty one, and none.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
struct entry {
    uint32_t ucs4;
    const char* text;  // empty: the character is to be written as nothing
};
constexpr entry table[] = {
    {0x4E00, "yi"}, {0x4E09, "san"}, {0x4E2D, "zhong"}, {0x4E8C, "er"}, {0x6587, "wen"}, {0x200B, ""},
};
}  // namespace

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t* out, size_t* out_len,
                                                                    const uint32_t* ucs4, size_t ucs4_len) {
    if (ucs4_len < sizeof(uint32_t)) return 0;
    for (const entry& e : table) {
        if (e.ucs4 != *ucs4) continue;
        const size_t n = std::strlen(e.text);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(e.text[i]);
        *out_len = n * sizeof(uint32_t);
        return 1;
    }
    return 0;
}
