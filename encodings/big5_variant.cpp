// One variant's way from Big5: its table, defined from the generated
// entries, the index by raw bytes derived from it at compile time (so that
// the data has one copy in the tree), and the variant's descriptor.
#include "encodings/big5_variant.h"

#include "encodings/index_ladder.h"
#include "generic_iconv/generic_iconv.h"

// constexpr, so that the index below can read it while compiling.
extern "C" ICV_EXPORT constexpr code_pair ICV_V(_unicode_tab)[] = {
#include ICV_VARIANT_FORWARD
};

#ifdef ICV_VARIANT_SECOND
extern "C" ICV_EXPORT constexpr code_pair ICV_V(_unicode_second_tab)[] = {
#include ICV_VARIANT_SECOND
};
#endif

namespace {

constexpr auto& TAB = ICV_V(_unicode_tab);
constexpr size_t LEN = sizeof TAB / sizeof TAB[0];
#ifdef ICV_VARIANT_SECOND
constexpr auto& SECOND = ICV_V(_unicode_second_tab);
constexpr size_t SECOND_LEN = sizeof SECOND / sizeof SECOND[0];
#else
constexpr const code_pair* SECOND = nullptr;
constexpr size_t SECOND_LEN = 0;
#endif

constexpr bool entries_valid() {
    if (!big5_keys_ascending(TAB)) return false;
    for (const code_pair& e : TAB) {
        if (!big5_code_in_grid(e.key) || !big5_table_value(e.value)) return false;
    }
    for (size_t i = 0; i < SECOND_LEN; ++i) {
        if (code_pair_search(TAB, LEN, SECOND[i].key) == nullptr || !big5_table_value(SECOND[i].value)) return false;
        if (i > 0 && SECOND[i - 1].key >= SECOND[i].key) return false;
    }
    return true;
}
static_assert(entries_valid());

struct raw_index {
    uint16_t v[0x10000];
};
// A code of one BMP value gives it; every other code of the grid holds the
// escape. Positions off the grid, which a reader never looks up, hold the
// escape too where the grid holds one, so that the entry of FF FF marks such
// an index for the vector kernels (BIG5_INDEX_ESCAPES_MARK), and U+FFFD
// where it holds none (Big5+'s), which they then need not check.
constexpr raw_index make_index() {
    raw_index r{};
    for (uint32_t pos = 0; pos < (MSB << 8); ++pos) r.v[pos] = static_cast<uint16_t>(pos >> 8);
    for (uint32_t pos = MSB << 8; pos < 0x10000; ++pos) r.v[pos] = BIG5_INDEX_ESCAPE;
    size_t plain = 0;
    for (const code_pair& e : TAB) {
        if (e.value > 0xFFFF) continue;
        r.v[e.key] = static_cast<uint16_t>(e.value);
        ++plain;
    }
    for (size_t i = 0; i < SECOND_LEN; ++i) {
        if (r.v[SECOND[i].key] == BIG5_INDEX_ESCAPE) continue;
        r.v[SECOND[i].key] = BIG5_INDEX_ESCAPE;
        --plain;
    }
    if (plain == BIG5_LEADS * BIG5_TRAILS) {
        for (uint32_t pos = MSB << 8; pos < 0x10000; ++pos) {
            if (!big5_code_in_grid(pos)) r.v[pos] = 0xFFFD;
        }
    }
    return r;
}
constexpr big5_table_rank make_rank() {
    static_assert(LEN <= 0xFFFF);
    big5_table_rank r{};
    size_t i = 0;
    for (uint32_t w = 0; w < BIG5_LEADS * BIG5_ROW_WORDS; ++w) {
        r.before[w] = static_cast<uint16_t>(i);
        for (; i < LEN && big5_rank_bit(TAB[i].key) / 64 == w; ++i) {
            r.bits[w] |= uint64_t{1} << big5_rank_bit(TAB[i].key) % 64;
        }
    }
    return r;
}
constexpr big5_table_rank RANK = make_rank();

// Used only while compiling: the index below is its one copy in the module.
constexpr raw_index INDEX = make_index();
constexpr uint16_t index_entry(uint32_t pos) { return INDEX.v[pos]; }

int ICV_PV(read_, _char)(generic_iconv_state* st, const char* inbuf, size_t inbytesleft, uint32_t* inc) {
    GI_REQUIRE(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0);
    return big5_read(reinterpret_cast<const unsigned char*>(inbuf), inbytesleft, inc, &st->_errno);
}

int ICV_V(_inc_to_ucs4)(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
    return big5_family_inc_to_ucs4<this_variant>(ucs4, ucs4_len, inc);
}

int ICV_PV(ucs4_to_, _inc)(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) {
    return big5_to_inc<this_variant>(inc, ucs4, ucs4_len);
}

int ICV_PV(output_, _char)(generic_iconv_state* st, uint32_t inc, char* outbuf, size_t outbytesleft) {
    return big5_write(inc, reinterpret_cast<unsigned char*>(outbuf), outbytesleft, &st->_errno);
}

}  // namespace

constinit const uint16_t ICV_V(_ucs2_index)[0x10000] = {ICV_LADDER65536(index_entry)};

constinit const big5_forward_map ICV_V(_forward) = {TAB, LEN, SECOND, SECOND_LEN, ICV_V(_ucs2_index), &RANK};

// Its reverse lookup uses whichever reverse data the module links.
extern "C" ICV_EXPORT const encoding_desc ICV_V(_desc) = {
    GENERIC_DESC_STRINGS,
    ascii_hex_to_int,
    nullptr,  // init_udata: the family keeps nothing between characters
    nullptr,  // save_udata
    nullptr,  // restore_udata
    ICV_PV(read_, _char),
    nullptr,  // read_wchar
    ICV_PV(output_, _char),
    nullptr,  // output_wchar
    nullptr,  // output_reset: no closing sequence
    ICV_V(_inc_to_ucs4),
    ICV_PV(ucs4_to_, _inc),
};
