// Every module of every variant against the tables it exports: each code
// its table has reads as its values, each code it lacks is illegal, each
// value of its way back writes its code, two-value codes go both ways, and
// any split of such a text converts as the whole. The tables themselves are
// checked against their references in tests/tables.
#include <random>

#include <gtest/gtest.h>

#include "tests/support/encodings.h"
#include "tests/support/module.h"
#include "tests/support/samples.h"
#include "tests/support/stream.h"

namespace {

using namespace test_support;

bool reads_variant(const module& m) { return m.from == m.variant; }

class variant : public ::testing::TestWithParam<size_t> {
protected:
    const module& m() const { return modules_under_test()[GetParam()]; }
    bool reads() const { return reads_variant(m()); }
};
// The modules that read a variant, those that write one, and those of a
// variant with two-value codes.
class reading : public variant {};
class writing : public variant {};
class sequences : public variant {};

bytes code_bytes(uint32_t code) { return {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)}; }

// A value in the module's Unicode form; empty where UCS-2LE has none.
bytes unicode_form(const std::string& encoding, uint32_t v) {
    if (encoding == "UTF-8") return utf8(v);
    if (v > 0xFFFF) return {};
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
}

const code_pair* second_of(const module& m, uint32_t code) {
    return code_pair_search(m.second.data(), m.second.size(), code);
}

// Every code of the table, in order, and what the module must write for
// it: its values, or "?" for a value the Unicode form lacks, which is then
// counted.
struct all_codes {
    bytes in;
    bytes out;
    size_t non_identical = 0;
};
all_codes every_code(const module& m, const std::string& to) {
    all_codes t;
    for (const code_pair& e : m.forward) {
        const bytes c = code_bytes(e.key);
        t.in.insert(t.in.end(), c.begin(), c.end());
        std::vector<uint32_t> values{e.value};
        if (const code_pair* s = second_of(m, e.key)) values.push_back(s->value);
        bytes out;
        for (uint32_t v : values) {
            const bytes u = unicode_form(to, v);
            if (u.empty()) {
                out = ascii(to, "?");
                t.non_identical += 2;
                break;
            }
            out.insert(out.end(), u.begin(), u.end());
        }
        t.out.insert(t.out.end(), out.begin(), out.end());
    }
    return t;
}

// Every value of the way back that the Unicode form has, in order, and the
// codes they write.
struct all_values {
    bytes in;
    bytes out;
};
all_values every_value(const module& m, const std::string& from) {
    all_values t;
    for (const code_pair& e : m.reverse) {
        const bytes u = unicode_form(from, e.key);
        if (u.empty()) continue;
        const bytes c = code_bytes(e.value);
        t.in.insert(t.in.end(), u.begin(), u.end());
        t.out.insert(t.out.end(), c.begin(), c.end());
    }
    return t;
}

TEST_P(reading, every_code_of_the_table_reads_as_its_values) {
    const all_codes t = every_code(m(), m().to);
    const run r = whole(m(), 0, t.in);
    EXPECT_EQ(r.err, 0) << m().name;
    EXPECT_EQ(r.consumed, t.in.size()) << m().name;
    EXPECT_TRUE(r.out == t.out) << m().name;
    EXPECT_EQ(r.count, t.non_identical) << m().name;
}

TEST_P(reading, every_code_the_table_lacks_is_illegal_with_its_two_bytes) {
    bytes in;
    std::string expected;
    size_t lacking = 0;
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            const uint32_t code = lead << 8 | trail;
            if (code_pair_search(m().forward.data(), m().forward.size(), code) != nullptr) continue;
            const bytes c = code_bytes(code);
            in.insert(in.end(), c.begin(), c.end());
            expected += hex_groups("IL--", c);
            ++lacking;
        }
    }
    if (m().variant == "BIG5+") {
        EXPECT_EQ(lacking, 0u) << "Big5+ has a character, or U+FFFD, at every code";
        return;
    }
    ASSERT_NE(lacking, 0u) << m().name;
    EXPECT_TRUE(whole(m(), HEX_ILLEGAL, in).out == ascii(m().to, expected)) << m().name;
    // Without a bit for it, the first such code stops the conversion there.
    const bytes text = cat({ascii(m().from, "ok"), bytes(in.begin(), in.begin() + 2), ascii(m().from, "z")});
    const run stopped = whole(m(), 0, text);
    EXPECT_EQ(stopped.err, EILSEQ) << m().name;
    EXPECT_EQ(stopped.consumed, 2u) << m().name;
}

