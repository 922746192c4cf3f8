// Real text and the whole code grid in every module: whole, split at every
// index, in small steps and in random splits, against expected output made
// independently from the mapping source.
#include <random>

#include "tests/behaviour/harness.h"

namespace {

// Offsets at which the characters of a clean text start.
std::vector<size_t> boundaries(std::string_view encoding, const bytes& b) {
    const std::vector<bool> at = starts(encoding, b);
    std::vector<size_t> v;
    for (size_t i = 0; i < b.size(); ++i) {
        if (at[i]) v.push_back(i);
    }
    return v;
}

bytes one_call(const module& m, const bytes& in, uint32_t behavior = 0) {
    handle cd(m, behavior);
    const outcome o = call(cd, in, ample(in.size()));
    EXPECT_EQ(o.ret, 0u) << m.name;
    EXPECT_EQ(o.inleft, 0u) << m.name;
    return o.out;
}

class real_text : public each {
protected:
    const bytes& in(const sample& s) const { return s.in(m().from); }
    const bytes& out(const sample& s) const { return s.in(m().to); }
};
class grid : public each {};

TEST(real_text, samples_are_there) { ASSERT_GE(samples().size(), 4u) << "corpus samples missing in " ICV_SAMPLES_DIR; }

// In a module that reads Big5+: each code of the grid to its table value.
TEST_P(grid, every_code_in_one_call) {
    bytes in;
    bytes expected;
    for (const code_pair& e : m().forward) {
        in.push_back(static_cast<unsigned char>(e.key >> 8));
        in.push_back(static_cast<unsigned char>(e.key));
        const bytes v = m().to == "UTF-8"
                            ? utf8(e.value)
                            : bytes{static_cast<unsigned char>(e.value), static_cast<unsigned char>(e.value >> 8)};
        expected.insert(expected.end(), v.begin(), v.end());
    }
    EXPECT_EQ(one_call(m(), in), expected);
}

TEST_P(real_text, whole_samples_match_the_expected_bytes) {
    for (const sample& s : samples()) EXPECT_TRUE(one_call(m(), in(s)) == out(s)) << s.name;
}

TEST_P(real_text, split_at_every_index_and_in_small_steps) {
    for (const sample& s : samples()) {
        // A slice that ends on a character boundary, long enough to hold
        // every kind of character of the sample.
        const std::vector<size_t> at = boundaries(m().from, in(s));
        const size_t cut = at[std::min<size_t>(at.size() - 1, 1500)];
        const bytes slice(in(s).begin(), in(s).begin() + static_cast<long>(cut));
        const bytes expected = one_call(m(), slice);
        for (size_t split = 1; split < slice.size(); ++split) {
            const run r = stream(m(), 0, slice, split_at(split, slice.size()));
            ASSERT_TRUE(r.out == expected) << s.name << " split at " << split;
        }
        for (const auto& [grow, room] : std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>>{
                 {{1}, {1}}, {{3}, {2}}, {{7}, {3}}, {{1, 2}, {7, 1}}}) {
            const run r = stream(m(), 0, slice, cycled(grow, room));
            EXPECT_TRUE(r.out == expected) << s.name;
            EXPECT_EQ(r.consumed, slice.size());
        }
    }
}

TEST_P(real_text, random_splits_of_whole_samples) {
    std::mt19937 rng(20261220);
    for (const sample& s : samples()) {
        for (int round = 0; round < 8; ++round) {
            std::vector<size_t> grow, room;
            for (int i = 0; i < 64; ++i) {
                grow.push_back(1 + rng() % 4096);
                room.push_back(1 + rng() % 8192);
            }
            const run r = stream(m(), 0, in(s), cycled(grow, room));
            EXPECT_TRUE(r.out == out(s)) << s.name << " round " << round;
        }
    }
}

TEST_P(real_text, errors_stop_exactly_at_the_character) {
    const specimens& kind = specimens_of(m().from);
    // Illegal in any context: Big5+ FF, UTF-8 FF, UCS-2LE a lone trail
    // surrogate.
    const bytes& illegal = kind.illegal[1];
    std::mt19937 rng(7);
    for (const sample& s : samples()) {
        const bytes& text = in(s);
        const std::vector<size_t> at = boundaries(m().from, text);
        for (int round = 0; round < 20; ++round) {
            const size_t k = rng() % at.size();
            const size_t pos = at[k];
            const bytes before(text.begin(), text.begin() + static_cast<long>(pos));
            const bytes expected_before = one_call(m(), before);

            bytes bad = text;
            bad.insert(bad.begin() + static_cast<long>(pos), illegal.begin(), illegal.end());
            handle cd(m(), 0);
            outcome o = call(cd, bad, ample(bad.size()));
            EXPECT_EQ(o.ret, FAIL);
            EXPECT_EQ(o.err, EILSEQ);
            EXPECT_EQ(o.inleft, bad.size() - pos) << s.name;
            EXPECT_TRUE(o.out == expected_before);

            // A character cut off by the end of the input.
            const bytes cut = cat({before, kind.cut});
            handle cd2(m(), 0);
            o = call(cd2, cut, ample(cut.size()));
            EXPECT_EQ(o.err, EINVAL);
            EXPECT_EQ(o.inleft, kind.cut.size());
            EXPECT_TRUE(o.out == expected_before);

            // Room for exactly k characters.
            handle cd3(m(), 0);
            o = call(cd3, text, expected_before.size());
            EXPECT_EQ(o.ret, k == at.size() ? 0u : FAIL);
            EXPECT_EQ(o.inleft, text.size() - pos) << s.name;
            EXPECT_TRUE(o.out == expected_before);
        }
    }
}

TEST_P(real_text, restore_and_hex_bits_do_not_change_text_without_groups) {
    for (const sample& s : samples()) {
        for (uint32_t b : {UNHEX_ILLEGAL | UNHEX_NON_ID, HEX_ILLEGAL, DROP_ILLEGAL | STR_REPLACE_ILLEGAL}) {
            EXPECT_TRUE(one_call(m(), in(s), b) == out(s)) << s.name << " behaviour " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(every_module, real_text, each_module(), param_name);
INSTANTIATE_TEST_SUITE_P(reading_big5p, grid, each_module_reading("BIG5+"), param_name);

}  // namespace
