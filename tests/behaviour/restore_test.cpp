// Hex groups in the input written back as the raw bytes they name, within
// one call, across calls, and at the end of the input, in every module: the
// group's text is read in the source encoding, what is held is written in
// the target's.
#include "tests/behaviour/harness.h"

namespace {

constexpr uint32_t BOTH = UNHEX_ILLEGAL | UNHEX_NON_ID;

// A stretch of the expected output: text in the target encoding, or raw
// bytes.
struct part {
    // Each part fills one field and leaves the other empty, so the two can simply be joined. Only
    // text is encoded for the target; a raw byte stays one byte even where a character takes two.
    std::string text;
    bytes raw;
};
part T(const std::string& s) { return {s, {}}; }
part R(const std::string& hex_bytes) { return {"", hex(hex_bytes)}; }

struct restore_case {
    const char* name;
    uint32_t behavior;
    std::string input;
    std::vector<part> out;
};

void PrintTo(const restore_case& c, std::ostream* os) { *os << c.name; }

// The prefix must be upper case and its bit set, while the digits may be in either case. In
// "NIL--41", "NI" looks like the start of a group until "L" breaks it; then only "N" is text, and
// the "I" must be tried again as the start of "IL--41".
const restore_case CASES[] = {
    {"group", BOTH, "IL--41", {R("41")}},
    {"group_inside_text", BOTH, "abIL--ffcd", {T("ab"), R("FF"), T("cd")}},
    {"bad_digit_is_text", BOTH, "IL--4G", {T("IL--4G")}},
    {"group_after_broken_start", BOTH, "NIL--41", {T("N"), R("41")}},
    {"lower_case_digits", UNHEX_ILLEGAL, "IL--ff", {R("FF")}},
    {"lower_case_prefix_is_text", BOTH, "il--41", {T("il--41")}},
    {"prefix_whose_bit_is_off_is_text", UNHEX_ILLEGAL, "NI--41", {T("NI--41")}},
    {"ni_group", UNHEX_NON_ID, "NI--41", {R("41")}},
    {"two_groups", BOTH, "IL--41IL--42", {R("41 42")}},
    {"nul_byte", BOTH, "IL--00", {R("00")}},
    {"odd_output_length", BOTH, "xIL--41", {T("x"), R("41")}},
};

class restore_one_call : public ::testing::TestWithParam<std::tuple<size_t, restore_case>> {};

TEST_P(restore_one_call, writes_these_bytes) {
    const module& m = modules_under_test()[std::get<0>(GetParam())];
    const restore_case& c = std::get<1>(GetParam());
    bytes want;
    for (const part& p : c.out) want = cat({want, ascii(m.to, p.text), p.raw});
    handle cd(m, c.behavior);
    EXPECT_OUTCOME(call(cd, ascii(m.from, c.input), 256), 0u, 0, want, 0u, 256 - want.size());
}

INSTANTIATE_TEST_SUITE_P(
    cases, restore_one_call, ::testing::Combine(each_module(), ::testing::ValuesIn(CASES)), [](const auto& info) {
        // Wraps the module index in the form param_name takes, then adds the case name, so that
        // each pairing has a name of its own.
        return param_name({std::get<0>(info.param), info.index}) + "_" + std::get<1>(info.param).name;
    });

// In the source encoding; w is the width of one ASCII character in the
// target's.
class restore : public each {
protected:
    bytes in(const std::string& s) const { return ascii(m().from, s); }
    bytes out(const std::string& s) const { return ascii(m().to, s); }
    // 1 for UTF-8 and 2 for UCS-2LE. Room and remaining counts are given in multiples of it, so
    // one test holds for each target.
    size_t w() const { return out("a").size(); }
};
class flushing : public restore {};

TEST_P(restore, group_split_over_two_calls) {
    handle cd(m(), UNHEX_ILLEGAL);
    // An unfinished group counts as consumed and the call succeeds with nothing written; the
    // handle holds the text until later input decides it.
    EXPECT_OUTCOME(call(cd, in("IL-"), 16), 0u, 0, bytes{}, 0u, 16u);
    EXPECT_OUTCOME(call(cd, in("-41"), 16), 0u, 0, hex("41"), 0u, 15u);
}

TEST_P(restore, group_split_at_every_point_restores_the_same) {
    const bytes whole_text = in("aIL--7eNI--0Az");
    const bytes expected = cat({out("a"), hex("7E 0A"), out("z")});
    for (size_t split = 0; split <= whole_text.size(); ++split) {
        const run s = stream(m(), BOTH, whole_text, split_at(split, whole_text.size()));
        EXPECT_EQ(show(s.out), show(expected)) << "split at " << split;
    }
}

TEST_P(restore, a_group_that_starts_among_held_incs_is_restored) {
    handle cd(m(), BOTH);
    EXPECT_OUTCOME(call(cd, in("NI"), 32), 0u, 0, bytes{}, 0u, 32u);
    // "L" releases only the "N". The "I" stays held and becomes the start of the group, so the
    // output is one character and one raw byte.
    EXPECT_OUTCOME(call(cd, in("L--41"), 32), 0u, 0, cat({out("N"), bytes{0x41}}), 0u, 32 - w() - 1);
}

TEST_P(restore, partial_group_at_end_is_written_by_the_flush) {
    handle cd(m(), UNHEX_ILLEGAL);
    EXPECT_OUTCOME(call(cd, in("IL--4"), 32), 0u, 0, bytes{}, 0u, 32u);
    const outcome f = flush(cd, 32);
    EXPECT_EQ(f.ret, 0u);
    EXPECT_EQ(show(f.out), show(out("IL--4")));
}

// When held text does not fit, nothing is written and the new "x" stays unread, so the caller can
// repeat the call with more room. For w = 2, room 5 is refused and room 8 takes all four
// characters.
TEST_P(restore, held_incs_that_do_not_fit_stay_held) {
    handle cd(m(), UNHEX_ILLEGAL);
    EXPECT_OUTCOME(call(cd, in("IL-"), 8), 0u, 0, bytes{}, 0u, 8u);
    // "x" breaks the group: the three held characters need 3w bytes.
    EXPECT_OUTCOME(call(cd, in("x"), 3 * w() - 1), FAIL, E2BIG, bytes{}, in("x").size(), 3 * w() - 1);
    EXPECT_OUTCOME(call(cd, in("x"), 4 * w()), 0u, 0, out("IL-x"), 0u, 0u);
}

// Clearing the bits does not discard what is held. Room for two characters would be enough for
// "AB", so the E2BIG proves that the new text waits its turn. The final flush shows that the held
// text went out just once.
TEST_P(restore, held_incs_come_before_text_once_the_bits_are_cleared) {
    handle cd(m(), UNHEX_ILLEGAL);
    EXPECT_OUTCOME(call(cd, in("IL-"), 16), 0u, 0, bytes{}, 0u, 16u);
    int none = 0;
    ASSERT_EQ(cd.ctl(REQ_SET_BEHAVIOR, &none), 0);
    // No room for the held text: nothing of the new text may pass it.
    EXPECT_OUTCOME(call(cd, in("AB"), 2 * w()), FAIL, E2BIG, bytes{}, in("AB").size(), 2 * w());
    EXPECT_OUTCOME(call(cd, in("AB"), 16), 0u, 0, out("IL-AB"), 0u, 16 - 5 * w());
    EXPECT_TRUE(flush(cd, 16).out.empty());
}

// The illegal byte breaks the started group, so "IL-" goes out as text before the hex group for
// the byte. That new group is output and is not restored, although the restore bit is set.
TEST_P(restore, illegal_byte_inside_a_group_is_handled_as_usual) {
    const bytes& illegal = specimens_of(m().from).illegal[0];
    handle cd(m(), UNHEX_ILLEGAL | HEX_ILLEGAL);
    const bytes want = out("IL-" + hex_groups(ICV_ILLEGAL_PREFIX, illegal));
    EXPECT_OUTCOME(call(cd, cat({in("IL-"), illegal}), 64), 0u, 0, want, 0u, 64 - want.size());
}

TEST_P(flushing, nothing_held_writes_nothing) {
    for (size_t room : {0, 8}) {
        handle cd(m(), 0);
        const outcome o = flush(cd, room);
        EXPECT_EQ(o.ret, 0u);
        EXPECT_TRUE(o.out.empty());
        EXPECT_EQ(o.outleft, room);
    }
    handle cd(m(), 0);
    EXPECT_EQ(reset(cd), 0u);
}

// A refused flush must leave the held text in place for the next attempt, and a successful one
// must empty it.
TEST_P(flushing, writes_held_incs_whole_or_not_at_all) {
    handle cd(m(), UNHEX_ILLEGAL);
    EXPECT_OUTCOME(call(cd, in("IL-"), 8), 0u, 0, bytes{}, 0u, 8u);
    outcome f = flush(cd, 3 * w() - 1);
    EXPECT_EQ(f.ret, FAIL);
    EXPECT_EQ(f.err, E2BIG);
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(f.outleft, 3 * w() - 1);
    f = flush(cd, 3 * w());
    EXPECT_EQ(f.ret, 0u);
    EXPECT_EQ(show(f.out), show(out("IL-")));
    f = flush(cd, 3 * w());
    EXPECT_EQ(f.ret, 0u);
    EXPECT_TRUE(f.out.empty()) << "held incs written twice";
}

// With no buffer there is nowhere to write the held text, so this call succeeds and keeps it;
// dropping it would lose input already reported as consumed.
TEST_P(flushing, without_output_buffer_keeps_held_incs) {
    handle cd(m(), UNHEX_ILLEGAL);
    EXPECT_OUTCOME(call(cd, in("IL-"), 8), 0u, 0, bytes{}, 0u, 8u);
    EXPECT_EQ(reset(cd), 0u);
    const outcome f = flush(cd, 3 * w());
    EXPECT_EQ(f.ret, 0u);
    EXPECT_EQ(show(f.out), show(out("IL-")));
}

// Neither an illegal byte nor a cut-off character is held, unlike a started group. The flush
// therefore has nothing to report, and the next call converts "A" with nothing in front of it.
TEST_P(flushing, after_a_failed_call_succeeds) {
    for (const bytes& bad : {specimens_of(m().from).illegal[0], specimens_of(m().from).cut}) {
        handle cd(m(), 0);
        EXPECT_EQ(call(cd, bad, 8).ret, FAIL);
        EXPECT_EQ(flush(cd, 8).ret, 0u);
        EXPECT_OUTCOME(call(cd, in("A"), 8), 0u, 0, out("A"), 0u, 8 - w());
    }
}

INSTANTIATE_TEST_SUITE_P(every_module, restore, each_module(), param_name);
INSTANTIATE_TEST_SUITE_P(every_module, flushing, each_module(), param_name);

}  // namespace