TEST_P(writing, every_value_of_the_way_back_writes_its_code) {
    const all_values t = every_value(m(), m().from);
    const run r = whole(m(), 0, t.in);
    EXPECT_EQ(r.err, 0) << m().name;
    EXPECT_EQ(r.consumed, t.in.size()) << m().name;
    EXPECT_TRUE(r.out == t.out) << m().name;
    EXPECT_EQ(r.count, 0u) << m().name;
}

// A two-value code reads as both values; the way back writes the two as the
// one code, however the input is cut between them, and the first alone, or
// before anything else, as its own code.
TEST_P(sequences, two_value_codes_go_both_ways) {
    for (const code_pair& s : m().second) {
        const code_pair* e = code_pair_search(m().forward.data(), m().forward.size(), s.key);
        ASSERT_NE(e, nullptr);
        const code_pair* own = code_pair_search(m().reverse.data(), m().reverse.size(), e->value);
        if (reads()) {
            const run r = whole(m(), 0, code_bytes(s.key));
            EXPECT_TRUE(r.out == cat({unicode_form(m().to, e->value), unicode_form(m().to, s.value)})) << m().name;
            continue;
        }
        ASSERT_NE(own, nullptr) << m().name << ": the first value alone has a code";
        const bytes first = unicode_form(m().from, e->value);
        const bytes second = unicode_form(m().from, s.value);
        const bytes a = ascii(m().from, "a");
        struct case_ {
            bytes in;
            bytes out;
            size_t count;
        };
        const std::vector<case_> cases = {
            {cat({first, second}), code_bytes(s.key), 0},
            {first, code_bytes(own->value), 0},
            {cat({first, a}), cat({code_bytes(own->value), text("a")}), 0},
            {cat({first, first, second, a}), cat({code_bytes(own->value), code_bytes(s.key), text("a")}), 0},
            // The mark alone has no code.
            {cat({a, second}), text("a?"), second.size()},
        };
        for (const case_& c : cases) {
            const run want{c.out, c.in.size(), 0, c.count};
            EXPECT_TRUE(whole(m(), 0, c.in) == want) << m().name << " " << show(c.in);
            for (const auto& [how, cut] : cuts_of(c.in.size())) {
                EXPECT_TRUE(stream(m(), 0, c.in, cut) == want) << m().name << " " << show(c.in) << ", " << how;
            }
        }
    }
}

// The whole table's text, cut at random into pieces of input and room,
// converts as in one call, also with the illegal and restore bits.
TEST_P(variant, random_splits_of_the_whole_table_convert_as_one_call) {
    bytes in;
    if (reads()) {
        in = every_code(m(), m().to).in;
    } else {
        in = every_value(m(), m().from).in;
    }
    std::mt19937 rng(20261221);
    for (uint32_t word : {0u, HEX_ILLEGAL | UNHEX_ILLEGAL}) {
        const run one = whole(m(), word, in);
        for (int round = 0; round < 4; ++round) {
            std::vector<size_t> grow, room;
            for (int i = 0; i < 64; ++i) {
                grow.push_back(1 + rng() % 600);
                room.push_back(1 + rng() % 900);
            }
            EXPECT_TRUE(stream(m(), word, in, cycled(grow, room)) == one) << m().name << " round " << round;
        }
    }
}

