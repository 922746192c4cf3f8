// Converting in pieces gives exactly what one call on the whole input
// gives: the same bytes, the same final position and the same stop at
// illegal input, for every behaviour word and any split of the input and of
// the output room, on real text with bad bytes mixed in.
#include <algorithm>
#include <random>
#include <sstream>

#include "tests/reliability/support.h"

namespace reliability {
namespace {

// Every combination of the bits that act in a module, and every bit at
// once; the restore bits are added separately.
std::vector<uint32_t> words_without_restore() {
    constexpr uint32_t bits[] = {STR_REPLACE_ILLEGAL, DROP_ILLEGAL, HEX_ILLEGAL,
                                 DROP_NON_ID,         HEX_NON_ID,   TRANSLIT_NON_ID};
    std::vector<uint32_t> words;
    for (unsigned m = 0; m < 64; ++m) {
        uint32_t w = 0;
        for (unsigned i = 0; i < 6; ++i) w |= (m >> i & 1) ? bits[i] : 0;
        words.push_back(w);
    }
    words.push_back(0xFFFF & ~RESTORE_BITS);
    return words;
}

// How large the pieces of input and output room may be.
struct profile {
    size_t in_max;
    size_t out_max;
};
constexpr profile PROFILES[] = {{2, 3}, {16, 40}, {300, 700}, {4096, 9000}};

// A streaming host that hands over a random number of new bytes and random
// room with every call, and a first end-of-input call with little room.
// Where the source's characters can be told apart in the text, every call
// must leave the input at the start of one.
run streamed(const module& m, uint32_t word, const bytes& in, std::mt19937& rng, profile p) {
    std::vector<bool> at;
    if (m.from == "BIG5+") at = reference::boundaries(in.data(), in.size());
    if (m.from == "UCS-2LE") at = starts(m.from, in);
    stream_options opt;
    opt.first_flush_room = rng() % 12;
    opt.committed = [&](size_t pos) {
        if (!at.empty()) {
            EXPECT_TRUE(at[pos]) << "committed inside a character at " << pos;
        }
    };
    return stream(
        m, word, in,
        [&](size_t) {
            return piece{1 + rng() % p.in_max, rng() % (p.out_max + 1)};
        },
        opt);
}

bytes slice_at_boundaries(std::string_view encoding, const bytes& b, std::mt19937& rng, size_t len) {
    const std::vector<bool> at = starts(encoding, b);
    size_t from = rng() % (b.size() - len);
    while (!at[from]) ++from;
    size_t to = from + len;
    while (!at[to]) ++to;
    return bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Puts each piece in at a random character boundary of the text as it was.
bytes mix_in(std::string_view encoding, const bytes& text, const std::vector<bytes>& pieces, std::mt19937& rng) {
    const std::vector<bool> at = starts(encoding, text);
    std::vector<size_t> where;
    for (size_t k = 0; k < pieces.size(); ++k) {
        size_t i = rng() % (text.size() + 1);
        while (!at[i]) ++i;
        where.push_back(i);
    }
    bytes out;
    size_t from = 0;
    std::vector<size_t> order(pieces.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return where[a] < where[b]; });
    for (size_t k : order) {
        out.insert(out.end(), text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(where[k]));
        out.insert(out.end(), pieces[k].begin(), pieces[k].end());
        from = where[k];
    }
    out.insert(out.end(), text.begin() + static_cast<long>(from), text.end());
    return out;
}

struct text_case {
    std::string name;
    bytes in;
};

std::string context(const module& m, uint32_t word, const text_case& t, int split) {
    std::ostringstream s;
    s << m.name << ", word 0x" << std::hex << word << std::dec << ", " << t.name << ", split " << split;
    return s.str();
}

// Each split gives the whole call's result; in the module of the pair that
// the reference model writes, the whole call gives the model's.
void expect_split_invariant(const module& m, const std::vector<uint32_t>& words, const std::vector<text_case>& texts,
                            int splits, uint32_t seed) {
    std::mt19937 rng(seed);
    const bool modelled = m.from == "BIG5+" && m.to == "UCS-2LE";
    for (uint32_t word : words) {
        for (const text_case& t : texts) {
            const run one = whole(m, word, t.in);
            if (modelled) {
                const reference::result model = reference::convert(word, t.in.data(), t.in.size(), m.forward.data());
                ASSERT_TRUE(one.out == model.out) << context(m, word, t, -1);
                ASSERT_EQ(one.consumed, model.consumed) << context(m, word, t, -1);
                ASSERT_EQ(one.err, model.failed ? model.err : 0) << context(m, word, t, -1);
            }
            for (int k = 0; k < splits; ++k) {
                const run s = streamed(m, word, t.in, rng, PROFILES[k % std::size(PROFILES)]);
                ASSERT_TRUE(s.out == one.out) << context(m, word, t, k);
                ASSERT_EQ(s.consumed, one.consumed) << context(m, word, t, k);
                ASSERT_EQ(s.err, one.err) << context(m, word, t, k);
            }
        }
    }
}

class streaming : public ::testing::TestWithParam<size_t> {
protected:
    const module& m() const { return modules_under_test()[GetParam()]; }
};

TEST_P(streaming, any_split_gives_the_whole_call_result_without_restore_bits) {
    const specimens& in = specimens_of(m().from);
    std::mt19937 rng(2026);
    std::vector<text_case> texts;
    for (const sample& s : samples()) {
        const bytes& form = s.in(m().from);
        const bytes clean = slice_at_boundaries(m().from, form, rng, 1200);
        texts.push_back({s.name + " clean", clean});
        texts.push_back({s.name + " with illegal bytes", mix_in(m().from, clean, in.illegal, rng)});
        bytes cut =
            mix_in(m().from, slice_at_boundaries(m().from, form, rng, 1200), {in.illegal[0], in.illegal[2]}, rng);
        cut.insert(cut.end(), in.cut.begin(), in.cut.end());  // a character that the input ends in
        texts.push_back({s.name + " ending in a cut character", cut});
    }
    expect_split_invariant(m(), words_without_restore(), texts, 4, 11);
}

TEST_P(streaming, any_split_gives_the_whole_call_result_with_restore_bits) {
    // Whole groups, broken ones and groups with bad bytes, none starting
    // inside a broken one; the space keeps a letter before them from
    // starting one.
    const std::string& from = m().from;
    const specimens& in = specimens_of(from);
    const std::vector<bytes> groups = {ascii(from, " IL--41"),
                                       ascii(from, " NI--ff"),
                                       ascii(from, " IL--0a"),
                                       ascii(from, " IL--4G"),
                                       ascii(from, " IL-x"),
                                       ascii(from, " NI- "),
                                       cat({ascii(from, " IL--"), in.illegal[0]}),
                                       cat({ascii(from, " NI--4"), in.character}),
                                       ascii(from, " IL--00"),
                                       ascii(from, " NI--7ENI--7F")};
    std::mt19937 rng(4242);
    std::vector<text_case> texts;
    for (const sample& s : samples()) {
        bytes t = mix_in(from, slice_at_boundaries(from, s.in(from), rng, 800), groups, rng);
        texts.push_back({s.name + " with groups", t});
        t = mix_in(from, t, {in.illegal[1], in.illegal[3]}, rng);
        const bytes end = ascii(from, "IL--4");  // a group that the input ends in
        t.insert(t.end(), end.begin(), end.end());
        texts.push_back({s.name + " with groups and illegal bytes", t});
    }
    std::vector<uint32_t> words;
    for (uint32_t w : words_without_restore()) {
        for (uint32_t r : {UNHEX_ILLEGAL, UNHEX_NON_ID, RESTORE_BITS}) words.push_back(w | r);
    }
    expect_split_invariant(m(), words, texts, 2, 12);
}

INSTANTIATE_TEST_SUITE_P(every_module, streaming, each_module(), param_name);

// A group that starts inside a broken group start is found wherever the
// input is split, as in one call: the held characters before it are text.
TEST(streaming, a_group_inside_a_broken_group_start_is_found_at_any_split) {
    const module& m = module_named("BIG5+", "UCS-2LE");
    struct example {
        std::string text;
        uint32_t word;
        bytes whole;
    };
    const std::vector<example> examples = {
        {"NIL--41", RESTORE_BITS, bytes{'N', 0, 0x41}},
        {"IL-IL--41", UNHEX_ILLEGAL, bytes{'I', 0, 'L', 0, '-', 0, 0x41}},
        {"NNI--41", UNHEX_NON_ID, bytes{'N', 0, 0x41}},
        {"IIL--41x", UNHEX_ILLEGAL, bytes{'I', 0, 0x41, 'x', 0}},
        {"NI-NI--4NI--41", UNHEX_NON_ID, bytes{'N', 0, 'I', 0, '-', 0, 'N', 0, 'I', 0, '-', 0, '-', 0, '4', 0, 0x41}},
    };
    for (const example& e : examples) {
        const bytes in(e.text.begin(), e.text.end());
        EXPECT_TRUE(whole(m, e.word, in).out == e.whole) << e.text;
        for (size_t split = 1; split < in.size(); ++split) {
            handle h(m, e.word);
            bytes out;
            h.call(in.data(), split, 64, out);
            h.call(in.data() + split, in.size() - split, 64, out);
            EXPECT_EQ(h.flush(64, out).ret, 0u);
            EXPECT_TRUE(out == e.whole) << e.text << " split at " << split;
        }
    }
}

}  // namespace
}  // namespace reliability
