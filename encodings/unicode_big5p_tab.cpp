// The full Unicode to Big5+ table, for the modules that write Big5+, defined
// from its generated entries, with the direct index over the BMP derived
// from it at compile time. A module links this file or the placeholder
// (unicode_big5p_placeholder.cpp), never both.
#include "encodings/BIG5+.h"
#include "encodings/index_ladder.h"

// constexpr, so that the index below can read it while compiling.
extern "C" ICV_EXPORT constexpr code_pair unicode_big5p_tab[] = {
#include "encodings/unicode_big5p_tab.inc"
};

namespace {

constexpr size_t LEN = sizeof unicode_big5p_tab / sizeof unicode_big5p_tab[0];

// The index needs every key to be a BMP value from 0x80 up, each once, and
// every code to be a two-byte one; the table search needs the keys sorted.
constexpr bool keys_sorted_and_in_the_bmp() {
    for (size_t i = 0; i < LEN; ++i) {
        const code_pair e = unicode_big5p_tab[i];
        if (e.key < MSB || e.key > 0xFFFF || e.value < 0x100 || e.value > 0xFFFF) return false;
        if (i > 0 && unicode_big5p_tab[i - 1].key >= e.key) return false;
    }
    return true;
}
static_assert(keys_sorted_and_in_the_bmp());

struct bmp_codes {
    uint16_t code[0x10000];
};
constexpr bmp_codes make_bmp_codes() {
    bmp_codes c{};
    for (const code_pair& e : unicode_big5p_tab) c.code[e.key] = static_cast<uint16_t>(e.value);
    return c;
}
// Used only while compiling: the index below is its one copy in the module.
constexpr bmp_codes BMP_CODES = make_bmp_codes();
constexpr uint16_t bmp_index_entry(uint32_t ucs4) { return BMP_CODES.code[ucs4]; }

}  // namespace

constinit const uint16_t big5p_bmp_index[0x10000] = {ICV_LADDER65536(bmp_index_entry)};

constinit const big5p_reverse_map big5p_reverse = {unicode_big5p_tab, LEN, big5p_bmp_index};
