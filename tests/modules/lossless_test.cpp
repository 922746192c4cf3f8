// Lossless round trips: Big5+ bytes with no "IL--" group text, converted to
// UCS-2LE or UTF-8 with illegal input as hex groups and back with the groups
// restored, are the same bytes; but a code whose value another code also
// reaches comes back as that code, and a code without a character as "?".
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "tests/modules/modules.h"

namespace modules {
namespace {

struct way {
    const char* unicode;
    size_t no_char_len;  // input bytes of one U+FFFD on the way back
};
const way WAYS[] = {{"UCS-2LE", 2}, {"UTF-8", 3}};

// There with HEX_ILLEGAL, back with UNHEX_ILLEGAL: in one call, and back
// in pieces of 7 bytes as a streaming host reads a file.
void expect_round_trip(const bytes& b, const bytes& back, size_t no_char, const std::string& what) {
    for (const way& w : WAYS) {
        const run there = whole(module_named("BIG5+", w.unicode), HEX_ILLEGAL, b);
        ASSERT_TRUE(there.err == 0 && there.consumed == b.size() && there.count == 0)
            << what << " to " << w.unicode << ": stopped with " << there.err << " at " << there.consumed;
        const run want{back, there.out.size(), 0, no_char * w.no_char_len};
        const run got = whole(module_named(w.unicode, "BIG5+"), UNHEX_ILLEGAL, there.out);
        EXPECT_TRUE(got == want) << what << " via " << w.unicode << ": " << show(got.out) << "\ninstead of "
                                 << show(want.out);
        EXPECT_TRUE(in_steps(module_named(w.unicode, "BIG5+"), UNHEX_ILLEGAL, there.out, 7) == want)
            << what << " via " << w.unicode << ", back in steps of 7";
    }
}

unsigned char lead(std::mt19937& rng) { return static_cast<unsigned char>(0x81 + rng() % 126); }

// Bytes of what comes back as itself: ASCII but 'I', codes that are their
// value's way back, 80, FF, a lead byte before FF, and a lead byte before
// a byte 00-3F, which is read again as itself.
bytes random_text(std::mt19937& rng) {
    const std::vector<uint32_t>& codes = facts().round_trip;
    bytes b;
    const size_t pieces = 1 + rng() % 60;
    for (size_t i = 0; i < pieces; ++i) {
        switch (rng() % 6) {
            case 0: {
                unsigned char c = static_cast<unsigned char>(rng() % 0x80);
                b.push_back(c == 'I' ? 'i' : c);
                break;
            }
            case 1: {
                const uint32_t code = codes[rng() % codes.size()];
                b.insert(b.end(), {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)});
                break;
            }
            case 2: b.push_back(0x80); break;
            case 3: b.push_back(0xFF); break;
            case 4: b.insert(b.end(), {lead(rng), 0xFF}); break;
            default: b.insert(b.end(), {lead(rng), static_cast<unsigned char>(rng() % 0x40)}); break;
        }
    }
    return b;
}

TEST(lossless, random_bytes_without_group_text_come_back_exactly) {
    std::mt19937 rng(11);
    for (int i = 0; i < 400; ++i) {
        const bytes b = random_text(rng);
        ASSERT_EQ(after_round_trip(b), b);
        expect_round_trip(b, b, 0, "text " + std::to_string(i) + " " + show(b));
        if (HasFailure()) break;
    }
}

TEST(lossless, twins_come_back_as_the_chosen_code_and_codes_without_a_character_as_question_marks) {
    const std::map<uint32_t, uint32_t> documented = {
        {0xF9FA, 0xF9DD}, {0xF9FB, 0xF9DF}, {0xF9FC, 0xF9E3}, {0xF9FD, 0xF9E5}, {0xF9FE, 0xA269},
        {0xC94A, 0xA461}, {0xA2CC, 0xA451}, {0xA2CD, 0x818F}, {0xA2CE, 0xA4CA}, {0xDDFC, 0xDCD1},
    };
    EXPECT_EQ(facts().twins, documented);
    for (const auto& [code, chosen] : facts().twins) {
        const bytes b = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code), 'x'};
        expect_round_trip(b, {static_cast<unsigned char>(chosen >> 8), static_cast<unsigned char>(chosen), 'x'}, 0,
                          show(b));
    }
    bytes all_no_char;
    for (uint32_t code : facts().no_char) {
        all_no_char.insert(all_no_char.end(),
                           {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)});
    }
    ASSERT_FALSE(all_no_char.empty());
    expect_round_trip(all_no_char, bytes(facts().no_char.size(), '?'), facts().no_char.size(),
                      "codes without a character");
}

// Real text, as it is and damaged by illegal bytes between its characters.
TEST(lossless, the_samples_come_back_whole_and_damaged) {
    const bytes damage[] = {{0x80}, {0xFF}, {0xA4, 0xFF}, {0xA4, 0x0A}, {0xFE, 0x20}};
    for (const sample& s : samples()) {
        const std::string group = "IL--";
        ASSERT_EQ(std::search(s.big5p.begin(), s.big5p.end(), group.begin(), group.end()), s.big5p.end()) << s.name;
        bytes damaged;
        size_t k = 0;
        for (size_t i = 0; i < s.big5p.size();) {
            const size_t len = s.big5p[i] >= 0x80 ? 2 : 1;
            damaged.insert(damaged.end(), s.big5p.begin() + static_cast<long>(i),
                           s.big5p.begin() + static_cast<long>(i + len));
            i += len;
            if (i % 97 < len) {
                const bytes& d = damage[k++ % std::size(damage)];
                damaged.insert(damaged.end(), d.begin(), d.end());
            }
        }
        for (const bytes* b : {&s.big5p, const_cast<const bytes*>(&damaged)}) {
            size_t no_char = 0;
            const bytes back = after_round_trip(*b, &no_char);
            expect_round_trip(*b, back, no_char, s.name + (b == &damaged ? " damaged" : ""));
        }
    }
}

}  // namespace
}  // namespace modules
