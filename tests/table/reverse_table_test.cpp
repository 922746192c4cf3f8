// Checks the full Unicode to Big5+ table of the modules that write Big5+, and
// its BMP index, against the forward table and the facts that any correct
// copy must satisfy: the values the grid reaches, the ten values with two
// codes and the code each gets, and the five values that map one way.
// Linked with the full reverse data in place of the placeholder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>

#include "encodings/BIG5+.h"

namespace {

constexpr uint32_t FFFD = 0xFFFD;

const std::span<const code_pair> fwd(big5p_unicode_tab, BIG5P_UNICODE_TAB_LEN);
const std::span<const code_pair> rev(big5p_reverse.tab, big5p_reverse.len);

// Value -> code for the values that two codes reach.
const std::map<uint32_t, uint32_t> CHOICES = {
    {0x2554, 0xF9DD}, {0x2557, 0xF9DF}, {0x255A, 0xF9E3}, {0x255D, 0xF9E5}, {0x2588, 0xA269},
    {0x5140, 0xA461}, {0x5341, 0xA451}, {0x5344, 0x818F}, {0x5345, 0xA4CA}, {0x55C0, 0xDCD1},
};
// Value -> code for the values outside the forward table that map one way.
const std::map<uint32_t, uint32_t> ONE_WAY = {
    {0x3038, 0xA2CC}, {0x3039, 0xA2CD}, {0x303A, 0xA2CE}, {0xFA0C, 0xC94A}, {0xFA0D, 0xDDFC},
};

std::string hex(uint32_t x) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%04X", x);
    return buf;
}

// The forward value of a code, by the table search; 0 for none.
uint32_t forward(uint32_t code) {
    const code_pair* e = code_pair_search(big5p_unicode_tab, BIG5P_UNICODE_TAB_LEN, code);
    return e == nullptr ? 0 : e->value;
}

TEST(Big5pReverseTable, IsTheFullTableWithItsIndex) {
    EXPECT_EQ(big5p_reverse.tab, unicode_big5p_tab);
    EXPECT_EQ(big5p_reverse.len, 21573u + 5u);
    EXPECT_EQ(big5p_reverse.bmp, big5p_bmp_index);
}

TEST(Big5pReverseTable, SortedWithoutFffdOrAscii) {
    for (size_t i = 0; i < rev.size(); ++i) {
        EXPECT_NE(rev[i].key, FFFD);
        EXPECT_GE(rev[i].key, 0x80u) << "index " << i;
        if (i > 0) {
            ASSERT_LT(rev[i - 1].key, rev[i].key) << "index " << i;
        }
    }
}

TEST(Big5pReverseTable, EachEntryMapsForwardBackButTheOneWayOnes) {
    size_t one_way = 0;
    for (const code_pair& e : rev) {
        const auto ow = ONE_WAY.find(e.key);
        if (ow == ONE_WAY.end()) {
            EXPECT_EQ(forward(e.value), e.key) << hex(e.key) << " -> " << hex(e.value);
            continue;
        }
        ++one_way;
        EXPECT_EQ(e.value, ow->second) << hex(e.key);
        // The code gives the unified ideograph, so the value is no forward one.
        EXPECT_NE(forward(e.value), e.key) << hex(e.key);
        EXPECT_NE(forward(e.value), 0u) << hex(e.key);
    }
    EXPECT_EQ(one_way, ONE_WAY.size());
}

TEST(Big5pReverseTable, EveryForwardValueOnceWithTheChosenCode) {
    std::map<uint32_t, size_t> codes_per_value;
    for (const code_pair& e : fwd) {
        if (e.value != FFFD) ++codes_per_value[e.value];
    }
    size_t with_two = 0;
    for (const auto& [value, n] : codes_per_value) {
        const code_pair* r = code_pair_search(rev.data(), rev.size(), value);
        ASSERT_NE(r, nullptr) << hex(value) << " is missing";
        EXPECT_EQ(forward(r->value), value) << hex(value);
        const auto choice = CHOICES.find(value);
        EXPECT_EQ(n == 2, choice != CHOICES.end()) << hex(value) << " has " << n << " codes";
        if (choice != CHOICES.end()) {
            ++with_two;
            EXPECT_EQ(r->value, choice->second) << hex(value);
        }
    }
    EXPECT_EQ(with_two, CHOICES.size());
    // Keys are unique (sorted above), so this leaves room for nothing else.
    EXPECT_EQ(codes_per_value.size() + ONE_WAY.size(), rev.size());
}

// The index against the search that defines the table, at every BMP value.
TEST(Big5pBmpIndex, AgreesWithTheSearchEverywhere) {
    size_t found = 0;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const code_pair* e = code_pair_search(rev.data(), rev.size(), u);
        ASSERT_EQ(big5p_bmp_index[u], e == nullptr ? 0u : e->value) << hex(u);
        found += e != nullptr;
    }
    EXPECT_EQ(found, rev.size());
}

// The descriptor's write side with the full data linked.
TEST(Big5pReverseTable, DescriptorWritesCodes) {
    const std::map<uint32_t, uint32_t> cases = {
        {0x41, 0x41},     {0, 0},           {0x4E00, 0xA440}, {0x3000, 0xA140}, {0x8488, 0x8140},
        {0x5341, 0xA451}, {0x3038, 0xA2CC}, {0x2588, 0xA269}, {0x4E21, 0x8480},
    };
    for (const auto& [ucs4, code] : cases) {
        uint32_t inc = 7;
        EXPECT_EQ(big5p_desc.ucs4_to_inc(&inc, &ucs4, 4), 4) << hex(ucs4);
        EXPECT_EQ(inc, code) << hex(ucs4);
    }
    // No code: U+FFFD, the lone byte FF of the source's encoder, a letter
    // Big5+ lacks, and values beyond the BMP.
    for (uint32_t ucs4 : {0xFFFDu, 0xFFu, 0xE9u, 0x20ACu, 0x10000u, 0x1F600u, 0x10FFFFu, 0xFFFFFFFFu}) {
        uint32_t inc = 7;
        EXPECT_EQ(big5p_desc.ucs4_to_inc(&inc, &ucs4, 4), 0) << hex(ucs4);
        EXPECT_EQ(inc, 7u) << hex(ucs4);
    }
}

}  // namespace