// UTF-8 text as UCS-2LE, "?" for each character beyond the BMP, which are
// counted.
bytes ucs2le_of_utf8(const bytes& u, size_t* beyond) {
    bytes out;
    *beyond = 0;
    for (size_t i = 0; i < u.size();) {
        const unsigned char b = u[i];
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t v = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n; ++k) v = v << 6 | (u[i + k] & 0x3F);
        if (v > 0xFFFF) {
            v = '?';
            ++*beyond;
        }
        out.push_back(static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(v >> 8));
        i += n;
    }
    return out;
}

// The real text of the variants besides the reference one, which has its
// own samples and suites: each variant's committed samples, written and read
// by its references (corpus/samples/<id>/).
class real_text : public variant {
protected:
    std::vector<variant_sample> samples() const {
        std::vector<variant_sample> v = variant_samples(variant_named(m().variant)->id);
        EXPECT_FALSE(v.empty()) << "no samples of " << m().variant << " in " ICV_SAMPLES_DIR;
        return v;
    }
};
class real_text_reading : public real_text {};
class real_text_writing : public real_text {};

TEST_P(real_text_reading, samples_read_as_the_reference_reads_them_however_cut) {
    std::mt19937 rng(21);
    for (const variant_sample& s : samples()) {
        size_t beyond = 0;
        const bytes want = m().to == "UTF-8" ? s.utf8 : ucs2le_of_utf8(s.utf8, &beyond);
        const run one = whole(m(), 0, s.text);
        // Each character without a counterpart counts its two bytes.
        EXPECT_TRUE(one == (run{want, s.text.size(), 0, 2 * beyond})) << m().name << " " << s.name;
        std::vector<size_t> grow, room;
        for (int i = 0; i < 64; ++i) {
            grow.push_back(1 + rng() % 2048);
            room.push_back(1 + rng() % 4096);
        }
        EXPECT_TRUE(stream(m(), 0, s.text, cycled(grow, room)) == one) << m().name << " " << s.name;
    }
}

// Real text comes back to the bytes the reference wrote; the samples of
// every code also hold codes that the way back writes as the other code of
// their value, and come back to the same text.
TEST_P(real_text_writing, samples_write_back_as_the_reference_wrote_them) {
    const module& reader = module_named(m().variant, "UTF-8");
    for (const variant_sample& s : samples()) {
        size_t beyond = 0;
        const bytes in = m().from == "UTF-8" ? s.utf8 : ucs2le_of_utf8(s.utf8, &beyond);
        if (beyond != 0) continue;  // UCS-2LE does not hold this text
        const run r = whole(m(), 0, in);
        EXPECT_EQ(r.err, 0) << m().name << " " << s.name;
        EXPECT_EQ(r.count, 0u) << m().name << " " << s.name;
        if (s.name.starts_with("fortunes.")) {
            EXPECT_TRUE(r.out == s.text) << m().name << " " << s.name;
        } else {
            EXPECT_TRUE(whole(reader, 0, r.out).out == s.utf8) << m().name << " " << s.name;
        }
    }
}

std::string name_of(const ::testing::TestParamInfo<size_t>& info) { return param_name(info); }

INSTANTIATE_TEST_SUITE_P(every_module, variant, every_module(), name_of);
INSTANTIATE_TEST_SUITE_P(every_module, reading, modules_where(reads_variant), name_of);
INSTANTIATE_TEST_SUITE_P(every_module, writing, modules_where([](const module& m) { return !reads_variant(m); }),
                         name_of);
INSTANTIATE_TEST_SUITE_P(other_variants, real_text_reading, modules_where([](const module& m) {
                             return reads_variant(m) && m.variant != REFERENCE_VARIANT;
                         }),
                         name_of);
INSTANTIATE_TEST_SUITE_P(other_variants, real_text_writing, modules_where([](const module& m) {
                             return !reads_variant(m) && m.variant != REFERENCE_VARIANT;
                         }),
                         name_of);
INSTANTIATE_TEST_SUITE_P(two_value_codes, sequences, modules_where([](const module& m) { return !m.second.empty(); }),
                         name_of);

}  // namespace
