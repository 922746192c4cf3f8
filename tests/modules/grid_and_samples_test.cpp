// Every grid code decodes to UTF-8 exactly as to UCS-2LE, and the real text
// of the committed samples comes back from both Unicode forms to its bytes.
#include <gtest/gtest.h>

#include "tests/modules/modules.h"

namespace modules {
namespace {

TEST(modules, the_build_registers_every_pair) {
    for (const auto& [from, to] : {std::pair{"BIG5+", "UCS-2LE"}, std::pair{"BIG5+", "UTF-8"},
                                   std::pair{"UCS-2LE", "BIG5+"}, std::pair{"UTF-8", "BIG5+"}}) {
        EXPECT_NO_THROW(module_named(from, to)) << from << "%" << to;
    }
    for (const module& m : modules_under_test()) {
        if (m.variant == "BIG5+") {
            // Lead bytes 81 to FE are 126 values and trail bytes 40 to FE are 191, so a full table
            // has 126 * 191 = 24066 entries, trails such as 7F included.
            EXPECT_EQ(m.forward.size(), 126u * 191u) << m.name;
        }
    }
}

// The UCS-2LE output serves as the reference. It has two bytes for each two-byte code, so one
// index i fits both the grid and that output, while UTF-8 characters vary in length and need their
// own running offset.
TEST(grid, every_code_decodes_to_utf8_as_to_ucs2le) {
    bytes grid;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            grid.push_back(static_cast<unsigned char>(lead));
            grid.push_back(static_cast<unsigned char>(trail));
        }
    }
    // The restore bit sends every character through the general step
    // instead of the pair's lane.
    for (uint32_t word : {0u, UNHEX_ILLEGAL}) {
        const run ucs2 = whole(module_named("BIG5+", "UCS-2LE"), word, grid);
        const run u8 = whole(module_named("BIG5+", "UTF-8"), word, grid);
        ASSERT_EQ(ucs2.err, 0);
        // The loop below reads ucs2.out at grid offsets, so a shorter output must end the test
        // here.
        ASSERT_EQ(ucs2.out.size(), grid.size());
        EXPECT_EQ(u8.err, 0) << word_name(word);
        EXPECT_EQ(u8.consumed, grid.size()) << word_name(word);
        EXPECT_EQ(u8.count, 0u) << word_name(word);
        size_t at = 0;
        size_t wrong = 0;
        // Ten mismatches end the loop early; the offset then usually falls short of the output
        // size, so the size check after the loop can fail as well.
        for (size_t i = 0; i < grid.size() && wrong < 10; i += 2) {
            // The low byte comes first: 00 4E joins to 0x4E00, whose UTF-8 form is E4 B8 80.
            const bytes want = utf8(ucs2.out[i] | uint32_t{ucs2.out[i + 1]} << 8);
            // Both ends are clamped to the output size, so a truncated output gives a short or
            // empty piece and a reported mismatch instead of an iterator past the end.
            const bytes got(u8.out.begin() + static_cast<long>(std::min(at, u8.out.size())),
                            u8.out.begin() + static_cast<long>(std::min(at + want.size(), u8.out.size())));
            if (got != want) {
                ++wrong;
                ADD_FAILURE() << word_name(word) << ": code " << show({grid[i], grid[i + 1]}) << " gives " << show(got)
                              << ", not " << show(want);
            }
            // The offset moves by the expected length, so one character of the wrong length also
            // shifts the comparison of those after it.
            at += want.size();
        }
        EXPECT_EQ(at, u8.out.size()) << word_name(word);
    }
}

struct back_way {
    const char* from;
    // Builds the input in the encoding that from names, starting from the sample's UCS-2LE text in
    // both rows.
    bytes (*form)(const sample&);
};
const back_way BACK[] = {
    {"UCS-2LE", [](const sample& s) { return s.ucs2le; }},
    {"UTF-8", [](const sample& s) { return utf8_of_ucs2le(s.ucs2le); }},
};

TEST(samples, decode_to_utf8_as_to_ucs2le) {
    ASSERT_FALSE(samples().empty());
    for (const sample& s : samples()) {
        const run want{utf8_of_ucs2le(s.ucs2le), s.big5p.size(), 0, 0};
        EXPECT_TRUE(whole(module_named("BIG5+", "UTF-8"), 0, s.big5p) == want) << s.name;
        // The steps are odd, so a piece can end between the two bytes of a code.
        for (size_t step : {1, 3, 7}) {
            EXPECT_TRUE(in_steps(module_named("BIG5+", "UTF-8"), 0, s.big5p, step) == want)
                << s.name << " in steps of " << step;
        }
    }
}

TEST(samples, come_back_from_both_unicode_forms_to_their_bytes) {
    for (const sample& s : samples()) {
        for (const back_way& b : BACK) {
            const bytes in = b.form(s);
            // The consumed count is the length of the Unicode input, not that of the Big5+ bytes
            // it yields.
            const run want{s.big5p, in.size(), 0, 0};
            EXPECT_TRUE(whole(module_named(b.from, "BIG5+"), 0, in) == want) << s.name << " from " << b.from;
            for (size_t step : {1, 3, 7}) {
                EXPECT_TRUE(in_steps(module_named(b.from, "BIG5+"), 0, in, step) == want)
                    << s.name << " from " << b.from << " in steps of " << step;
            }
        }
    }
}

}  // namespace
}  // namespace modules
