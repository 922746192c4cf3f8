// Checks the generated tables of the Big5 variants for what any correct copy
// must hold, without the references: order and ranges, a way back for every
// value that reads back to it, the choices and one-way entries their heads
// list, the counts the heads state, the BIG5-UAO rule, and the few entries
// that define a variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "encodings/encoding_common.h"

namespace {

constexpr code_pair big5_fwd[] = {
#include "encodings/big5_unicode_tab.inc"
};
constexpr code_pair big5_rev[] = {
#include "encodings/unicode_big5_tab.inc"
};
constexpr code_pair cp950_fwd[] = {
#include "encodings/cp950_unicode_tab.inc"
};
constexpr code_pair cp950_rev[] = {
#include "encodings/unicode_cp950_tab.inc"
};
constexpr code_pair big5hkscs_fwd[] = {
#include "encodings/big5hkscs_unicode_tab.inc"
};
constexpr code_pair big5hkscs_rev[] = {
#include "encodings/unicode_big5hkscs_tab.inc"
};
constexpr code_pair big5hkscs_second[] = {
#include "encodings/big5hkscs_unicode_second_tab.inc"
};
constexpr code_pair big5_2003_fwd[] = {
#include "encodings/big5_2003_unicode_tab.inc"
};
constexpr code_pair big5_2003_rev[] = {
#include "encodings/unicode_big5_2003_tab.inc"
};
constexpr code_pair big5uao_fwd[] = {
#include "encodings/big5uao_unicode_tab.inc"
};
constexpr code_pair big5uao_rev[] = {
#include "encodings/unicode_big5uao_tab.inc"
};

using table = std::span<const code_pair>;

struct variant {
    const char* id;
    table fwd, rev, second;
};

const variant variants[] = {
    {"big5", big5_fwd, big5_rev, {}},
    {"cp950", cp950_fwd, cp950_rev, {}},
    {"big5hkscs", big5hkscs_fwd, big5hkscs_rev, big5hkscs_second},
    {"big5_2003", big5_2003_fwd, big5_2003_rev, {}},
    {"big5uao", big5uao_fwd, big5uao_rev, {}},
};

void PrintTo(const variant& v, std::ostream* os) { *os << v.id; }

const variant& by_id(std::string_view id) {
    for (const variant& v : variants)
        if (id == v.id) return v;
    throw std::invalid_argument("no variant " + std::string(id));
}

std::string hex(uint32_t x) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << std::setw(4) << std::setfill('0') << x;
    return s.str();
}

bool is_code(uint32_t code) {
    const uint32_t lead = code >> 8, trail = code & 0xFF;
    return lead >= 0x81 && lead <= 0xFE && ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE));
}
bool is_value(uint32_t v) { return v >= 0x80 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }
bool is_pua(uint32_t v) { return v >= 0xE000 && v <= 0xF8FF; }

std::map<uint32_t, uint32_t> as_map(table t) {
    std::map<uint32_t, uint32_t> m;
    for (const code_pair& e : t) m[e.key] = e.value;
    return m;
}

// The comment lines at the head of a generated file, joined into one line
// with single spaces, since the generator wraps its prose.
std::string head_of(const std::string& file) {
    std::ifstream in(std::string(ICV_SOURCE_DIR) + "/encodings/" + file);
    if (!in) throw std::runtime_error("cannot read encodings/" + file);
    std::string line, head;
    while (std::getline(in, line) && line.starts_with("//")) head += line.substr(2) + " ";
    std::string single;  // one space wherever the wrapping left more
    for (char c : head)
        if (c != ' ' || (!single.empty() && single.back() != ' ')) single += c;
    return single;
}

