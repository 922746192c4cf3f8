// One variant's full way back, for the modules that write it: its table,
// defined from the generated entries, with the direct index over the BMP and
// the compose table of its two-value codes derived at compile time. A module
// links this or the placeholder (big5_variant_placeholder.cpp), never both.
#include <array>

#include "encodings/big5_variant.h"
#include "encodings/index_ladder.h"

// constexpr, so that the index below can read it while compiling.
extern "C" ICV_EXPORT constexpr code_pair ICV_PV(unicode_, _tab)[] = {
#include ICV_VARIANT_REVERSE
};

namespace {

constexpr auto& TAB = ICV_PV(unicode_, _tab);
constexpr size_t LEN = sizeof TAB / sizeof TAB[0];

constexpr bool entries_valid() {
    if (!big5_keys_ascending(TAB)) return false;
    for (const code_pair& e : TAB) {
        if (!big5_table_value(e.key) || !big5_code_in_grid(e.value)) return false;
    }
    return true;
}
static_assert(entries_valid());

// The two-value codes, read while compiling from the generated files of the
// way from Big5; only the sequences are kept.
#ifdef ICV_VARIANT_SECOND
constexpr code_pair FORWARD[] = {
#include ICV_VARIANT_FORWARD
};
constexpr code_pair SECOND[] = {
#include ICV_VARIANT_SECOND
};
constexpr size_t SEQUENCES = sizeof SECOND / sizeof SECOND[0];
constexpr std::array<compose_entry, SEQUENCES> make_sequences() {
    std::array<compose_entry, SEQUENCES> s{};
    for (size_t i = 0; i < SEQUENCES; ++i) {
        const code_pair* first = code_pair_search(FORWARD, sizeof FORWARD / sizeof FORWARD[0], SECOND[i].key);
        s[i] = {first->value, SECOND[i].value, SECOND[i].key};
    }
    // Sorted by first, then second, as the engine's table is.
    for (size_t i = 1; i < SEQUENCES; ++i) {
        for (size_t j = i;
             j > 0 && (s[j].first < s[j - 1].first || (s[j].first == s[j - 1].first && s[j].second < s[j - 1].second));
             --j) {
            const compose_entry t = s[j];
            s[j] = s[j - 1];
            s[j - 1] = t;
        }
    }
    return s;
}
#else
constexpr size_t SEQUENCES = 0;
constexpr std::array<compose_entry, 0> make_sequences() { return {}; }
#endif
constexpr std::array<compose_entry, SEQUENCES> SEQUENCE_TAB = make_sequences();

struct bmp_codes {
    uint16_t code[0x10000];
};
constexpr bmp_codes make_bmp_codes() {
    bmp_codes c{};
    for (const code_pair& e : TAB) {
        if (e.key <= 0xFFFF) c.code[e.key] = static_cast<uint16_t>(e.value);
    }
    // A value that begins a sequence is the exact step's to write.
    for (const compose_entry& s : SEQUENCE_TAB) c.code[s.first] = BIG5_CODE_ESCAPE;
    return c;
}
// Used only while compiling: the index below is its one copy in the module.
constexpr bmp_codes BMP_CODES = make_bmp_codes();
constexpr uint16_t bmp_index_entry(uint32_t ucs4) { return BMP_CODES.code[ucs4]; }

}  // namespace

constinit const uint16_t ICV_V(_bmp_index)[0x10000] = {ICV_LADDER65536(bmp_index_entry)};

constinit const big5_reverse_map ICV_V(_reverse) = {TAB, LEN, ICV_V(_bmp_index), SEQUENCE_TAB.data(), SEQUENCES};
