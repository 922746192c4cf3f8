// One conversion call at a time: what is written, consumed and reported,
// byte for byte in Big5+ to UCS-2LE.
#include "tests/behaviour/harness.h"

namespace {

// One call on a fresh handle. The errno value is compared on success too, so a successful case
// states 0. The length of out plus outleft equals room, and inleft counts the bytes of input that
// were not consumed.
struct call_case {
    const char* name;
    uint32_t behavior;
    bytes input;
    size_t room;
    size_t ret;
    int err;
    bytes out;
    size_t inleft;
    size_t outleft;
};

// GoogleTest finds this by argument lookup and prints the case name instead of a dump of the
// struct's bytes.
void PrintTo(const call_case& c, std::ostream* os) { *os << c.name; }

class single_call : public ::testing::TestWithParam<call_case> {};

TEST_P(single_call, gives_exactly_these_bytes_and_counts) {
    const call_case& c = GetParam();
    handle h(big5p_ucs2le(), c.behavior);
    const outcome o = call(h, c.input, c.room);
    EXPECT_OUTCOME(o, c.ret, c.err, c.out, c.inleft, c.outleft);
}

const bytes NONE{};
// Six characters at two bytes each, so one hex group takes 12 bytes of UCS-2LE output.
const bytes IL80 = le("IL--80");

// Characters are converted whole or left unread. With 41 A4 40 and room for 3, "A" takes two
// bytes, the next character needs two but finds one, and the call fails with E2BIG, leaving 2
// bytes of input and 1 of room. A lead byte followed by an ASCII byte is illegal alone, so the
// ASCII byte is converted in its own right: A4 3F gives "IL--A4?", 14 bytes of 32, which leaves
// 18.
INSTANTIATE_TEST_SUITE_P(
    loop, single_call,
    ::testing::Values(
        call_case{"empty_input_succeeds_and_clears_errno", 0, NONE, 8, 0, 0, NONE, 0, 8},
        call_case{"no_output_room_is_E2BIG", 0, text("A"), 0, FAIL, E2BIG, NONE, 1, 0},
        call_case{"ascii", 0, text("AB"), 8, 0, 0, hex("41 00 42 00"), 0, 4},
        call_case{"double_byte", 0, hex("A4 40"), 8, 0, 0, hex("00 4E"), 0, 6},
        call_case{"mixed", 0, hex("41 A4 40"), 8, 0, 0, hex("41 00 00 4E"), 0, 4},
        call_case{"character_that_does_not_fit_stays_unread", 0, hex("41 A4 40"), 3, FAIL, E2BIG, hex("41 00"), 2, 1},
        call_case{"output_exactly_full_at_end_succeeds", 0, text("AB"), 4, 0, 0, le("AB"), 0, 0},
        call_case{"output_full_with_input_left", 0, text("ABC"), 4, FAIL, E2BIG, le("AB"), 1, 0},
        call_case{"lead_byte_last_is_EINVAL", 0, hex("41 A4"), 8, FAIL, EINVAL, hex("41 00"), 1, 6},
        call_case{"illegal_first_byte_consumes_nothing", 0, hex("80 41"), 8, FAIL, EILSEQ, NONE, 2, 8},
        call_case{"nul_is_an_ordinary_character", 0, hex("41 00 42"), 8, 0, 0, hex("41 00 00 00 42 00"), 0, 2},
        call_case{"first_code_of_the_grid", 0, hex("81 40"), 2, 0, 0, hex("88 84"), 0, 0},
        call_case{"last_code_of_the_grid_is_FFFD", 0, hex("FE FE"), 2, 0, 0, hex("FD FF"), 0, 0},
        call_case{"ideographic_space", 0, hex("A1 40"), 2, 0, 0, hex("00 30"), 0, 0},
        call_case{"code_without_character_converts_to_FFFD", 0, hex("A4 7F 84 40"), 4, 0, 0, hex("FD FF FD FF"), 0, 0},
        call_case{"big5plus_only_code", 0, hex("84 80"), 2, 0, 0, hex("21 4E"), 0, 0},
        call_case{"ascii_after_a_bad_lead_is_kept", DROP_ILLEGAL, hex("A4 0A 41"), 8, 0, 0, le("\nA"), 0, 4},
        call_case{"bad_lead_stops_before_itself", 0, hex("41 A4 0A"), 8, FAIL, EILSEQ, le("A"), 2, 6},
        call_case{"trail_3F_leaves_the_lead_illegal_alone", HEX_ILLEGAL, hex("A4 3F"), 32, 0, 0, le("IL--A4?"), 0, 18},
        call_case{"trail_FF_is_illegal", 0, hex("A4 FF"), 8, FAIL, EILSEQ, NONE, 2, 8},
        call_case{"FF_is_never_a_lead", 0, hex("41 FF"), 8, FAIL, EILSEQ, le("A"), 1, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// When several bits are set, drop comes before replace and replace before hex. A lead with trail
// FF is one illegal unit of two bytes: it gives a single "?" but one hex group for each byte, 24
// bytes in all. A group is never split: with room for 13, "A" leaves 11, the group needs 12, so FF
// stays unread with E2BIG. Illegal input that a bit has dealt with does not raise the return
// value.
INSTANTIATE_TEST_SUITE_P(
    illegal_input, single_call,
    ::testing::Values(
        call_case{"stop", 0, hex("41 80 42"), 64, FAIL, EILSEQ, le("A"), 2, 62},
        call_case{"drop", DROP_ILLEGAL, hex("41 80 42"), 64, 0, 0, le("AB"), 0, 60},
        call_case{"replace", STR_REPLACE_ILLEGAL, hex("41 80 42"), 64, 0, 0, le("A?B"), 0, 58},
        call_case{"hex", HEX_ILLEGAL, hex("41 80 42"), 64, 0, 0, cat({le("A"), IL80, le("B")}), 0, 48},
        call_case{"drop_wins_over_hex", DROP_ILLEGAL | HEX_ILLEGAL, hex("41 80 42"), 64, 0, 0, le("AB"), 0, 60},
        call_case{"replace_wins_over_hex", STR_REPLACE_ILLEGAL | HEX_ILLEGAL, hex("41 80 42"), 64, 0, 0, le("A?B"), 0,
                  58},
        call_case{"drop_wins_over_replace", DROP_ILLEGAL | STR_REPLACE_ILLEGAL, hex("41 80 42"), 64, 0, 0, le("AB"), 0,
                  60},
        call_case{"bad_pair_with_FF_replaced_once", STR_REPLACE_ILLEGAL, hex("A4 FF"), 8, 0, 0, le("?"), 0, 6},
        call_case{"bad_lead_replaced_and_ascii_kept", STR_REPLACE_ILLEGAL, hex("A4 0A"), 8, 0, 0, le("?\n"), 0, 4},
        call_case{"bad_pair_gives_two_hex_groups", HEX_ILLEGAL, hex("81 FF"), 24, 0, 0, le("IL--81IL--FF"), 0, 0},
        call_case{"hex_of_FF_is_12_bytes", HEX_ILLEGAL, hex("FF"), 12, 0, 0, le("IL--FF"), 0, 0},
        call_case{"hex_of_a_bad_lead_keeps_the_ascii_byte", HEX_ILLEGAL, hex("A4 0A"), 32, 0, 0, le("IL--A4\n"), 0, 18},
        call_case{"hex_string_whole_or_not_at_all", HEX_ILLEGAL, hex("41 FF"), 13, FAIL, E2BIG, le("A"), 1, 11},
        call_case{"no_room_for_the_question_mark", STR_REPLACE_ILLEGAL, hex("41 80"), 3, FAIL, E2BIG, le("A"), 1, 1},
        call_case{"lone_lead_at_end_is_EINVAL_whatever_the_bits", DROP_ILLEGAL | STR_REPLACE_ILLEGAL | HEX_ILLEGAL,
                  hex("41 A4"), 64, FAIL, EINVAL, le("A"), 1, 62},
        call_case{"handled_illegal_input_is_not_counted", HEX_ILLEGAL | DROP_NON_ID, hex("80 FF 80"), 64, 0, 0,
                  le("IL--80IL--FFIL--80"), 0, 28}),
    [](const auto& info) { return std::string(info.param.name); });

class any_call : public each {};

TEST_P(any_call, null_handle_is_EBADF) {
    bytes in = text("A");
    // Filled with the guard byte, so the last check can tell an untouched buffer from one that was
    // written to.
    bytes out(4, GUARD_BYTE);
    char* ip = reinterpret_cast<char*>(in.data());
    char* op = reinterpret_cast<char*>(out.data());
    size_t inleft = 1;
    size_t outleft = 4;
    errno = 0;
    EXPECT_EQ(m().api.iconv(nullptr, &ip, &inleft, &op, &outleft), FAIL);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(inleft, 1u);
    EXPECT_EQ(outleft, 4u);
    EXPECT_EQ(out, bytes(4, GUARD_BYTE));
}

INSTANTIATE_TEST_SUITE_P(every_module, any_call, each_module(), param_name);

// A failed character stays with the caller and is not kept in the handle. The second call
// therefore passes A4 40 again and gets exactly one character; had the handle stored the bytes, it
// would come out twice or garbled. The last two calls show that an illegal byte leaves no trace
// either.
TEST(single_call, the_next_call_reads_a_failed_character_again) {
    handle cd(big5p_ucs2le(), 0);
    EXPECT_OUTCOME(call(cd, hex("41 A4 40"), 3), FAIL, E2BIG, le("A"), 2, 1);
    EXPECT_OUTCOME(call(cd, hex("A4 40"), 2), 0, 0, hex("00 4E"), 0, 0);
    EXPECT_OUTCOME(call(cd, hex("80"), 2), FAIL, EILSEQ, NONE, 1, 2);
    EXPECT_OUTCOME(call(cd, text("B"), 2), 0, 0, le("B"), 0, 0);
}

// The behaviour is read at each call and not fixed at opening: the same bytes that stopped with
// EILSEQ give "A" once the request has turned dropping on.
TEST(single_call, behaviour_change_between_calls_applies_to_the_same_bytes) {
    handle cd(big5p_ucs2le(), 0);
    const bytes in = hex("80 41");
    EXPECT_OUTCOME(call(cd, in, 8), FAIL, EILSEQ, NONE, 2, 8);
    int drop = 1;
    ASSERT_EQ(cd.ctl(5, &drop), 0);
    EXPECT_OUTCOME(call(cd, in, 8), 0, 0, le("A"), 0, 6);
}

// Room is exactly one character, so a mark written before it would end the call with E2BIG. The
// flush in between matters because a reset is where an encoder could start over and emit a mark
// again.
TEST(single_call, no_byte_order_mark_ever) {
    handle cd(big5p_ucs2le(), 0);
    EXPECT_OUTCOME(call(cd, text("A"), 2), 0, 0, le("A"), 0, 0);
    const outcome end = flush(cd, 8);
    EXPECT_EQ(end.ret, 0u);
    EXPECT_TRUE(end.out.empty());
    EXPECT_OUTCOME(call(cd, hex("A4 40"), 2), 0, 0, hex("00 4E"), 0, 0);
}

}  // namespace
