// Characters the target cannot represent: dropped, named in hex,
// transliterated or replaced, and always counted.
#include <dlfcn.h>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/narrow_target.h"

namespace {

const bytes A_YI_B = {0x41, 0xA4, 0x40, 0x42};  // A, U+4E00, B

// ret is what the conversion returns, a count of source bytes and not of characters: one U+4E00 is
// two bytes in Big5+ and counts 2.
struct non_id_case {
    const char* name;
    uint32_t behavior;
    const char* library;
    bytes in;
    size_t ret;
    std::string out;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in messages instead
// of a dump of the struct's bytes.
void PrintTo(const non_id_case& c, std::ostream* os) { *os << c.name; }

class non_identical : public ::testing::TestWithParam<non_id_case> {};

TEST_P(non_identical, writes_and_counts) {
    const non_id_case& c = GetParam();
    engine_state st(&big5p_desc, &narrow_ascii_desc, c.behavior, c.library);
    const auto r = st.convert(c.in, 64);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
    EXPECT_EQ(r.inleft, 0u);
}

// In the hex form each source byte becomes NI-- and two digits, so 0xA4 0x40 gives NI--A4NI--40.
// The probe cases pick a character by the answer it gets: 0xA4 0x42 is U+4E01, for which 36 bytes
// are claimed, and 0xA4 0x43 is U+4E03, whose 6 bytes are one and a half values. In the last case
// 0x80 is dropped and only the two bytes after it count.
INSTANTIATE_TEST_SUITE_P(
    cases, non_identical,
    ::testing::Values(
        non_id_case{"replaced_by_default", 0, NO_LIBRARY, A_YI_B, 2, "A?B"},
        non_id_case{"dropped", DROP_NON_ID, NO_LIBRARY, A_YI_B, 2, "AB"},
        non_id_case{"hex", HEX_NON_ID, NO_LIBRARY, A_YI_B, 2, "ANI--A4NI--40B"},
        non_id_case{"drop_wins_over_hex", DROP_NON_ID | HEX_NON_ID, NO_LIBRARY, A_YI_B, 2, "AB"},
        non_id_case{"translit_without_library", TRANSLIT_NON_ID, NO_LIBRARY, A_YI_B, 2, "A?B"},
        non_id_case{"translit_without_symbol", TRANSLIT_NON_ID, TRANSLIT_NOSYM, A_YI_B, 2, "A?B"},
        non_id_case{"translit_several_values", TRANSLIT_NON_ID, TRANSLIT_PROBE, A_YI_B, 2, "AyiB"},
        non_id_case{
            "stand_in_library", TRANSLIT_NON_ID, TRANSLIT_STUB, {0xA4, 0x40, 0xA4, 0xA4, 0xA4, 0x40}, 6, "yizhongyi"},
        non_id_case{"translit_empty_result_writes_nothing", TRANSLIT_NON_ID, TRANSLIT_PROBE, {0xA4, 0x41}, 2, ""},
        non_id_case{"translit_without_result_falls_back", TRANSLIT_NON_ID, TRANSLIT_PROBE, {0xA4, 0x4A}, 2, "?"},
        non_id_case{"translit_too_long_is_ignored", TRANSLIT_NON_ID, TRANSLIT_PROBE, {0xA4, 0x42}, 2, "?"},
        non_id_case{"translit_partial_values_ignored", TRANSLIT_NON_ID, TRANSLIT_PROBE, {0xA4, 0x43}, 2, "?"},
        non_id_case{"translit_unwritable_value_falls_back", TRANSLIT_NON_ID, TRANSLIT_PROBE, {0xA4, 0x54}, 2, "?"},
        non_id_case{"two_characters_count_four", 0, NO_LIBRARY, {0xA4, 0x40, 0x41, 0xA4, 0x40}, 4, "?A?"},
        non_id_case{"illegal_input_is_not_counted", DROP_ILLEGAL, NO_LIBRARY, {0x80, 0xA4, 0x40}, 2, "?"}),
    [](const auto& info) { return std::string(info.param.name); });

// The hex form of the two bytes takes 12 characters. With room for 11 nothing is written and both
// source bytes stay unconsumed, so the same input can be given again with more room.
TEST(non_identical_hex, whole_or_not_at_all) {
    engine_state st(&big5p_desc, &narrow_ascii_desc, HEX_NON_ID);
    auto r = st.convert({0xA4, 0x40}, 11);
    EXPECT_EQ(r.ret, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.inleft, 2u);
    r = st.convert({0xA4, 0x40}, 12);
    EXPECT_EQ(r.ret, 2u);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "NI--A4NI--40");
}

TEST(non_identical_hex, library_is_not_asked_when_hex_decides) {
    engine_state st(&big5p_desc, &narrow_ascii_desc, HEX_NON_ID | TRANSLIT_NON_ID, TRANSLIT_PROBE);
    // Looked up through the state's own handle, so this is the counter of the very library the
    // engine would call.
    auto* calls = static_cast<int*>(dlsym(st->translit_lib, "translit_probe_calls"));
    ASSERT_NE(calls, nullptr);
    // The counter belongs to the library and not to the state, so only its change during this test
    // means anything.
    const int before = *calls;
    const auto r = st.convert(A_YI_B, 64);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "ANI--A4NI--40B");
    EXPECT_EQ(*calls, before);
}

