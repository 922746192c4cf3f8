// Checks the generated Big5+ to Unicode table against what any correct copy
// of the mapping must satisfy: its layout, where the codes without a
// character lie, value ranges, duplicates, area and block counts and a few
// known entries. Nothing here is copied from the table itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "encodings/BIG5+.h"

namespace {

// Walks the Big5+ to Unicode table as a grid of leads by trails and counts its entries in several
// ways whose totals must agree. The layout tests fix the index of every key, which value_at relies
// on; the tests on U+FFFD, areas and blocks then split the same entries by place and by value. The
// last tests compare the raw-byte index with the table, check that the reverse placeholder yields
// no code, and try code_pair_search on hits, misses and small tables. The tests share only
// constant data, so none depends on another having run first.
constexpr uint32_t FFFD = 0xFFFD;
// 126 leads, 81 to FE, times 191 trails, 40 to FE.
constexpr size_t N = 24066;
// Counts codes, not distinct values: N less the 2483 codes that hold U+FFFD. A value with two
// codes counts twice.
constexpr size_t CHARS = 21583;

const std::span<const code_pair> tab(big5p_unicode_tab, BIG5P_UNICODE_TAB_LEN);

// Both ends belong to the range, so {0x7F, 0x7F} is the single value 7F.
struct range {
    uint32_t lo, hi;
    bool has(uint32_t x) const { return x >= lo && x <= hi; }
};

bool in_any(const std::vector<range>& rs, uint32_t x) {
    return std::any_of(rs.begin(), rs.end(), [x](const range& r) { return r.has(x); });
}

// The shift has no mask: a key above FFFF would give a lead above FF, which no lead range here
// accepts.
uint32_t lead_of(uint32_t code) { return code >> 8; }
uint32_t trail_of(uint32_t code) { return code & 0xFF; }
// Takes the whole block, the same bounds as its row in BLOCKS, so the ideograph counts of the
// areas and of the blocks can be compared.
bool is_cjk_unified(uint32_t v) { return v >= 0x4E00 && v <= 0x9FFF; }

std::string hex(uint32_t x) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%04X", x);
    return buf;
}

// The entry of a code by its grid position; the layout tests make sure the
// position is right, so the key is checked here only as a guard.
uint32_t value_at(uint32_t code) {
    // A lead's row is 191 entries long: A440 gives 35 * 191 + 0 = 6685. A trail outside the row
    // still gives an index, as 81FF lands on 191, the place of 8240; the key comparison below
    // reports that.
    const size_t i = (lead_of(code) - 0x81) * 191 + (trail_of(code) - 0x40);
    EXPECT_LT(i, N) << hex(code);
    // An ASSERT needs a function returning void, so this return is what keeps a bad index from
    // reading past the table.
    if (i >= N) return 0;
    EXPECT_EQ(tab[i].key, code) << "index " << i;
    return tab[i].value;
}

TEST(Big5pTableLayout, SizeIsTheFullGrid) {
    EXPECT_EQ(BIG5P_UNICODE_TAB_LEN, N);
    // Holds each entry to 8 bytes as well: 24066 * 8 = 192528.
    EXPECT_EQ(sizeof big5p_unicode_tab, 192528u);
}

TEST(Big5pTableLayout, KeysStrictlyAscending) {
    for (size_t i = 1; i < tab.size(); ++i) {
        // Strictly less, so a repeated key fails too. ASSERT ends the test at the first break
        // instead of reporting each later one.
        ASSERT_LT(tab[i - 1].key, tab[i].key) << "at index " << i;
    }
}

TEST(Big5pTableLayout, EveryGridCodeSitsAtItsIndex) {
    // With the size fixed this also rules out any key outside the grid.
    size_t seen = 0;
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            const size_t i = (lead - 0x81) * 191 + (trail - 0x40);
            // Checked before the access, as indexing a span does no bounds check of its own.
            ASSERT_LT(i, N);
            ASSERT_EQ(tab[i].key, (lead << 8) | trail) << "index " << i;
            ++seen;
        }
    }
    // Each step has its own index below N, so N steps mean that no entry was left uncompared.
    EXPECT_EQ(seen, N);
}

