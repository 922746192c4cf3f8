// Opening, closing and the control requests on the behaviour word, in
// every module.
#include "tests/behaviour/harness.h"

namespace {

// Starts from -12345, a value no test here expects, so a request that returned 0 without writing
// its result would still fail the caller's comparison.
int get(const handle& cd, int request) {
    int v = -12345;
    EXPECT_EQ(cd.ctl(request, &v), 0);
    return v;
}

void set(const handle& cd, int request, int v) { EXPECT_EQ(cd.ctl(request, &v), 0); }

class opening : public each {};
class closing : public each {};
class control : public each {};

TEST_P(opening, behaviour_word_is_stored_whole) {
    {
        void* cd = m().api.open(nullptr);
        ASSERT_NE(cd, ICV_OPEN_FAILED);
        int v = -1;
        EXPECT_EQ(m().api.iconvctl(cd, REQ_GET_BEHAVIOR, &v), 0);
        EXPECT_EQ(v, 0);
        m().api.close(cd);
    }
    // The all-ones word reaches the module as an int of -1; casting back to uint32_t before
    // comparing shows that no bit was lost.
    for (uint32_t word : {0x4001u, 0xFFFFFFFFu, 0u}) {
        handle cd(m(), word);
        EXPECT_EQ(static_cast<uint32_t>(get(cd, REQ_GET_BEHAVIOR)), word);
    }
}

TEST_P(closing, null_handle_is_EBADF) {
    // The test observes close only through errno, so errno is cleared first to rule out a leftover
    // value.
    errno = 0;
    m().api.close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

// Any non-zero argument counts as on, and it reads back as 1, not as the 7 that was set. The
// replace bit set at opening has to survive.
TEST_P(control, drop_request_sets_and_clears_both_drop_bits) {
    handle cd(m(), STR_REPLACE_ILLEGAL);
    set(cd, REQ_SET_DROP, 7);
    EXPECT_EQ(get(cd, REQ_GET_DROP), 1);
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), static_cast<int>(STR_REPLACE_ILLEGAL | DROP_ILLEGAL | DROP_NON_ID));
    set(cd, REQ_SET_BEHAVIOR, DROP_ILLEGAL);
    // One of the two drop bits is enough for the drop state to read as 1.
    EXPECT_EQ(get(cd, REQ_GET_DROP), 1);
    set(cd, REQ_SET_BEHAVIOR, 0x1234 | 0x0900);
    set(cd, REQ_SET_DROP, 0);
    // The word was 0x1B34; clearing 0x0900 leaves 0x1234, whose neighbouring bits 0x1000 and
    // 0x0200 must stay.
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x1234 & ~0x0900);
    EXPECT_EQ(get(cd, REQ_GET_DROP), 0);
}

TEST_P(control, set_requests_leave_other_bits) {
    handle cd(m(), 0);
    set(cd, REQ_SET_BEHAVIOR, 0x1000);
    set(cd, REQ_SET_DROP, 1);
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x1900);
    set(cd, REQ_SET_TRANSLIT, 1);
    // 0x1000 was set directly, 0x0900 came from the drop request and 0x4000 from this one:
    // together 0x5900.
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x5900);
    EXPECT_EQ(get(cd, REQ_GET_TRANSLIT), 1);
    set(cd, REQ_SET_TRANSLIT, 0);
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x1900);
    EXPECT_EQ(get(cd, REQ_GET_TRANSLIT), 0);
}

TEST_P(control, any_word_round_trips) {
    handle cd(m(), 0);
    for (int word : {0x0001, 0x0002, 0x0003, 0x7FFF0000, -1, 0}) {
        set(cd, REQ_SET_BEHAVIOR, word);
        EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), word);
    }
}

TEST_P(control, aux_flag_is_zero) {
    handle cd(m(), 0xFFFFFFFF);
    EXPECT_EQ(get(cd, REQ_GET_AUX_FLAG), 0);
}

TEST_P(control, unknown_requests_change_nothing) {
    handle cd(m(), 0x0900);
    for (int request : {0, 8, -1, 1000}) {
        int v = 42;
        // Cleared in each round, so that ENOTSUP cannot be left over from the request before.
        errno = 0;
        EXPECT_EQ(cd.ctl(request, &v), -1) << request;
        EXPECT_EQ(errno, ENOTSUP) << request;
        EXPECT_EQ(v, 42);
        EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x0900);
    }
}

TEST_P(control, null_handle_or_argument_is_refused_without_abort) {
    handle cd(m(), DROP_ILLEGAL);
    int v = 0;
    errno = 0;
    EXPECT_EQ(m().api.iconvctl(nullptr, REQ_GET_BEHAVIOR, &v), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(cd.ctl(REQ_SET_BEHAVIOR, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // Request 0 with a valid argument gives ENOTSUP, so EINVAL here proves that the null argument
    // is tested first.
    EXPECT_EQ(cd.ctl(0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL) << "checked before the request code";
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), DROP_ILLEGAL);
}

INSTANTIATE_TEST_SUITE_P(every_module, opening, each_module(), param_name);
INSTANTIATE_TEST_SUITE_P(every_module, closing, each_module(), param_name);
INSTANTIATE_TEST_SUITE_P(every_module, control, each_module(), param_name);

}  // namespace
