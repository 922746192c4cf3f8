// For every module: converting a short mixed text in two calls split at any
// offset, or in steps of 1, 3 and 7 bytes of input and room, gives exactly
// what one call on the whole text gives, under each behaviour word below,
// and so does the text after a run of ASCII.
#include <gtest/gtest.h>

#include "tests/modules/modules.h"

namespace modules {
namespace {

const uint32_t WORDS[] = {
    0,
    DROP_ILLEGAL,
    STR_REPLACE_ILLEGAL,
    HEX_ILLEGAL,
    UNHEX_ILLEGAL | HEX_ILLEGAL,
    DROP_NON_ID,
    HEX_NON_ID | UNHEX_NON_ID,
};

bytes ucs2le(std::initializer_list<uint32_t> units) {
    bytes b;
    for (uint32_t u : units) b.insert(b.end(), {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8)});
    return b;
}

struct mixed_text {
    bytes in;
    size_t cut_tail;  // bytes of the incomplete character that ends it
};

// Plain text, characters of several lengths, whole hex groups of both
// kinds, groups that start inside a broken group start, a character Big5+
// lacks, then illegal input of every kind the source has,
// and an incomplete character at the end.
mixed_text text_in(const std::string& from) {
    if (variant_named(from) != nullptr) {
        const uint32_t no_char = facts().no_char.front();
        return {cat({text("ab"),
                     {0xA4, 0x40, 0xA4, 0xA1},
                     {static_cast<unsigned char>(no_char >> 8), static_cast<unsigned char>(no_char)},
                     text(" IL--41 NI--4a NIL--42 IL-IL--43 NNI--44 "),
                     {0x80},
                     text("x"),
                     {0xFF},
                     {0xA4, 0x0A},
                     {0xA4, 0xFF},
                     text("c"),
                     {0xC8, 0x3F},
                     {0x81, 0x40, 0xFE, 0xFE, 0xA4}}),
                1};
    }
    if (from == "UCS-2LE") {
        return {cat({ucs2le({'a', 'b', 0x4E00, 0xFEFF, 0x5341, 0xE9, 0x20AC, 0xFFFD}),
                     le(" IL--41 NI--4a NIL--42 IL-IL--43 NNI--44 x"),
                     ucs2le({0xFFFE, 'y', 0xD800, 0xDC00, 0xFFFF, 'z'}),
                     {0x41}}),
                1};
    }
    return {cat({text("a"),
                 {0xE4, 0xB8, 0x80},
                 {0xEF, 0xBB, 0xBF},
                 {0xE5, 0x8D, 0x81},
                 {0xC3, 0xA9},
                 {0xE2, 0x82, 0xAC},
                 {0xF0, 0x9F, 0x98, 0x80},
                 {0xEF, 0xBF, 0xBD},
                 text(" IL--41 NI--4a NIL--42 IL-IL--43 NNI--44 b"),
                 {0x80},
                 text("c"),
                 {0xC0, 0xAF},
                 text("d"),
                 {0xE0, 0x80, 0x80},
                 text("e"),
                 {0xED, 0xA0, 0x80},
                 text("f"),
                 {0xF4, 0x90, 0x80, 0x80},
                 text("g"),
                 {0xF5},
                 text("h"),
                 {0xFF},
                 {0xE4, 0xB8},
                 text("j"),
                 {0xF0, 0x9F, 0x98}}),
            3};
}

TEST(streaming, any_split_of_a_mixed_text_gives_the_whole_call_result_in_every_module) {
    for (const module& m : modules_under_test()) {
        const mixed_text t = text_in(m.from);
        for (uint32_t word : WORDS) {
            const std::string where = m.name + ", " + word_name(word);
            const run one = whole(m, word, t.in);
            // The text holds what it should: a stop at illegal input without
            // a bit for it, the incomplete end with one.
            if (word == 0 || word == DROP_NON_ID) {
                EXPECT_EQ(one.err, EILSEQ) << where;
            } else if ((word & (DROP_ILLEGAL | STR_REPLACE_ILLEGAL | HEX_ILLEGAL)) != 0) {
                EXPECT_EQ(one.err, EINVAL) << where;
                EXPECT_EQ(one.consumed, t.in.size() - t.cut_tail) << where;
            }
            for (const auto& [how, cut] : cuts_of(t.in.size())) {
                const run r = stream(m, word, t.in, cut);
                EXPECT_TRUE(r == one) << where << ", " << how << ": " << show(r.out) << " instead of " << show(one.out);
            }
        }
    }
}

// After any number of plain ASCII bytes up to 31, which moves every later
// character to another offset of the fast paths' blocks, the text converts
// as on its own, whole and in steps of 7.
TEST(streaming, the_mixed_text_after_0_to_31_ascii_bytes_converts_as_on_its_own_in_every_module) {
    for (const module& m : modules_under_test()) {
        const mixed_text t = text_in(m.from);
        for (uint32_t word : WORDS) {
            const run one = whole(m, word, t.in);
            for (size_t n = 0; n < LEAD_INS; ++n) {
                const std::string lead = ascii_lead_in(n);
                const bytes in = cat({ascii(m.from, lead), t.in});
                const bytes lead_out = ascii(m.to, lead);
                const run want{cat({lead_out, one.out}), in.size() - t.in.size() + one.consumed, one.err, one.count};
                const std::string where = m.name + ", " + word_name(word) + ", after " + std::to_string(n);
                EXPECT_TRUE(whole(m, word, in) == want) << where;
                EXPECT_TRUE(in_steps(m, word, in, 7) == want) << where << ", steps of 7";
            }
        }
    }
}

}  // namespace
}  // namespace modules