TEST(Big5pTableLayout, EndsAndAnchor) {
    EXPECT_EQ(tab.front().key, 0x8140u);
    EXPECT_EQ(tab.front().value, 0x8488u);
    EXPECT_EQ(tab[N - 1].key, 0xFEFEu);
    EXPECT_EQ(tab[N - 1].value, FFFD);
    // Lead A4 is 35 rows after 81, and trail 40 opens its row: 35 * 191 = 6685.
    EXPECT_EQ(tab[6685].key, 0xA440u);
    EXPECT_EQ(tab[6685].value, 0x4E00u);
}

// Where the codes without a character lie; every other code has one.
struct fffd_rule {
    // A code falls under a rule when its lead is in one of the lead ranges and its trail in one of
    // the trail ranges, so count is the number of leads times the number of trails.
    std::vector<range> leads;
    std::vector<range> trails;
    size_t count;
};

// The counts follow from the ranges: (3 + 18 + 89) leads * 1 trail = 110, 1 * 3 = 3, and (10 + 5)
// * (64 + 94) = 2370. No lead stands in two rules, so no code is counted twice, and together the
// rules name every lead of the grid.
const std::vector<fffd_rule> FFFD_RULES = {
    {{{0x81, 0x83}, {0x8E, 0x9F}, {0xA1, 0xF9}}, {{0x7F, 0x7F}}, 110},
    {{{0xA0, 0xA0}}, {{0x7F, 0x7F}, {0xFD, 0xFE}}, 3},
    {{{0x84, 0x8D}, {0xFA, 0xFE}}, {{0x40, 0x7F}, {0xA1, 0xFE}}, 2370},
};

TEST(Big5pTableFffd, ExactlyAtTheListedPlaces) {
    std::vector<size_t> per_rule(FFFD_RULES.size(), 0);
    size_t total = 0;
    for (const code_pair& e : tab) {
        const uint32_t lead = lead_of(e.key), trail = trail_of(e.key);
        bool expected = false;
        for (size_t r = 0; r < FFFD_RULES.size(); ++r) {
            if (in_any(FFFD_RULES[r].leads, lead) && in_any(FFFD_RULES[r].trails, trail)) {
                expected = true;
                // Counts what the table holds, not what the rule predicts, so a character in a
                // listed place also leaves its rule's count short.
                if (e.value == FFFD) ++per_rule[r];
            }
        }
        // Comparing the two truths catches both errors: U+FFFD at a code that should have a
        // character, and a character where none should be.
        EXPECT_EQ(e.value == FFFD, expected) << hex(e.key) << " -> " << hex(e.value);
        total += e.value == FFFD;
    }
    for (size_t r = 0; r < FFFD_RULES.size(); ++r) {
        EXPECT_EQ(per_rule[r], FFFD_RULES[r].count) << "rule " << r;
    }
    EXPECT_EQ(total, 2483u);
    EXPECT_EQ(N - total, CHARS);
}

TEST(Big5pTableValues, WithinTheAllowedRanges) {
    const std::vector<std::pair<const char*, range>> forbidden = {
        {"below U+0080", {0, 0x7F}},
        {"surrogate", {0xD800, 0xDFFF}},
        {"private use", {0xE000, 0xF8FF}},
        {"above U+FFFF", {0x10000, 0xFFFFFFFF}},
    };
    for (const code_pair& e : tab) {
        // U+FFFD marks a code without a character and lies above the upper bound checked below, so
        // it has to be skipped first.
        if (e.value == FFFD) continue;
        for (const auto& [what, r] : forbidden) {
            EXPECT_FALSE(r.has(e.value)) << hex(e.key) << " -> " << hex(e.value) << " is " << what;
        }
        // These bounds are tighter than the list above: 80 to A6 and FFE6 to FFFF fail here
        // although no forbidden range names them.
        EXPECT_GE(e.value, 0xA7u) << hex(e.key);
        EXPECT_LE(e.value, 0xFFE5u) << hex(e.key);
    }
}

