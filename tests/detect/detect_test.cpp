// The detector's rule on made-up variants, whose few codes make each case's
// evidence plain, and its plain answers for what is not Big5.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detect/detect_core.h"

namespace {

using icv::DetectInput;
using icv::TextKind;
using icv::detect_core::Plausibility;
using icv::detect_core::VariantTable;

// Three variants that agree on A440 A441 (common ideographs), and differ at
// C6A1: ONE gives a Private Use character, TWO hiragana a, SAME leaves it
// unassigned; TWO also gives BIG5+'s reserved U+FFFD at C6A2.
constexpr code_pair kOne[] = {{0xA440, 0x4E00}, {0xA441, 0x4E59}, {0xC6A1, 0xE000}, {0xC6A2, 0x3044}};
constexpr code_pair kTwo[] = {{0xA440, 0x4E00}, {0xA441, 0x4E59}, {0xC6A1, 0x3042}, {0xC6A2, 0xFFFD}};
constexpr code_pair kSame[] = {{0xA440, 0x4E00}, {0xA441, 0x4E59}};
const VariantTable kVariants[] = {{"ONE", kOne}, {"TWO", kTwo}, {"SAME", kSame}, {"UNBUILT", {}}};

struct Case {
    const char* what;
    std::string bytes;
    DetectInput input;
    TextKind kind;
    std::string verdict;
    std::string evidence;
};

const Case kCases[] = {
    {"identical text ties, reported in the family's order", "\xA4\x40 \xA4\x41", DetectInput::whole, TextKind::big5,
     "ONE", "identical text: TWO, SAME"},
    {"an unassigned code loses; where the readers differ, kana beat the Private Use Area", "\xA4\x40\xC6\xA1",
     DetectInput::whole, TextKind::big5, "TWO",
     "0 codes only TWO reads; ONE reads 1 code as other characters (plausibility 0 against -8); rejected: "
     "SAME at byte offset 2 (1 error)"},
    {"U+FFFD is unassigned, so the one variant reading every code wins whatever its characters",
     "\xA4\x40\xC6\xA1\xC6\xA2\xC6\xA2", DetectInput::whole, TextKind::big5, "ONE",
     "2 codes only ONE reads; TWO reads 1 code as other characters; rejected: TWO at byte offset 4 (2 errors), "
     "SAME at byte offset 2 (3 errors)"},
    {"a lead cut by the end of the input is an error of every variant", "\xA4\x40\xA4\x41\xA4", DetectInput::whole,
     TextKind::big5, "no variant reads it whole (closest: ONE, 1 error)",
     "identical text: TWO, SAME; ONE at byte offset 4 (1 error)"},
    {"and no error where more input follows", "\xA4\x40\xA4\x41\xA4", DetectInput::prefix, TextKind::big5, "ONE",
     "identical text: TWO, SAME"},
    {"a lead before a byte below 40 is one illegal byte, read again as ASCII", "\xA4\x40\xA4\x30\xA4\x41\xA4\x40",
     DetectInput::whole, TextKind::big5, "no variant reads it whole (closest: ONE, 1 error)",
     "identical text: TWO, SAME; ONE at byte offset 2 (1 error)"},
    {"bytes that every variant mostly refuses are no text", "\x80\xFF\xA4\xFF\xA4\x40", DetectInput::whole,
     TextKind::no_text, "no text", "even the closest variant, ONE, meets 3 errors in 1 two-byte code"},
    {"a NUL byte is no text", std::string("\xA4\x40\0\xA4\x41", 5), DetectInput::whole, TextKind::no_text, "no text",
     "a NUL byte at byte offset 2"},
    {"and in ASCII or UTF-8 too, which the count never reads", std::string("ab\xE4\xB8\x80\0", 6), DetectInput::whole,
     TextKind::no_text, "no text", "a NUL byte at byte offset 5"},
    {"UTF-8 beyond ASCII", "\xE4\xB8\x80 \xE4\xB9\x99", DetectInput::whole, TextKind::utf8, "UTF-8",
     "valid UTF-8 with characters beyond ASCII, not Big5"},
    {"UTF-8 cut at the end of a prefix", "\xE4\xB8\x80\xE4\xB9", DetectInput::prefix, TextKind::utf8, "UTF-8",
     "valid UTF-8 with characters beyond ASCII, not Big5"},
    {"ASCII alone", "plain text\n", DetectInput::whole, TextKind::ascii, "ASCII",
     "ASCII alone, which every variant reads alike"},
    {"nothing at all", "", DetectInput::whole, TextKind::ascii, "ASCII",
     "ASCII alone, which every variant reads alike"},
};

// In both orders, so that each case follows another: a thread's counts
// are kept from one detection to the next, and must be empty again.
TEST(Detect, EvidenceOfEachCase) {
    for (bool reversed : {false, true}) {
        std::vector<const Case*> order;
        for (const Case& c : kCases) order.push_back(&c);
        if (reversed) std::reverse(order.begin(), order.end());
        for (const Case* c : order) {
            SCOPED_TRACE(c->what);
            icv::Detection d = icv::detect_core::detect_with(c->bytes, c->input, kVariants);
            EXPECT_EQ(d.kind, c->kind);
            EXPECT_EQ(icv::verdict(d), c->verdict);
            EXPECT_EQ(icv::evidence_line(d), c->evidence);
        }
    }
}

// Ranked as the rule says: errors first, then plausibility; the first error
// of each is where its first unassigned code lies, past the ASCII skipped in
// blocks.
TEST(Detect, RanksAndLocatesErrorsPastLongAscii) {
    std::string bytes(100, 'a');
    bytes += "\xA4\x40";
    bytes += std::string(37, 'b');
    bytes += "\xC6\xA2";
    icv::Detection d = icv::detect_core::detect_with(bytes, DetectInput::whole, kVariants);
    ASSERT_EQ(d.candidates.size(), 3u);
    EXPECT_EQ(d.codes, 2u);
    EXPECT_EQ(d.candidates[0].name, "ONE");
    EXPECT_EQ(d.candidates[0].errors, 0u);
    EXPECT_EQ(d.candidates[1].name, "TWO");
    EXPECT_EQ(d.candidates[1].first_error, 139u);
    EXPECT_EQ(d.candidates[2].name, "SAME");
    EXPECT_EQ(d.candidates[2].first_error, 139u);
}

// Kana weigh as plausible once a reading holds many of them.
TEST(Detect, KanaAmongKanaOutweighPrivateUse) {
    // Leads F9 and up, which UTF-8 never has.
    constexpr code_pair kana[] = {{0xF9A1, 0x3042}, {0xF9A2, 0x3044}, {0xF9A3, 0x3046}, {0xF9A4, 0x3048}};
    constexpr code_pair pua[] = {{0xF9A1, 0xE000}, {0xF9A2, 0xE001}, {0xF9A3, 0xE002}, {0xF9A4, 0xE003}};
    constexpr code_pair rare[] = {{0xF9A1, 0x20001}, {0xF9A2, 0x20002}, {0xF9A3, 0x20003}, {0xF9A4, 0x20004}};
    const VariantTable variants[] = {{"PUA", pua}, {"RARE", rare}, {"KANA", kana}};
    std::string few = "\xF9\xA1\xF9\xA2";
    std::string many;
    for (int i = 0; i < 2; ++i) many += "\xF9\xA1\xF9\xA2\xF9\xA3\xF9\xA4";
    icv::Detection d = icv::detect_core::detect_with(many, DetectInput::whole, variants);
    ASSERT_EQ(d.candidates.size(), 3u);
    EXPECT_EQ(d.candidates[0].name, "KANA") << icv::evidence_line(d);
    EXPECT_EQ(d.candidates[0].plausibility, 16);
    d = icv::detect_core::detect_with(few, DetectInput::whole, variants);
    ASSERT_EQ(d.candidates.size(), 3u);
    EXPECT_EQ(d.candidates[2].name, "PUA") << icv::evidence_line(d);
    EXPECT_EQ(d.candidates[0].plausibility, d.candidates[1].plausibility) << "a stray kana weighs as a rare ideograph";
}

// A variant's symbol row, among others of its kind, weighs as common
// characters: the Kangxi radicals of one reading beat another's unified
// ideographs of Hong Kong's set; two stray radicals do not.
TEST(Detect, SymbolRowAmongItsKindOutweighsOtherCharacters) {
    constexpr code_pair radicals[] = {{0xF9A1, 0x2F02}, {0xF9A2, 0x2F03}, {0xF9A3, 0x2F05}, {0xF9A4, 0x2F07}};
    constexpr code_pair unified[] = {{0xF9A1, 0x4E36}, {0xF9A2, 0x4E3F}, {0xF9A3, 0x4E85}, {0xF9A4, 0x4EA0}};
    const VariantTable variants[] = {{"UNIFIED", unified}, {"RADICALS", radicals}};
    std::string many;
    for (int i = 0; i < 2; ++i) many += "\xF9\xA1\xF9\xA2\xF9\xA3\xF9\xA4";
    icv::Detection d = icv::detect_core::detect_with(many, DetectInput::whole, variants);
    ASSERT_EQ(d.candidates.size(), 2u);
    EXPECT_EQ(d.candidates[0].name, "RADICALS") << icv::evidence_line(d);
    EXPECT_EQ(d.candidates[0].plausibility, 24);
    EXPECT_EQ(d.candidates[1].plausibility, 16);
    d = icv::detect_core::detect_with("\xF9\xA1\xF9\xA2", DetectInput::whole, variants);
    EXPECT_EQ(d.candidates[0].name, "UNIFIED") << icv::evidence_line(d);
}

// The generated classes against facts of the characters themselves.
TEST(Plausibility, ClassesOfKnownCharacters) {
    struct {
        char32_t c;
        Plausibility cls;
    } const known[] = {
        {U'\uE000', Plausibility::implausible},  // Private Use Area
        {U'\uF8FF', Plausibility::implausible}, {U'\uFFFD', Plausibility::implausible},
        {U'\u0007', Plausibility::implausible}, {U'\u4E00', Plausibility::common},  // one
        {U'\u7684', Plausibility::common},                                          // the particle de
        {U'\u3042', Plausibility::kana},                                            // hiragana a
        {U'\u30A2', Plausibility::kana},                                            // katakana a
        {U'\u4EEC', Plausibility::simplified},                                      // simplified men, of 們
        {U'\u5497', Plausibility::cantonese},                                       // zo2, Hong Kong's supplement
        {U'\U00020000', Plausibility::rare},                                        // extension B, no text shows it
        {U'\u2550', Plausibility::box},      // double horizontal, ETEN's box drawing
        {U'\u2593', Plausibility::box},      // dark shade, a block element
        {U'\u2460', Plausibility::circled},  // circled digit one
        {U'\u2F02', Plausibility::radical},  // Kangxi radical dot
        {U'\u2500', Plausibility::common},   // a box line that real text shows stays common
    };
    for (const auto& k : known) {
        EXPECT_EQ(icv::detect_core::plausibility(k.c), k.cls) << std::hex << static_cast<std::uint32_t>(k.c);
    }
}

// The library weighs every variant whose table the build has; BIG5+'s is
// there from the start.
TEST(Detect, LibraryWeighsTheBuiltVariants) {
    std::vector<std::string_view> names = icv::detectable_variants();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "BIG5+");
    icv::Detection d = icv::detect("\xA4\x40\xA4\x41");
    ASSERT_EQ(d.candidates.size(), names.size());
    EXPECT_TRUE(d.read_whole());
}

}  // namespace
