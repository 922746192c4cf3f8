// The Big5+ to Unicode table, defined from its generated entries, and the
// index by raw bytes derived from it at compile time, so that the data has
// one copy in the tree.
#include "encodings/BIG5+.h"
#include "encodings/index_ladder.h"

// constexpr, so that the index below can read it while compiling.
extern "C" ICV_EXPORT constexpr code_pair big5p_unicode_tab[BIG5P_UNICODE_TAB_LEN] = {
#include "encodings/big5p_unicode_tab.inc"
};

namespace {

constexpr uint16_t ucs2_index_entry(uint32_t pos) {
    const uint32_t lead = pos >> 8;
    const uint32_t trail = pos & 0xFF;
    if (lead < MSB) return static_cast<uint16_t>(lead);
    const uint32_t row = lead - BIG5P_LEAD_FIRST;
    const uint32_t col = trail - BIG5P_TRAIL_FIRST;
    if (row >= BIG5P_LEADS || col >= BIG5P_TRAILS) return BIG5P_NO_CHAR;
    return static_cast<uint16_t>(big5p_unicode_tab[row * BIG5P_TRAILS + col].value);
}

// The table holds every grid code at its grid index and no value beyond the
// BMP; the index relies on both.
constexpr bool grid_fits_ucs2() {
    for (size_t i = 0; i < BIG5P_UNICODE_TAB_LEN; ++i) {
        const code_pair e = big5p_unicode_tab[i];
        const uint32_t code = ((BIG5P_LEAD_FIRST + i / BIG5P_TRAILS) << 8) | (BIG5P_TRAIL_FIRST + i % BIG5P_TRAILS);
        if (e.key != code || e.value > 0xFFFF) return false;
    }
    return true;
}
static_assert(grid_fits_ucs2());

}  // namespace

constinit const uint16_t big5p_ucs2_index[0x10000] = {ICV_LADDER65536(ucs2_index_entry)};