TEST(Big5pTableValues, DistinctValuesAndTheTenWithTwoCodes) {
    std::map<uint32_t, std::vector<uint32_t>> codes_of;
    for (const code_pair& e : tab) {
        if (e.value != FFFD) codes_of[e.value].push_back(e.key);
    }
    // Ten values take two codes each, so 21583 codes give 21573 distinct values.
    EXPECT_EQ(codes_of.size(), 21573u);

    const std::map<uint32_t, std::vector<uint32_t>> expected_twins = {
        {0x2554, {0xF9DD, 0xF9FA}}, {0x2557, {0xF9DF, 0xF9FB}}, {0x255A, {0xF9E3, 0xF9FC}}, {0x255D, {0xF9E5, 0xF9FD}},
        {0x2588, {0xA269, 0xF9FE}}, {0x5140, {0xA461, 0xC94A}}, {0x5341, {0xA2CC, 0xA451}}, {0x5344, {0x818F, 0xA2CD}},
        {0x5345, {0xA2CE, 0xA4CA}}, {0x55C0, {0xDCD1, 0xDDFC}},
    };
    std::map<uint32_t, std::vector<uint32_t>> twins;
    for (const auto& [value, codes] : codes_of) {
        if (codes.size() > 1) twins.emplace(value, codes);  // codes come in key order
    }
    // Comparing whole maps catches a missing pair, an extra pair and a third code for one value.
    // The code lists must be written in ascending order, since the table is walked that way.
    EXPECT_EQ(twins, expected_twins);

    // Both codes of a pair look up to the same value.
    for (const auto& [value, codes] : expected_twins) {
        for (uint32_t code : codes) EXPECT_EQ(value_at(code), value) << hex(code);
    }
}

// Areas of the grid that hold characters. A key range narrows an area to a
// stretch of its codes in grid order; first and last are the first and last
// codes in it with a character (last 0 where it is not pinned down).
struct area {
    const char* name;
    std::vector<range> leads;
    std::vector<range> trails;
    range keys;
    size_t count;
    size_t ideographs;  // values in U+4E00..U+9FFF
    code_pair first;
    code_pair last;
};

// 63 + 94 = 157 trails; the gap from 7F to A0 leaves out the trails counted by the third area and
// the 7F column.
const std::vector<range> SYMBOL_TRAILS = {{0x40, 0x7E}, {0xA1, 0xFE}};
constexpr range ALL_KEYS = {0, 0xFFFF};

// The first four areas share no code, and the five after them split the fourth again: 471 + 5401 +
// 408 + 7652 + 41 = 13973. Keep that order, as a later test sums the first four by index. The
// counts can be worked out from the grid: the second area is 15 leads * 33 trails = 495, and the
// first is 22 * 191 = 4202 less the 24 U+FFFD codes of its leads, 4178.
const std::vector<area> AREAS = {
    {"ideographs in leads 81-83, 8E-A0",
     {{0x81, 0x83}, {0x8E, 0xA0}},
     {{0x40, 0xFE}},
     ALL_KEYS,
     4178,
     4178,
     {0x8140, 0x8488},
     {0xA0FC, 0x9F62}},
    {"ideographs in leads 84-8D, FA-FE",
     {{0x84, 0x8D}, {0xFA, 0xFE}},
     {{0x80, 0xA0}},
     ALL_KEYS,
     495,
     495,
     {0x8480, 0x4E21},
     {0xFEA0, 0x5318}},
    {"ideographs in trails 80-A0 of leads A1-F9",
     {{0xA1, 0xF9}},
     {{0x80, 0xA0}},
     ALL_KEYS,
     2937,
     2937,
     {0xA180, 0x6B8B},
     {0xF9A0, 0x530C}},
    {"symbols, kana and ideographs",
     {{0xA1, 0xF9}},
     SYMBOL_TRAILS,
     ALL_KEYS,
     13973,
     42 + 5401 + 195 + 7652 + 7,
     {0xA140, 0x3000},
     {0xF9FE, 0x2588}},
    // The last area, in stretches.
    {"punctuation, forms, symbols, Greek, Bopomofo",
     {{0xA1, 0xF9}},
     SYMBOL_TRAILS,
     {0xA140, 0xA3FE},
     471,
     42,
     {0xA140, 0x3000},
     {0, 0}},
    {"ideographs from A440", {{0xA1, 0xF9}}, SYMBOL_TRAILS, {0xA440, 0xC67E}, 5401, 5401, {0xA440, 0x4E00}, {0, 0}},
    {"numbers, kana and ideographs from C6A1",
     {{0xA1, 0xF9}},
     SYMBOL_TRAILS,
     {0xC6A1, 0xC8FE},
     408,
     195,
     {0xC6A1, 0x2460},
     {0, 0}},
    {"ideographs from C940", {{0xA1, 0xF9}}, SYMBOL_TRAILS, {0xC940, 0xF9D5}, 7652, 7652, {0xC940, 0x4E42}, {0, 0}},
    {"ideographs, box drawing and blocks from F9D6",
     {{0xA1, 0xF9}},
     SYMBOL_TRAILS,
     {0xF9D6, 0xF9FE},
     41,
     7,
     {0xF9D6, 0x7881},
     {0xF9FE, 0x2588}},
};

