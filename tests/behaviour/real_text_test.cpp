// Real Big5+ text and the whole code grid: whole, split at every index, in
// small steps and in random splits, against expected output made
// independently from the mapping source.
#include <filesystem>
#include <fstream>
#include <random>

#include "encodings/BIG5+.h"
#include "tests/behaviour/harness.h"

namespace {

namespace fs = std::filesystem;

bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct sample {
    std::string name;
    bytes big5p;
    bytes ucs2le;
};

std::vector<sample> samples() {
    std::vector<sample> all;
    for (const auto& e : fs::directory_iterator(ICV_SAMPLES_DIR)) {
        const fs::path p = e.path();
        if (p.extension() != ".big5p" && p.extension() != ".big5") continue;
        fs::path expected = p;
        expected.replace_extension(".ucs2le");
        if (!fs::exists(expected)) continue;
        all.push_back({p.filename().string(), read_file(p), read_file(expected)});
    }
    return all;
}

// Offsets at which characters start.
std::vector<size_t> boundaries(const bytes& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i < b.size(); i += b[i] < 0x80 ? 1 : 2) at.push_back(i);
    return at;
}

bytes whole(const bytes& in, uint32_t behavior = 0) {
    conversion cd(behavior);
    const outcome o = cd.call(in, in.size() * 2 + 16);
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.inleft, 0u);
    return o.out;
}

TEST(real_text, samples_are_there) { ASSERT_GE(samples().size(), 4u) << "corpus samples missing in " ICV_SAMPLES_DIR; }

TEST(real_text, every_code_of_the_grid_in_one_call) {
    bytes in;
    bytes expected;
    const code_pair* tab = api().big5p_table;
    for (size_t i = 0; i < BIG5P_UNICODE_TAB_LEN; ++i) {
        in.push_back(static_cast<unsigned char>(tab[i].key >> 8));
        in.push_back(static_cast<unsigned char>(tab[i].key));
        expected.push_back(static_cast<unsigned char>(tab[i].value));
        expected.push_back(static_cast<unsigned char>(tab[i].value >> 8));
    }
    EXPECT_EQ(whole(in), expected);
}

TEST(real_text, whole_samples_match_the_expected_bytes) {
    for (const sample& s : samples()) EXPECT_TRUE(whole(s.big5p) == s.ucs2le) << s.name;
}

TEST(real_text, split_at_every_index_and_in_small_steps) {
    for (const sample& s : samples()) {
        // A slice that ends on a character boundary, long enough to hold
        // every kind of character of the sample.
        const std::vector<size_t> at = boundaries(s.big5p);
        const size_t cut = at[std::min<size_t>(at.size() - 1, 1500)];
        const bytes in(s.big5p.begin(), s.big5p.begin() + static_cast<long>(cut));
        const bytes expected = whole(in);
        for (size_t split = 1; split < in.size(); ++split) {
            const streamed r = convert_in_pieces(0, in, {split, in.size()}, {in.size() * 2});
            ASSERT_TRUE(r.out == expected) << s.name << " split at " << split;
        }
        for (const auto& steps : std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>>{
                 {{1}, {1}}, {{3}, {2}}, {{7}, {3}}, {{1, 2}, {7, 1}}}) {
            const streamed r = convert_in_pieces(0, in, steps.first, steps.second);
            EXPECT_TRUE(r.out == expected) << s.name;
            EXPECT_EQ(r.consumed, in.size());
        }
    }
}

TEST(real_text, random_splits_of_whole_samples) {
    std::mt19937 rng(20261220);
    for (const sample& s : samples()) {
        for (int round = 0; round < 8; ++round) {
            std::vector<size_t> in_steps, out_steps;
            for (int i = 0; i < 64; ++i) {
                in_steps.push_back(1 + rng() % 4096);
                out_steps.push_back(1 + rng() % 8192);
            }
            const streamed r = convert_in_pieces(0, s.big5p, in_steps, out_steps);
            EXPECT_TRUE(r.out == s.ucs2le) << s.name << " round " << round;
        }
    }
}

TEST(real_text, errors_stop_exactly_at_the_character) {
    std::mt19937 rng(7);
    for (const sample& s : samples()) {
        const std::vector<size_t> at = boundaries(s.big5p);
        for (int round = 0; round < 20; ++round) {
            const size_t k = rng() % at.size();
            const size_t pos = at[k];
            const bytes before(s.big5p.begin(), s.big5p.begin() + static_cast<long>(pos));
            const bytes expected_before = whole(before);

            bytes bad = s.big5p;
            bad.insert(bad.begin() + static_cast<long>(pos), 0xFF);
            conversion cd;
            outcome o = cd.call(bad, bad.size() * 2);
            EXPECT_EQ(o.ret, FAIL);
            EXPECT_EQ(o.err, EILSEQ);
            EXPECT_EQ(o.inleft, bad.size() - pos) << s.name;
            EXPECT_TRUE(o.out == expected_before);

            // A lead byte cut off by the end of the input.
            bytes cut = before;
            cut.push_back(0xA4);
            conversion cd2;
            o = cd2.call(cut, cut.size() * 2);
            EXPECT_EQ(o.err, EINVAL);
            EXPECT_EQ(o.inleft, 1u);
            EXPECT_TRUE(o.out == expected_before);

            // Room for exactly k characters.
            conversion cd3;
            o = cd3.call(s.big5p, 2 * k);
            EXPECT_EQ(o.ret, k == at.size() ? 0u : FAIL);
            EXPECT_EQ(o.inleft, s.big5p.size() - pos) << s.name;
            EXPECT_TRUE(o.out == expected_before);
        }
    }
}

TEST(real_text, restore_and_hex_bits_do_not_change_text_without_groups) {
    for (const sample& s : samples()) {
        for (uint32_t b : {UNHEX_ILLEGAL | UNHEX_NON_ID, HEX_ILLEGAL, DROP_ILLEGAL | STR_REPLACE_ILLEGAL}) {
            EXPECT_TRUE(whole(s.big5p, b) == s.ucs2le) << s.name << " behaviour " << b;
        }
    }
}

}  // namespace
