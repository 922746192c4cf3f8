// Converting in pieces gives exactly what one call on the whole input
// gives: the same bytes, the same final position and the same stop at
// illegal input, for every behaviour word and any split of the input and of
// the output room, on real text with bad bytes mixed in.
#include <algorithm>
#include <random>
#include <sstream>

#include "encodings/BIG5+.h"
#include "tests/reliability/support.h"

namespace reliability {
namespace {

constexpr uint32_t RESTORE = UNHEX_ILLEGAL | UNHEX_NON_ID;

// Every combination of the bits that act with this pair, and every bit at
// once; the restore bits are added separately.
std::vector<uint32_t> words_without_restore() {
    constexpr uint32_t bits[] = {STR_REPLACE_ILLEGAL, DROP_ILLEGAL, HEX_ILLEGAL, DROP_NON_ID, HEX_NON_ID, TRANSLIT_NON_ID};
    std::vector<uint32_t> words;
    for (unsigned m = 0; m < 64; ++m) {
        uint32_t w = 0;
        for (unsigned i = 0; i < 6; ++i) w |= (m >> i & 1) ? bits[i] : 0;
        words.push_back(w);
    }
    words.push_back(0xFFFF & ~RESTORE);
    return words;
}

struct run {
    bytes out;
    size_t consumed = 0;
    int err = 0;  // the error the conversion stopped with, or 0
};

run whole(uint32_t word, const bytes& in) {
    handle h(word);
    run r;
    const call_result c = checked_call(h, in.data(), in.size(), 12 * in.size() + 64, r.out);
    r.consumed = c.used;
    r.err = c.ret == FAIL ? c.err : 0;
    EXPECT_EQ(flush(h, 64, r.out), 0u);
    return r;
}

// How large the pieces of input and output room may be.
struct profile {
    size_t in_max;
    size_t out_max;
};
constexpr profile PROFILES[] = {{2, 3}, {16, 40}, {300, 700}, {4096, 9000}};

// A streaming host: hands over a random number of new bytes and random room
// with every call, goes on after E2BIG and after EINVAL inside the input,
// stops at EILSEQ, and ends with the end-of-input call.
run streamed(uint32_t word, const bytes& in, std::mt19937& rng, profile p) {
    handle h(word);
    run r;
    const std::vector<bool> at = reference::boundaries(in.data(), in.size());
    size_t received = 0;
    int stuck = 0;
    for (size_t calls = 0; r.consumed < in.size(); ++calls) {
        if (calls > 4 * in.size() + 100) {
            ADD_FAILURE() << "no progress at offset " << r.consumed;
            break;
        }
        received = std::min(in.size(), received + 1 + rng() % p.in_max);
        size_t room = rng() % (p.out_max + 1);
        if (stuck >= 2) room = std::max(room, MAX_UNIT);
        const call_result c = checked_call(h, in.data() + r.consumed, received - r.consumed, room, r.out);
        r.consumed += c.used;
        EXPECT_TRUE(at[r.consumed]) << "committed inside a character at " << r.consumed;
        stuck = c.used == 0 && c.written == 0 ? stuck + 1 : 0;
        if (c.ret == FAIL && (c.err == EILSEQ || (c.err == EINVAL && received == in.size()))) {
            r.err = c.err;
            break;
        }
        if (c.ret == FAIL) {
            EXPECT_TRUE(c.err == E2BIG || c.err == EINVAL) << c.err;
        }
    }
    // A first end-of-input call that may be too small writes all or nothing.
    const size_t before = r.out.size();
    if (flush(h, rng() % 12, r.out) == FAIL) {
        EXPECT_EQ(r.out.size(), before);
        EXPECT_EQ(flush(h, 64, r.out), 0u);
    }
    return r;
}

bytes slice_at_boundaries(const bytes& b, std::mt19937& rng, size_t len) {
    const std::vector<bool> at = reference::boundaries(b.data(), b.size());
    size_t from = rng() % (b.size() - len);
    while (!at[from]) ++from;
    size_t to = from + len;
    while (!at[to]) ++to;
    return bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Puts each piece in at a random character boundary of the text as it was.
bytes mix_in(const bytes& text, const std::vector<bytes>& pieces, std::mt19937& rng) {
    const std::vector<bool> at = reference::boundaries(text.data(), text.size());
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

std::string context(uint32_t word, const text_case& t, int split) {
    std::ostringstream s;
    s << "word 0x" << std::hex << word << std::dec << ", " << t.name << ", split " << split;
    return s.str();
}

void expect_split_invariant(const std::vector<uint32_t>& words, const std::vector<text_case>& texts, int splits,
                            uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t word : words) {
        for (const text_case& t : texts) {
            const run one = whole(word, t.in);
            const reference::result model = reference::convert(word, t.in.data(), t.in.size(), api().big5p_table);
            ASSERT_TRUE(one.out == model.out) << context(word, t, -1);
            ASSERT_EQ(one.consumed, model.consumed) << context(word, t, -1);
            ASSERT_EQ(one.err, model.failed ? model.err : 0) << context(word, t, -1);
            for (int k = 0; k < splits; ++k) {
                const run s = streamed(word, t.in, rng, PROFILES[k % std::size(PROFILES)]);
                ASSERT_TRUE(s.out == one.out) << context(word, t, k);
                ASSERT_EQ(s.consumed, one.consumed) << context(word, t, k);
                ASSERT_EQ(s.err, one.err) << context(word, t, k);
            }
        }
    }
}

const std::vector<bytes> ILLEGAL = {{0x80}, {0xFF}, {0xA4, 0x0A}, {0xA4, 0xFF}, {0xC8, 0x3F}, {0x81, 0x00}};

TEST(streaming, any_split_gives_the_whole_call_result_without_restore_bits) {
    std::mt19937 rng(2026);
    std::vector<text_case> texts;
    for (const sample& s : samples()) {
        const bytes clean = slice_at_boundaries(s.big5p, rng, 1200);
        texts.push_back({s.name + " clean", clean});
        texts.push_back({s.name + " with illegal bytes", mix_in(clean, ILLEGAL, rng)});
        bytes cut = mix_in(slice_at_boundaries(s.big5p, rng, 1200), {ILLEGAL[0], ILLEGAL[2]}, rng);
        cut.push_back(0xA4);  // a lead byte that the input ends in
        texts.push_back({s.name + " ending in a lead byte", cut});
    }
    expect_split_invariant(words_without_restore(), texts, 4, 11);
}

TEST(streaming, any_split_gives_the_whole_call_result_with_restore_bits) {
    // Whole groups, broken ones and groups with bad bytes, none starting
    // inside a broken one; the space keeps a letter before them from
    // starting one.
    const std::vector<bytes> groups = {
        bytes{' ', 'I', 'L', '-', '-', '4', '1'}, bytes{' ', 'N', 'I', '-', '-', 'f', 'f'},
        bytes{' ', 'I', 'L', '-', '-', '0', 'a'}, bytes{' ', 'I', 'L', '-', '-', '4', 'G'},
        bytes{' ', 'I', 'L', '-', 'x'},           bytes{' ', 'N', 'I', '-', ' '},
        bytes{' ', 'I', 'L', '-', '-', 0x80},     bytes{' ', 'N', 'I', '-', '-', '4', 0xA4, 0x40},
        bytes{' ', 'I', 'L', '-', '-', '0', '0'}, bytes{' ', 'N', 'I', '-', '-', '7', 'E', 'N', 'I', '-', '-', '7', 'F'}};
    std::mt19937 rng(4242);
    std::vector<text_case> texts;
    for (const sample& s : samples()) {
        bytes t = mix_in(slice_at_boundaries(s.big5p, rng, 800), groups, rng);
        texts.push_back({s.name + " with groups", t});
        t = mix_in(t, {ILLEGAL[1], ILLEGAL[3]}, rng);
        t.insert(t.end(), {'I', 'L', '-', '-', '4'});  // a group that the input ends in
        texts.push_back({s.name + " with groups and illegal bytes", t});
    }
    std::vector<uint32_t> words;
    for (uint32_t w : words_without_restore()) {
        for (uint32_t r : {UNHEX_ILLEGAL, UNHEX_NON_ID, RESTORE}) words.push_back(w | r);
    }
    expect_split_invariant(words, texts, 2, 12);
}

// A group that starts inside a broken group start is found wherever the
// input is split, as in one call: the held characters before it are text.
TEST(streaming, a_group_inside_a_broken_group_start_is_found_at_any_split) {
    struct example {
        std::string text;
        uint32_t word;
        bytes whole;
    };
    const std::vector<example> examples = {
        {"NIL--41", RESTORE, bytes{'N', 0, 0x41}},
        {"IL-IL--41", UNHEX_ILLEGAL, bytes{'I', 0, 'L', 0, '-', 0, 0x41}},
        {"NNI--41", UNHEX_NON_ID, bytes{'N', 0, 0x41}},
        {"IIL--41x", UNHEX_ILLEGAL, bytes{'I', 0, 0x41, 'x', 0}},
        {"NI-NI--4NI--41", UNHEX_NON_ID, bytes{'N', 0, 'I', 0, '-', 0, 'N', 0, 'I', 0, '-', 0, '-', 0, '4', 0, 0x41}},
    };
    for (const example& e : examples) {
        const bytes in(e.text.begin(), e.text.end());
        EXPECT_TRUE(whole(e.word, in).out == e.whole) << e.text;
        for (size_t split = 1; split < in.size(); ++split) {
            handle h(e.word);
            bytes out;
            checked_call(h, in.data(), split, 64, out);
            checked_call(h, in.data() + split, in.size() - split, 64, out);
            EXPECT_EQ(flush(h, 64, out), 0u);
            EXPECT_TRUE(out == e.whole) << e.text << " split at " << split;
        }
    }
}

}  // namespace
}  // namespace reliability