TEST(Big5pTableAreas, CountsAndEnds) {
    for (const area& a : AREAS) {
        SCOPED_TRACE(a.name);
        size_t count = 0, ideographs = 0;
        const code_pair* first = nullptr;
        const code_pair* last = nullptr;
        for (const code_pair& e : tab) {
            if (!in_any(a.leads, lead_of(e.key)) || !in_any(a.trails, trail_of(e.key)) || !a.keys.has(e.key)) {
                continue;
            }
            if (e.value == FFFD) continue;
            ++count;
            ideographs += is_cjk_unified(e.value);
            // The walk is in key order, so the first match has the lowest key of the area and the
            // latest one the highest.
            if (first == nullptr) first = &e;
            last = &e;
        }
        EXPECT_EQ(count, a.count);
        EXPECT_EQ(ideographs, a.ideographs);
        // Both pointers are set by the same match, so this one check covers the use of last below
        // as well.
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->key, a.first.key);
        EXPECT_EQ(first->value, a.first.value) << hex(first->key);
        if (a.last.key != 0) {
            EXPECT_EQ(last->key, a.last.key);
            EXPECT_EQ(last->value, a.last.value) << hex(last->key);
        }
    }
}

TEST(Big5pTableAreas, TheFourAreasHoldEveryCharacter) {
    size_t sum = 0;
    // Adding the other five would count the fourth area twice. This checks the list against CHARS;
    // the test above ties each count to the table.
    for (size_t i = 0; i < 4; ++i) sum += AREAS[i].count;
    EXPECT_EQ(sum, CHARS);
}

// The count is of table entries whose value lies in the block, so U+2588, reached from A269 and
// F9FE, adds two to Block Elements.
struct block {
    const char* name;
    range cps;
    size_t count;
};

const std::vector<block> BLOCKS = {
    {"Latin-1 Supplement", {0x0080, 0x00FF}, 6},
    {"Spacing Modifier Letters", {0x02B0, 0x02FF}, 6},
    {"Greek and Coptic", {0x0370, 0x03FF}, 48},
    {"General Punctuation", {0x2000, 0x206F}, 13},
    {"Letterlike Symbols", {0x2100, 0x214F}, 3},
    {"Number Forms", {0x2150, 0x218F}, 20},
    {"Arrows", {0x2190, 0x21FF}, 8},
    {"Mathematical Operators", {0x2200, 0x22FF}, 22},
    {"Control Pictures", {0x2400, 0x243F}, 33},
    {"Enclosed Alphanumerics", {0x2460, 0x24FF}, 20},
    {"Box Drawing", {0x2500, 0x257F}, 56},
    {"Block Elements", {0x2580, 0x259F}, 18},
    {"Geometric Shapes", {0x25A0, 0x25FF}, 15},
    {"Miscellaneous Symbols", {0x2600, 0x26FF}, 4},
    {"Dingbats", {0x2700, 0x27BF}, 1},
    {"CJK Symbols and Punctuation", {0x3000, 0x303F}, 29},
    {"Hiragana", {0x3040, 0x309F}, 87},
    {"Katakana", {0x30A0, 0x30FF}, 90},
    {"Bopomofo", {0x3100, 0x312F}, 37},
    {"Enclosed CJK Letters and Months", {0x3200, 0x32FF}, 1},
    {"CJK Compatibility", {0x3300, 0x33FF}, 11},
    {"CJK Unified Ideographs", {0x4E00, 0x9FFF}, 20907},
    {"CJK Compatibility Forms", {0xFE30, 0xFE4F}, 27},
    {"Small Form Variants", {0xFE50, 0xFE6F}, 25},
    {"Halfwidth and Fullwidth Forms", {0xFF00, 0xFFEF}, 96},
};

