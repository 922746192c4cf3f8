// The transliteration library as the engine loads it, and its table against
// what it must hold: Big5+ writes every value of a replacement, and never
// needs one for the character itself.
#include <dlfcn.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "translit/translit_tab.h"

namespace {

using values = std::vector<uint32_t>;

// What the modules that write Big5+ write: their own lookup, over the full
// reverse table linked into this test.
bool writable(uint32_t v) { return v < 0x80 || big5_code_of<big5p_variant>(v) != 0; }

// The tests share one loaded library and reach it through ask(), which turns the C-style call into
// an optional: the replacement's values, or nullopt when the function returns 0.
class library : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle_ = dlopen(TRANSLIT_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        fn_ = reinterpret_cast<translit_fn_t>(dlsym(handle_, "transliterate"));
        ASSERT_NE(fn_, nullptr);
    }
    // The handle is still null when dlopen failed in the set-up, and teardown must not pass that
    // on to dlclose.
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
    }

    // The answer for one character, or none; the room past the engine's is
    // watched for writes.
    static std::optional<values> ask(const values& in) {
        constexpr uint32_t SENTINEL = 0xDEADBEEF;
        // Four slots more than the engine's room, so an overrun of up to four values lands inside
        // this array and shows as a changed sentinel.
        uint32_t out[TRANSLIT_MAX_VALUES + 4];
        std::fill(std::begin(out), std::end(out), SENTINEL);
        // A starting length no real answer can have: 12345 % 4 is 1, so an answer that forgets to
        // store its length fails the whole-values check below, and a refusal that stores one is
        // noticed too.
        size_t len = 12345;
        // Lengths are in bytes both ways, not in values: one character goes in as 4, and "fi"
        // comes back as 8.
        const int r = fn_(out, &len, in.data(), in.size() * sizeof(uint32_t));
        // Checked before the result is looked at, so a refusal must leave the spare slots alone as
        // well.
        for (size_t i = TRANSLIT_MAX_VALUES; i < std::size(out); ++i) EXPECT_EQ(out[i], SENTINEL);
        if (r == 0) {
            EXPECT_EQ(len, 12345u) << "no answer, yet a length was stored";
            return std::nullopt;
        }
        EXPECT_EQ(len % sizeof(uint32_t), 0u);
        EXPECT_LE(len, TRANSLIT_MAX_VALUES * sizeof(uint32_t));
        // The expectation above reports a length that is too large but does not stop, so the clamp
        // keeps this copy inside the array.
        return values(out, out + std::min(len / sizeof(uint32_t), TRANSLIT_MAX_VALUES));
    }

    static inline void* handle_ = nullptr;
    static inline translit_fn_t fn_ = nullptr;
};

// Widens each char to one value, so "fi" becomes {0x66, 0x69}; the parentheses pick the
// iterator-range constructor.
values ascii(const char* s) { return values(s, s + std::char_traits<char>::length(s)); }

struct known_case {
    const char* what;
    uint32_t in;
    // nullopt means the library must decline, which differs from an answer of no values.
    std::optional<values> out;
};

TEST_F(library, known_characters) {
    const known_case cases[] = {
        {"CJK compatibility ideograph", 0xF900, values{0x8C48}},
        {"compatibility ideograph above the BMP", 0x2F800, values{0x4E3D}},
        {"Kangxi radical", 0x2F00, values{0x4E00}},
        {"fullwidth apostrophe", 0xFF07, ascii("'")},
        {"halfwidth katakana", 0xFF76, values{0x30AB}},
        {"e with acute", 0x00E9, ascii("e")},
        {"A with ring", 0x00C5, ascii("A")},
        {"u with diaeresis and macron: both marks go", 0x01D6, ascii("u")},
        {"Greek alpha with psili", 0x1F00, values{0x03B1}},
        {"ligature fi", 0xFB01, ascii("fi")},
        {"circled number eleven", 0x246A, ascii("11")},
        {"parenthesised form", 0x2488, ascii("1.")},
        {"square with a voiced kana, composed again", 0x332C, values{0x30D1, 0x30FC, 0x30C4}},
        {"mathematical bold A", 0x1D400, ascii("A")},
        {"no-break space", 0x00A0, ascii(" ")},
        {"o with stroke, no decomposition", 0x00F8, ascii("o")},
        {"o with stroke and acute", 0x01FF, ascii("o")},
        {"sharp s", 0x00DF, ascii("ss")},
        {"emoji: no decomposition", 0x1F600, std::nullopt},
        {"a combining mark alone", 0x0301, std::nullopt},
        {"katakana va: the voicing mark is kept or nothing", 0x30F7, std::nullopt},
        {"not less-than: a slash over a sign is no diacritic", 0x226E, std::nullopt},
        {"above U+10FFFF", 0x110000, std::nullopt},
    };
    for (const known_case& c : cases) {
        ASSERT_FALSE(writable(c.in)) << c.what << ": Big5+ writes it, so the case tests nothing";
        EXPECT_EQ(ask({c.in}), c.out) << c.what;
    }
}

