// A transliteration library for tests: counts its calls and answers some
// values with results that a careful engine must not trust.
#include <cstddef>
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int translit_probe_calls = 0;

__attribute__((visibility("default"))) int transliterate(uint32_t* out, size_t* out_len, const uint32_t* ucs4,
                                                         size_t ucs4_len) {
    ++translit_probe_calls;
    if (ucs4_len < 4) return 0;
    switch (*ucs4) {
        case 0x4E00:  // two values
            out[0] = 'y';
            out[1] = 'i';
            *out_len = 8;
            return 1;
        case 0x4E59:  // a transliteration that is empty: write nothing
            *out_len = 0;
            return 1;
        case 0x4E01:  // claims more than the room it was given
            *out_len = 36;
            return 1;
        case 0x4E03:  // not whole values
            out[0] = 'q';
            *out_len = 6;
            return 1;
        case 0x4E09:  // a value the target cannot write either
            out[0] = 0x4E09;
            *out_len = 4;
            return 1;
        default: return 0;
    }
}
}