// Whether the head states a sentence word for word.
::testing::AssertionResult states(const std::string& head, const std::string& sentence) {
    if (head.find(sentence) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the head does not say \"" << sentence << "\"";
}

uint32_t hex_of(const std::string& token) { return static_cast<uint32_t>(std::stoul(token.substr(2), nullptr, 16)); }

// What a reverse head lists: value -> (code chosen, the other codes) from
// lines "U+2550 -> 0xF9F9 (also 0xA2A4)", and value -> (code, what that code
// reads as) from lines "U+00A2 -> 0xA246 (which reads U+FFE0)".
struct listed {
    std::map<uint32_t, std::pair<uint32_t, std::set<uint32_t>>> choices;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> one_way;
};

listed listed_in(const std::string& head) {
    std::vector<std::string> t;
    std::istringstream words(head);
    for (std::string w; words >> w;) t.push_back(w);
    listed l;
    for (size_t i = 0; i + 4 < t.size(); ++i) {
        if (!t[i].starts_with("U+") || t[i + 1] != "->" || !t[i + 2].starts_with("0x")) continue;
        const uint32_t value = hex_of(t[i]), code = hex_of(t[i + 2]);
        if (t[i + 3] == "(also") {
            std::set<uint32_t> others;
            for (size_t j = i + 4; j < t.size() && t[j].starts_with("0x"); ++j) {
                others.insert(hex_of(t[j]));
                if (t[j].ends_with(")")) break;
            }
            l.choices[value] = {code, others};
        } else if (t[i + 3] == "(which" && t[i + 4] == "reads" && i + 5 < t.size()) {
            l.one_way[value] = {code, hex_of(t[i + 5])};
        }
    }
    return l;
}

// Single values to the codes that read as them, from the forward table: a
// code of two values is a sequence, no single value.
std::map<uint32_t, std::vector<uint32_t>> codes_of(const variant& v) {
    const auto second = as_map(v.second);
    std::map<uint32_t, std::vector<uint32_t>> out;
    for (const code_pair& e : v.fwd)
        if (!second.contains(e.key)) out[e.value].push_back(e.key);
    return out;
}

class VariantTable : public ::testing::TestWithParam<variant> {};

TEST_P(VariantTable, KeysAscendAndEntriesLieInTheirRanges) {
    const variant& v = GetParam();
    const struct {
        const char* what;
        table t;
        bool (*key_ok)(uint32_t);
        bool (*value_ok)(uint32_t);
    } parts[] = {{"forward", v.fwd, is_code, is_value},
                 {"reverse", v.rev, is_value, is_code},
                 {"second", v.second, is_code, is_value}};
    for (const auto& p : parts) {
        for (size_t i = 0; i < p.t.size(); ++i) {
            if (i > 0) {
                ASSERT_LT(p.t[i - 1].key, p.t[i].key) << p.what << " at index " << i;
            }
            EXPECT_TRUE(p.key_ok(p.t[i].key)) << p.what << " key " << hex(p.t[i].key);
            EXPECT_TRUE(p.value_ok(p.t[i].value)) << p.what << " " << hex(p.t[i].key) << " -> " << hex(p.t[i].value);
        }
    }
    const auto fwd = as_map(v.fwd);
    for (const code_pair& e : v.second) EXPECT_TRUE(fwd.contains(e.key)) << "second value of no code " << hex(e.key);
}

TEST_P(VariantTable, HeadCountsAreTheTables) {
    const variant& v = GetParam();
    const std::string id = v.id;
    std::set<uint32_t> distinct;
    for (const auto& [value, codes] : codes_of(v)) distinct.insert(value);
    const auto astral = std::ranges::count_if(distinct, [](uint32_t x) { return x > 0xFFFF; });
    const auto pua = std::ranges::count_if(distinct, is_pua);
    const auto n = [](auto x) { return std::to_string(x); };
    EXPECT_TRUE(states(head_of(id + "_unicode_tab.inc"),
                       "Counts: " + n(v.fwd.size()) + " codes, " + n(v.second.size()) + " of two values; " +
                           n(distinct.size()) + " distinct values, " + n(astral) + " beyond the BMP, " + n(pua) +
                           " in the Private Use Area."));
    const std::string rev_head = head_of("unicode_" + id + "_tab.inc");
    EXPECT_TRUE(states(rev_head, "Counts: " + n(v.rev.size()) + " entries: " + n(distinct.size()) +
                                     " values of the codes, " + n(listed_in(rev_head).one_way.size()) + " one way."));
    if (!v.second.empty()) {
        EXPECT_TRUE(states(head_of(id + "_unicode_second_tab.inc"), "Counts: " + n(v.second.size()) + " codes."));
    }
}

// Every value of a code has a way back; the way back reads back to its value
// but for the listed one-way entries, and a value of several codes takes the
// listed one: the lists are exactly what the tables hold.
TEST_P(VariantTable, WayBackReadsBackButWhereTheHeadSays) {
    const variant& v = GetParam();
    const auto fwd = as_map(v.fwd);
    const auto rev = as_map(v.rev);
    const auto second = as_map(v.second);
    const listed l = listed_in(head_of(std::string("unicode_") + v.id + "_tab.inc"));
    listed found;
    for (const auto& [value, codes] : codes_of(v)) {
        ASSERT_TRUE(rev.contains(value)) << "no way back for " << hex(value);
        const uint32_t code = rev.at(value);
        if (codes.size() > 1) {
            std::set<uint32_t> others(codes.begin(), codes.end());
            others.erase(code);
            found.choices[value] = {code, others};
        }
    }
    for (const auto& [value, code] : rev) {
        ASSERT_TRUE(fwd.contains(code)) << hex(value) << " -> " << hex(code) << ", which reads as nothing";
        if (fwd.at(code) != value || second.contains(code)) found.one_way[value] = {code, fwd.at(code)};
    }
    // Each entry the tables hold must be listed as it is, and nothing else.
    const auto same = [](const auto& in_tables, const auto& in_head, const char* what) {
        for (const auto& [value, entry] : in_tables) {
            const auto it = in_head.find(value);
            EXPECT_TRUE(it != in_head.end() && it->second == entry)
                << "U+" << hex(value).substr(2) << " -> " << hex(entry.first) << ": " << what << ", not listed so";
        }
        EXPECT_EQ(in_head.size(), in_tables.size()) << "entries the head lists as " << what;
    };
    same(found.choices, l.choices, "a value of several codes");
    same(found.one_way, l.one_way, "one way");
}

INSTANTIATE_TEST_SUITE_P(Big5Variants, VariantTable, ::testing::ValuesIn(variants),
                         [](const auto& info) { return std::string(info.param.id); });

// BIG5-UAO's data has no way back: a value of several codes goes to the code
// CP950 gives it where that is among them, else to the lowest.
TEST(Big5UaoWayBack, TakesCp950sCodeElseTheLowest) {
    const variant& uao = by_id("big5uao");
    const auto cp950 = as_map(by_id("cp950").rev);
    const auto rev = as_map(uao.rev);
    size_t several = 0, as_cp950 = 0;
    for (const auto& [value, codes] : codes_of(uao)) {
        if (codes.size() < 2) continue;
        ++several;
        const auto theirs = cp950.find(value);
        const bool among = theirs != cp950.end() && std::ranges::count(codes, theirs->second) > 0;
        as_cp950 += among;
        EXPECT_EQ(rev.at(value), among ? theirs->second : *std::ranges::min_element(codes)) << hex(value);
    }
    EXPECT_EQ(several, 453u);
    EXPECT_GT(as_cp950, 0u);  // else the rule's first branch went untested
}

// The entries that tell the variants apart, as their definitions fix them;
// a zero second value is a code of one value.
TEST(Big5VariantEntries, DefiningCodes) {
    const struct {
        const char* id;
        uint32_t code, value, second;
    } cases[] = {
        {"cp950", 0xA3E1, 0x20AC, 0},          {"cp950", 0xF9F9, 0x2550, 0},
        {"cp950", 0xF9FE, 0x2593, 0},          {"cp950", 0xFA40, 0xE000, 0},
        {"cp950", 0x8E40, 0xE311, 0},          {"cp950", 0x8140, 0xEEB8, 0},
        {"cp950", 0xC6A1, 0xF6B1, 0},          {"cp950", 0xC8FE, 0xF848, 0},
        {"big5", 0xA140, 0x3000, 0},           {"big5hkscs", 0x8862, 0x00CA, 0x0304},
        {"big5hkscs", 0x8864, 0x00CA, 0x030C}, {"big5hkscs", 0x88A3, 0x00EA, 0x0304},
        {"big5hkscs", 0x88A5, 0x00EA, 0x030C}, {"big5hkscs", 0x8866, 0x00CA, 0},
        {"big5hkscs", 0x88A7, 0x00EA, 0},
    };
    for (const auto& c : cases) {
        const variant& v = by_id(c.id);
        const auto fwd = as_map(v.fwd), second = as_map(v.second);
        SCOPED_TRACE(std::string(c.id) + " " + hex(c.code));
        ASSERT_TRUE(fwd.contains(c.code));
        EXPECT_EQ(fwd.at(c.code), c.value);
        EXPECT_EQ(second.contains(c.code) ? second.at(c.code) : 0, c.second);
        if (c.second == 0) {
            EXPECT_EQ(as_map(v.rev).at(c.value), c.code) << "the way back";
        }
    }
    EXPECT_EQ(std::size(big5hkscs_second), 4u);
}

// CP950's user-defined rows are the Private Use Area both ways, and no other
// code is.
TEST(Big5VariantEntries, Cp950UserDefinedRowsArePrivateUseBothWays) {
    const variant& v = by_id("cp950");
    const auto fwd = as_map(v.fwd), rev = as_map(v.rev);
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0xFA40, 0xFEFE}, {0x8E40, 0xA0FE}, {0x8140, 0x8DFE}, {0xC6A1, 0xC8FE}};
    const auto user = [&](uint32_t code) {
        return std::ranges::any_of(rows, [code](auto r) { return code >= r.first && code <= r.second; });
    };
    for (uint32_t code = 0x8140; code <= 0xFEFE; ++code) {
        if (!is_code(code) || !user(code)) continue;
        ASSERT_TRUE(fwd.contains(code)) << hex(code);
        EXPECT_TRUE(is_pua(fwd.at(code))) << hex(code) << " -> " << hex(fwd.at(code));
        EXPECT_EQ(rev.at(fwd.at(code)), code) << "the way back of " << hex(fwd.at(code));
    }
    for (const code_pair& e : v.fwd)
        if (is_pua(e.value)) {
            EXPECT_TRUE(user(e.key)) << hex(e.key) << " -> " << hex(e.value);
        }
}

}  // namespace