TEST_F(library, only_single_characters) {
    // U+00E9 alone is answered with "e", so the refusal here comes from the second value.
    EXPECT_EQ(ask({0x00E9, 0x0301}), std::nullopt);
    EXPECT_EQ(ask({}), std::nullopt);
}

TEST_F(library, answers_exactly_from_its_table) {
    // Every Unicode value: the entry's run, or nothing.
    size_t next = 0;
    // Walks the table in step with the code points: next moves on only when its key is reached,
    // which relies on keys that ascend without repeats.
    for (uint32_t v = 0; v <= 0x10FFFF; ++v) {
        std::optional<values> want;
        if (next < translit_tab_len && translit_tab[next].key == v) {
            const translit_entry& e = translit_tab[next++];
            want = values(translit_pool + e.first, translit_pool + e.first + e.len);
        }
        const auto got = ask({v});
        // Stops at the first mismatch, since one fault could otherwise be reported over a million
        // times.
        if (got != want) {
            ADD_FAILURE() << "U+" << std::hex << v;
            return;
        }
    }
    // A key out of order, repeated or above U+10FFFF is never reached and holds next back, so it
    // shows here even if every answer matched.
    EXPECT_EQ(next, translit_tab_len);
}

TEST(table, holds_only_rescues_that_big5p_writes) {
    ASSERT_NE(big5p_reverse.bmp, nullptr) << "the reverse placeholder is linked: nothing would be writable";
    ASSERT_GT(translit_tab_len, 0u);
    for (size_t i = 0; i < translit_tab_len; ++i) {
        const translit_entry& e = translit_tab[i];
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << e.key);
        if (i > 0) {
            EXPECT_LT(translit_tab[i - 1].key, e.key) << "keys sorted, each once";
        }
        EXPECT_FALSE(writable(e.key)) << "Big5+ writes it; the engine never asks";
        EXPECT_GE(e.len, 1u);
        EXPECT_LE(e.len, TRANSLIT_MAX_VALUES);
        // Fatal, unlike the checks before it, because the loop below reads the pool through these
        // bounds.
        ASSERT_LE(e.first + e.len, translit_pool_len);
        for (size_t k = 0; k < e.len; ++k) EXPECT_TRUE(writable(translit_pool[e.first + k]));
    }
}

// Through the engine into Big5+: each rescue reaches the target value by
// value, and a character without one is the target's replacement.
TEST(engine, rescues_into_big5p) {
    engine_state st(&ucs2le_desc, &big5p_desc, TRANSLIT_NON_ID, TRANSLIT_LIBRARY);
    // Without the function no character could be rescued, and the comparison below would fail
    // without showing why.
    ASSERT_NE(st->translit_fn, nullptr);
    // e with acute, ligature fi, a compatibility ideograph, A, a lone
    // combining acute
    const auto r = st.convert({0xE9, 0x00, 0x01, 0xFB, 0x00, 0xF9, 0x41, 0x00, 0x01, 0x03}, 64);
    // U+8C48 is the replacement for U+F900, which the input holds as the bytes 00 F9; its code is
    // looked up rather than written out.
    const uint32_t code = big5_code_of<big5p_variant>(0x8C48);
    // Zero means no code, and would put two zero bytes into the expected output.
    ASSERT_NE(code, 0u);
    const bytes want = {'e',
                        'f',
                        'i',
                        static_cast<unsigned char>(code >> 8),
                        static_cast<unsigned char>(code),
                        'A',
                        static_cast<unsigned char>(GENERIC_UCS4_NON_ID_CHARS[0])};
    EXPECT_EQ(r.out, want);
    // The input is ten bytes; the two of "A" convert as they are and do not count.
    EXPECT_EQ(r.ret, 8u) << "four characters of two bytes each, rescued or not";
    EXPECT_EQ(r.inleft, 0u);
}

}  // namespace