TEST(Big5pTableBlocks, CountsPerUnicodeBlock) {
    std::vector<size_t> counts(BLOCKS.size(), 0);
    for (const code_pair& e : tab) {
        if (e.value == FFFD) continue;
        size_t hits = 0;
        for (size_t b = 0; b < BLOCKS.size(); ++b) {
            if (BLOCKS[b].cps.has(e.value)) {
                ++counts[b];
                ++hits;
            }
        }
        // Exactly one: none means a value in an unlisted block, and two would mean that listed
        // ranges overlap.
        EXPECT_EQ(hits, 1u) << hex(e.key) << " -> " << hex(e.value) << " is in no listed block";
    }
    size_t sum = 0, others = 0;
    for (size_t b = 0; b < BLOCKS.size(); ++b) {
        EXPECT_EQ(counts[b], BLOCKS[b].count) << BLOCKS[b].name;
        sum += BLOCKS[b].count;
        // The block starting at 4E00 is left out, so a slip in a small count shows apart from one
        // in the large count: 676 + 20907 = 21583.
        if (BLOCKS[b].cps.lo != 0x4E00) others += BLOCKS[b].count;
    }
    // The block list itself must add up, or a count above is mistyped.
    EXPECT_EQ(others, 676u);
    EXPECT_EQ(sum, CHARS);
}

TEST(Big5pTableEntries, KnownEntries) {
    const std::vector<code_pair> known = {
        {0x8140, 0x8488}, {0x817F, FFFD},   {0x8180, 0x4E28}, {0x818F, 0x5344}, {0x8440, FFFD},   {0x8480, 0x4E21},
        {0xA140, 0x3000}, {0xA141, 0xFF0C}, {0xA145, 0x2027}, {0xA1C3, 0xFFE3}, {0xA1C5, 0x02CD}, {0xA240, 0xFF3C},
        {0xA2CC, 0x5341}, {0xA2CD, 0x5344}, {0xA2CE, 0x5345}, {0xA3BF, 0x02CB}, {0xA3C0, 0x2400}, {0xA3E1, 0x532C},
        {0xA440, 0x4E00}, {0xA441, 0x4E59}, {0xA47F, FFFD},   {0xC6A1, 0x2460}, {0xC87E, 0x7D2A}, {0xC8A1, 0x7D65},
        {0xC940, 0x4E42}, {0xC94A, 0x5140}, {0xDDFC, 0x55C0}, {0xF9D5, 0x9F98}, {0xF9D6, 0x7881}, {0xFEFE, FFFD},
    };
    for (const code_pair& k : known) {
        EXPECT_EQ(value_at(k.key), k.value) << hex(k.key);
        // The same entry is reached a second way, by key and not by position, so a fault in the
        // search shows apart from one in the table.
        const code_pair* e = code_pair_search(big5p_unicode_tab, BIG5P_UNICODE_TAB_LEN, k.key);
        ASSERT_NE(e, nullptr) << hex(k.key);
        EXPECT_EQ(e->value, k.value) << hex(k.key);
    }
}

// The index by raw bytes: every one of its 65,536 positions.
TEST(Big5pUcs2Index, AgreesWithTheTableIdentityAndFffd) {
    size_t grid = 0;
    for (uint32_t lead = 0; lead <= 0xFF; ++lead) {
        for (uint32_t trail = 0; trail <= 0xFF; ++trail) {
            const uint32_t pos = (lead << 8) | trail;
            const bool in_grid = lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE;
            // Off the grid U+FFFD: the index holds no escape, nor its mark.
            uint32_t want = FFFD;
            // Below 80 the lead alone decides: all 256 positions from 4100 to 41FF must give 41,
            // whatever the trail.
            if (lead < 0x80) {
                want = lead;
            } else if (in_grid) {
                const code_pair* e = code_pair_search(big5p_unicode_tab, N, pos);
                ASSERT_NE(e, nullptr) << hex(pos);
                // May itself be U+FFFD, as at 817F, so that value in the index does not tell a
                // code without a character from a position off the grid.
                want = e->value;
                ++grid;
            }
            ASSERT_EQ(big5p_ucs2_index[pos], want) << hex(pos);
        }
    }
    EXPECT_EQ(grid, N);
}

