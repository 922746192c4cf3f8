// The one-shot conversion of a whole string, byte for byte in Big5+ to
// UCS-2LE.
#include <algorithm>

#include "tests/behaviour/harness.h"

namespace {

// inleft and outleft are what the two length arguments hold after the call, as they carry the
// sizes in and the remaining counts out.
struct str_case {
    const char* name;
    int flags;
    bytes input;
    size_t room;
    size_t ret;
    int err;  // checked only when the call fails
    bytes out;
    size_t inleft;
    size_t outleft;
};

void PrintTo(const str_case& c, std::ostream* os) { *os << c.name; }

class one_shot : public ::testing::TestWithParam<str_case> {};

TEST_P(one_shot, gives_exactly_this) {
    const str_case& c = GetParam();
    bytes in = c.input;
    // Keeps the data pointer non-null for the empty case, as a null input array means a reset. The
    // extra byte is not counted in inlen.
    in.push_back(0xCC);
    bytes out(c.room + GUARD, GUARD_BYTE);
    size_t inlen = c.input.size();
    size_t outlen = c.room;
    errno = 0;
    const size_t ret = big5p_ucs2le().api.iconvstr(reinterpret_cast<char*>(in.data()), &inlen,
                                                   reinterpret_cast<char*>(out.data()), &outlen, c.flags);
    // Saved at once, because the checks that follow may change errno.
    const int err = errno;
    EXPECT_EQ(ret, c.ret);
    if (c.ret == FAIL) {
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(inlen, c.inleft);
    EXPECT_EQ(outlen, c.outleft);
    EXPECT_EQ(show(bytes(out.begin(), out.begin() + static_cast<long>(c.room - outlen))), show(c.out));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(c.room), out.end(),
                            [](unsigned char b) { return b == GUARD_BYTE; }));
}

// Flag 1 skips NUL bytes and flag 2 replaces illegal input. Without flag 1, a NUL ends the string
// and stays unread: 41 00 42 gives "A" with 2 bytes left. With flag 2, a character cut off at the
// end becomes "?" and is consumed instead of failing with EINVAL. Output room is checked before a
// NUL is skipped, so "AB" filling 4 bytes stops with E2BIG although the NUL needs no room.
// Behaviour bits given as flags have no effect: "IL--41" comes out as text, 12 bytes of 16.
INSTANTIATE_TEST_SUITE_P(
    cases, one_shot,
    ::testing::Values(str_case{"empty", 0, {}, 8, 0, 0, {}, 0, 8},
                      str_case{"ascii", 0, text("AB"), 8, 0, 0, le("AB"), 0, 4},
                      str_case{"double_byte", 0, hex("A4 40"), 8, 0, 0, hex("00 4E"), 0, 6},
                      str_case{"output_too_small", 0, text("AB"), 3, FAIL, E2BIG, le("A"), 1, 1},
                      str_case{"illegal_byte", 0, hex("80"), 8, FAIL, EILSEQ, {}, 1, 8},
                      str_case{"truncated_character", 0, hex("A4"), 8, FAIL, EINVAL, {}, 1, 8},
                      str_case{"illegal_byte_replaced", 2, hex("80"), 8, 0, 0, le("?"), 0, 6},
                      str_case{"truncated_character_replaced_and_consumed", 2, hex("A4"), 8, 0, 0, le("?"), 0, 6},
                      str_case{"truncated_after_text_replaced", 2, hex("41 A4"), 8, 0, 0, le("A?"), 0, 4},
                      str_case{"nul_ends_the_string", 0, hex("41 00 42"), 8, 0, 0, le("A"), 2, 6},
                      str_case{"nul_skipped", 1, hex("41 00 42"), 8, 0, 0, le("AB"), 0, 4},
                      str_case{"full_output_stops_before_a_skipped_nul", 1, hex("41 42 00"), 4, FAIL, E2BIG, le("AB"),
                               1, 0},
                      str_case{"drop_bit_is_not_passed_on", 0x100, hex("80"), 8, FAIL, EILSEQ, {}, 1, 8},
                      str_case{"hex_bit_is_not_passed_on", 0x200 | 2, hex("80"), 8, 0, 0, le("?"), 0, 6},
                      str_case{"restore_bit_is_not_passed_on", 0x400, text("IL--41"), 16, 0, 0, le("IL--41"), 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

class any_one_shot : public each {};

// The input length of 5 is ignored when the array is null; the call succeeds and leaves both
// counts as they were.
TEST_P(any_one_shot, null_input_array_is_a_reset) {
    size_t inlen = 5;
    bytes out(8, GUARD_BYTE);
    size_t outlen = 8;
    EXPECT_EQ(m().api.iconvstr(nullptr, &inlen, reinterpret_cast<char*>(out.data()), &outlen, 0), 0u);
    EXPECT_EQ(inlen, 5u);
    EXPECT_EQ(outlen, 8u);
}

INSTANTIATE_TEST_SUITE_P(every_module, any_one_shot, each_module(), param_name);

}  // namespace