// Neither a missing library nor a missing function makes the open fail. A library without the
// function keeps its handle, which the close needs to unload it.
TEST(translit_library, the_three_cases_at_open) {
    {
        engine_state st(&big5p_desc, &ucs2le_desc, 0, TRANSLIT_STUB);
        EXPECT_EQ(st.opened(), 1);
        EXPECT_NE(st->translit_lib, nullptr);
        EXPECT_NE(st->translit_fn, nullptr);
    }
    {
        engine_state st(&big5p_desc, &ucs2le_desc, 0, TRANSLIT_NOSYM);
        EXPECT_EQ(st.opened(), 1);
        EXPECT_NE(st->translit_lib, nullptr);
        EXPECT_EQ(st->translit_fn, nullptr);
    }
    {
        engine_state st(&big5p_desc, &ucs2le_desc, 0, NO_LIBRARY);
        EXPECT_EQ(st.opened(), 1);
        EXPECT_EQ(st->translit_lib, nullptr);
        EXPECT_EQ(st->translit_fn, nullptr);
    }
}

TEST(translit_library, is_closed_with_the_state) {
    // Each state holds its own reference; after the last close the library
    // is gone from the process.
    {
        engine_state a(&big5p_desc, &ucs2le_desc, 0, TRANSLIT_NOSYM);
        engine_state b(&big5p_desc, &ucs2le_desc, 0, TRANSLIT_NOSYM);
        // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle is one
        // more reference. Without the dlclose below, the library would outlive both states and the
        // last check would fail.
        void* still = dlopen(TRANSLIT_NOSYM, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(still, nullptr);
        dlclose(still);
    }
    EXPECT_EQ(dlopen(TRANSLIT_NOSYM, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(this_module, never_takes_the_non_identical_path) {
    for (uint32_t behavior : {0u, DROP_NON_ID, HEX_NON_ID, TRANSLIT_NON_ID, 0xFFFFFFFFu}) {
        // The two restoration bits are masked out, so 0xFFFFFFFF stands for every other bit at
        // once with restoration off.
        engine_state st(&big5p_desc, &ucs2le_desc, behavior & ~(UNHEX_ILLEGAL | UNHEX_NON_ID), TRANSLIT_PROBE);
        bytes all;
        for (uint32_t i = 0; i < BIG5P_UNICODE_TAB_LEN; ++i) {
            all.push_back(static_cast<unsigned char>(big5p_unicode_tab[i].key >> 8));
            all.push_back(static_cast<unsigned char>(big5p_unicode_tab[i].key));
        }
        // The room is exact: each two-byte Big5+ key, sent high byte first, must become one
        // two-byte UCS-2 unit, with no replacement counted.
        const auto r = st.convert(all, all.size());
        EXPECT_EQ(r.ret, 0u);
        EXPECT_EQ(r.out.size(), all.size());
    }
}

}  // namespace