// This test links the placeholder of the modules that only read Big5+.
TEST(Big5pReversePlaceholder, OneEntryAndNoCodeFromU0080Up) {
    ASSERT_EQ(big5p_reverse.tab, unicode_big5p_tab);
    ASSERT_EQ(big5p_reverse.len, 1u);
    EXPECT_EQ(big5p_reverse.bmp, nullptr);
    EXPECT_EQ(unicode_big5p_tab[0].key, 0u);
    EXPECT_EQ(unicode_big5p_tab[0].value, 0u);
    for (uint32_t u = 0x80; u <= 0x10FFFF; ++u) {
        // Set anew for each value: a result of 0 must also leave the output untouched, and any
        // write would replace the 7.
        uint32_t inc = 7;
        ASSERT_EQ(big5p_desc.ucs4_to_inc(&inc, &u, 4), 0) << hex(u);
        ASSERT_EQ(inc, 7u);
    }
}

TEST(CodePairSearch, FindsEveryKeyOfTheTableAtItsIndex) {
    for (size_t i = 0; i < N; ++i) {
        // Compares addresses, so a neighbouring entry or a copy with the same contents would fail.
        ASSERT_EQ(code_pair_search(big5p_unicode_tab, N, tab[i].key), &tab[i]) << "index " << i;
    }
}

TEST(CodePairSearch, MissesKeysBetweenAndOutsideTheGrid) {
    // 818140 ends in the valid key 8140 and would be found if the key were cut to 16 bits; the
    // values from 7FFFFFFF up would go astray in a signed comparison.
    std::vector<uint32_t> absent = {0,      0x41,   0x7F,    0x8040,   0x80A0,     0x80FE,     0x813F,    0xFEFF,
                                    0xFF40, 0xFFFF, 0x10000, 0x818140, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    // Runs one lead past the grid on either side. Within it, 81FF falls between the neighbouring
    // entries 81FE and 8240, so the search has to miss in the middle of the table too.
    for (uint32_t lead = 0x80; lead <= 0xFF; ++lead) {
        absent.push_back((lead << 8) | 0x3F);  // just before a row
        absent.push_back((lead << 8) | 0xFF);  // just after a row
    }
    for (uint32_t key : absent) {
        EXPECT_EQ(code_pair_search(big5p_unicode_tab, N, key), nullptr) << hex(key);
    }
}

TEST(CodePairSearch, SmallTables) {
    // Entries past n are bait: the search must not look at them.
    const code_pair t[] = {{0, 10}, {3, 13}, {0x80000000u, 14}, {0xFFFFFFFFu, 15}, {0x12345678, 16}};
    struct hit {
        size_t n;
        uint32_t key;
        int index;  // -1: not found
    };
    // Covers n of 0, 1, 2 and 4, with hits on the first and last entries and misses right beside a
    // key. Key 80000000 with n = 2 is the entry just past the end and must not be found, though n
    // = 4 finds it at index 2.
    const std::vector<hit> cases = {
        {0, 0, -1},           {0, 3, -1},           {0, 0xFFFFFFFF, -1}, {1, 0, 0},
        {1, 1, -1},           {1, 0xFFFFFFFF, -1},  {2, 3, 1},           {2, 2, -1},
        {2, 4, -1},           {2, 0x80000000u, -1}, {4, 0, 0},           {4, 3, 1},
        {4, 0x80000000u, 2},  {4, 0xFFFFFFFFu, 3},  {4, 1, -1},          {4, 0x7FFFFFFF, -1},
        {4, 0x80000001u, -1}, {4, 0xFFFFFFFEu, -1}, {4, 0x12345678, -1},
    };
    for (const hit& c : cases) {
        const code_pair* e = code_pair_search(t, c.n, c.key);
        if (c.index < 0) {
            EXPECT_EQ(e, nullptr) << "n " << c.n << " key " << hex(c.key);
        } else {
            EXPECT_EQ(e, &t[c.index]) << "n " << c.n << " key " << hex(c.key);
        }
    }
    // An empty table needs no storage at all.
    EXPECT_EQ(code_pair_search(nullptr, 0, 0), nullptr);

    // With a single entry, the key itself must hit and its two direct neighbours must miss, one on
    // each side.
    const code_pair one[] = {{0xA440, 0x4E00}};
    EXPECT_EQ(code_pair_search(one, 1, 0xA440), &one[0]);
    EXPECT_EQ(code_pair_search(one, 1, 0xA43F), nullptr);
    EXPECT_EQ(code_pair_search(one, 1, 0xA441), nullptr);
}

}  // namespace
