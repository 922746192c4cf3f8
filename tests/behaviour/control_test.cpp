// Opening, closing and the control requests on the behaviour word.
#include "tests/behaviour/harness.h"

namespace {

int get(conversion& cd, int request) {
    int v = -12345;
    EXPECT_EQ(cd.ctl(request, &v), 0);
    return v;
}

void set(conversion& cd, int request, int v) { EXPECT_EQ(cd.ctl(request, &v), 0); }

TEST(open, behaviour_word_is_stored_whole) {
    {
        void* cd = api().open(nullptr);
        ASSERT_NE(cd, reinterpret_cast<void*>(-1));
        int v = -1;
        EXPECT_EQ(api().iconvctl(cd, REQ_GET_BEHAVIOR, &v), 0);
        EXPECT_EQ(v, 0);
        api().close(cd);
    }
    for (uint32_t word : {0x4001u, 0xFFFFFFFFu, 0u}) {
        conversion cd(word);
        EXPECT_EQ(static_cast<uint32_t>(get(cd, REQ_GET_BEHAVIOR)), word);
    }
}

TEST(close, null_handle_is_EBADF) {
    errno = 0;
    api().close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(control, drop_request_sets_and_clears_both_drop_bits) {
    conversion cd(STR_REPLACE_ILLEGAL);
    set(cd, REQ_SET_DROP, 7);
    EXPECT_EQ(get(cd, REQ_GET_DROP), 1);
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), static_cast<int>(STR_REPLACE_ILLEGAL | DROP_ILLEGAL | DROP_NON_ID));
    set(cd, REQ_SET_BEHAVIOR, DROP_ILLEGAL);
    EXPECT_EQ(get(cd, REQ_GET_DROP), 1);
    set(cd, REQ_SET_BEHAVIOR, 0x1234 | 0x0900);
    set(cd, REQ_SET_DROP, 0);
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x1234 & ~0x0900);
    EXPECT_EQ(get(cd, REQ_GET_DROP), 0);
}

TEST(control, set_requests_leave_other_bits) {
    conversion cd;
    set(cd, REQ_SET_BEHAVIOR, 0x1000);
    set(cd, REQ_SET_DROP, 1);
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x1900);
    set(cd, REQ_SET_TRANSLIT, 1);
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x5900);
    EXPECT_EQ(get(cd, REQ_GET_TRANSLIT), 1);
    set(cd, REQ_SET_TRANSLIT, 0);
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x1900);
    EXPECT_EQ(get(cd, REQ_GET_TRANSLIT), 0);
}

TEST(control, any_word_round_trips) {
    conversion cd;
    for (int word : {0x0001, 0x0002, 0x0003, 0x7FFF0000, -1, 0}) {
        set(cd, REQ_SET_BEHAVIOR, word);
        EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), word);
    }
}

TEST(control, aux_flag_is_zero) {
    conversion cd(0xFFFFFFFF);
    EXPECT_EQ(get(cd, REQ_GET_AUX_FLAG), 0);
}

TEST(control, unknown_requests_change_nothing) {
    conversion cd(0x0900);
    for (int request : {0, 8, -1, 1000}) {
        int v = 42;
        errno = 0;
        EXPECT_EQ(cd.ctl(request, &v), -1) << request;
        EXPECT_EQ(errno, ENOTSUP) << request;
        EXPECT_EQ(v, 42);
        EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), 0x0900);
    }
}

TEST(control, null_handle_or_argument_is_refused_without_abort) {
    conversion cd(DROP_ILLEGAL);
    int v = 0;
    errno = 0;
    EXPECT_EQ(api().iconvctl(nullptr, REQ_GET_BEHAVIOR, &v), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(cd.ctl(REQ_SET_BEHAVIOR, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(cd.ctl(0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL) << "checked before the request code";
    EXPECT_EQ(get(cd, REQ_GET_BEHAVIOR), DROP_ILLEGAL);
}

}  // namespace
