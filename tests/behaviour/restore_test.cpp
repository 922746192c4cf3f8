// Hex groups in the input written back as the raw bytes they name, within
// one call, across calls, and at the end of the input.
#include "tests/behaviour/harness.h"

namespace {

constexpr uint32_t BOTH = UNHEX_ILLEGAL | UNHEX_NON_ID;

struct restore_case {
    const char* name;
    uint32_t behavior;
    std::string input;
    bytes out;
};

void PrintTo(const restore_case& c, std::ostream* os) { *os << c.name; }

class restore_one_call : public ::testing::TestWithParam<restore_case> {};

TEST_P(restore_one_call, writes_these_bytes) {
    const restore_case& c = GetParam();
    conversion cd(c.behavior);
    const outcome o = cd.call(text(c.input), 256);
    EXPECT_OUTCOME(o, 0u, 0, c.out, 0u, 256 - c.out.size());
}

INSTANTIATE_TEST_SUITE_P(
    cases, restore_one_call,
    ::testing::Values(
        restore_case{"group", BOTH, "IL--41", hex("41")},
        restore_case{"group_inside_text", BOTH, "abIL--ffcd", cat({le("ab"), hex("FF"), le("cd")})},
        restore_case{"bad_digit_is_text", BOTH, "IL--4G", le("IL--4G")},
        restore_case{"group_after_broken_start", BOTH, "NIL--41", cat({le("N"), hex("41")})},
        restore_case{"lower_case_digits", UNHEX_ILLEGAL, "IL--ff", hex("FF")},
        restore_case{"lower_case_prefix_is_text", BOTH, "il--41", le("il--41")},
        restore_case{"prefix_whose_bit_is_off_is_text", UNHEX_ILLEGAL, "NI--41", le("NI--41")},
        restore_case{"ni_group", UNHEX_NON_ID, "NI--41", hex("41")},
        restore_case{"two_groups", BOTH, "IL--41IL--42", hex("41 42")},
        restore_case{"nul_byte", BOTH, "IL--00", hex("00")},
        restore_case{"odd_output_length", BOTH, "xIL--41", cat({le("x"), hex("41")})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(restore, group_split_over_two_calls) {
    conversion cd(UNHEX_ILLEGAL);
    EXPECT_OUTCOME(cd.call(text("IL-"), 16), 0u, 0, bytes{}, 0u, 16u);
    EXPECT_OUTCOME(cd.call(text("-41"), 16), 0u, 0, hex("41"), 0u, 15u);
}

TEST(restore, group_split_at_every_point_restores_the_same) {
    const bytes whole = text("aIL--7eNI--0Az");
    const bytes expected = cat({le("a"), hex("7E 0A"), le("z")});
    for (size_t split = 0; split <= whole.size(); ++split) {
        const streamed s = convert_in_pieces(BOTH, whole, {split == 0 ? whole.size() : split, whole.size()}, {64});
        EXPECT_EQ(show(s.out), show(expected)) << "split at " << split;
    }
}

TEST(restore, a_group_that_starts_among_held_incs_is_restored) {
    conversion cd(BOTH);
    EXPECT_OUTCOME(cd.call(text("NI"), 32), 0u, 0, bytes{}, 0u, 32u);
    EXPECT_OUTCOME(cd.call(text("L--41"), 32), 0u, 0, cat({le("N"), bytes{0x41}}), 0u, 29u);
}

TEST(restore, partial_group_at_end_is_written_by_the_flush) {
    conversion cd(UNHEX_ILLEGAL);
    EXPECT_OUTCOME(cd.call(text("IL--4"), 32), 0u, 0, bytes{}, 0u, 32u);
    const outcome f = cd.flush(32);
    EXPECT_EQ(f.ret, 0u);
    EXPECT_EQ(show(f.out), show(le("IL--4")));
}

TEST(restore, held_incs_that_do_not_fit_stay_held) {
    conversion cd(UNHEX_ILLEGAL);
    EXPECT_OUTCOME(cd.call(text("IL-"), 8), 0u, 0, bytes{}, 0u, 8u);
    // "x" breaks the group: the three held characters need 6 bytes.
    EXPECT_OUTCOME(cd.call(text("x"), 5), FAIL, E2BIG, bytes{}, 1u, 5u);
    EXPECT_OUTCOME(cd.call(text("x"), 8), 0u, 0, le("IL-x"), 0u, 0u);
}

TEST(restore, held_incs_come_before_text_once_the_bits_are_cleared) {
    conversion cd(UNHEX_ILLEGAL);
    EXPECT_OUTCOME(cd.call(text("IL-"), 16), 0u, 0, bytes{}, 0u, 16u);
    int none = 0;
    ASSERT_EQ(cd.ctl(REQ_SET_BEHAVIOR, &none), 0);
    // No room for the held text: nothing of the new text may pass it.
    EXPECT_OUTCOME(cd.call(text("AB"), 4), FAIL, E2BIG, bytes{}, 2u, 4u);
    EXPECT_OUTCOME(cd.call(text("AB"), 16), 0u, 0, le("IL-AB"), 0u, 6u);
    EXPECT_TRUE(cd.flush(16).out.empty());
}

TEST(restore, illegal_byte_inside_a_group_is_handled_as_usual) {
    conversion cd(UNHEX_ILLEGAL | HEX_ILLEGAL);
    const outcome o = cd.call(hex("49 4C 2D 80"), 64);
    EXPECT_OUTCOME(o, 0u, 0, le("IL-IL--80"), 0u, 64 - 18u);
}

TEST(flush, nothing_held_writes_nothing) {
    for (size_t room : {0, 8}) {
        conversion cd;
        const outcome o = cd.flush(room);
        EXPECT_EQ(o.ret, 0u);
        EXPECT_TRUE(o.out.empty());
        EXPECT_EQ(o.outleft, room);
        EXPECT_TRUE(o.sentinel_intact);
    }
    conversion cd;
    EXPECT_EQ(cd.flush(0, /*null_outbuf=*/true).ret, 0u);
}

TEST(flush, writes_held_incs_whole_or_not_at_all) {
    conversion cd(UNHEX_ILLEGAL);
    EXPECT_OUTCOME(cd.call(text("IL-"), 8), 0u, 0, bytes{}, 0u, 8u);
    outcome f = cd.flush(5);
    EXPECT_EQ(f.ret, FAIL);
    EXPECT_EQ(f.err, E2BIG);
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(f.outleft, 5u);
    EXPECT_TRUE(f.sentinel_intact);
    f = cd.flush(6);
    EXPECT_EQ(f.ret, 0u);
    EXPECT_EQ(show(f.out), show(le("IL-")));
    f = cd.flush(6);
    EXPECT_EQ(f.ret, 0u);
    EXPECT_TRUE(f.out.empty()) << "held incs written twice";
}

TEST(flush, without_output_buffer_keeps_held_incs) {
    conversion cd(UNHEX_ILLEGAL);
    EXPECT_OUTCOME(cd.call(text("IL-"), 8), 0u, 0, bytes{}, 0u, 8u);
    EXPECT_EQ(cd.flush(0, /*null_outbuf=*/true).ret, 0u);
    const outcome f = cd.flush(6);
    EXPECT_EQ(f.ret, 0u);
    EXPECT_EQ(show(f.out), show(le("IL-")));
}

TEST(flush, after_a_failed_call_succeeds) {
    for (const bytes& in : {hex("80"), hex("A4")}) {
        conversion cd;
        EXPECT_EQ(cd.call(in, 8).ret, FAIL);
        EXPECT_EQ(cd.flush(8).ret, 0u);
        EXPECT_OUTCOME(cd.call(text("A"), 8), 0u, 0, le("A"), 0u, 6u);
    }
}

}  // namespace
