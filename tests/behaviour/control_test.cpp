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
        EXPECT_EQ(api().iconvctl(cd, 1, &v), 0);
        EXPECT_EQ(v, 0);
        api().close(cd);
    }
    for (uint32_t word : {0x4001u, 0xFFFFFFFFu, 0u}) {
        conversion cd(word);
        EXPECT_EQ(static_cast<uint32_t>(get(cd, 1)), word);
    }
}

TEST(close, null_handle_is_EBADF) {
    errno = 0;
    api().close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(control, drop_request_sets_and_clears_both_drop_bits) {
    conversion cd(0x0002);
    set(cd, 5, 7);
    EXPECT_EQ(get(cd, 2), 1);
    EXPECT_EQ(get(cd, 1), 0x0902);
    set(cd, 4, 0x0100);
    EXPECT_EQ(get(cd, 2), 1);
    set(cd, 4, 0x1234 | 0x0900);
    set(cd, 5, 0);
    EXPECT_EQ(get(cd, 1), 0x1234 & ~0x0900);
    EXPECT_EQ(get(cd, 2), 0);
}

TEST(control, set_requests_leave_other_bits) {
    conversion cd;
    set(cd, 4, 0x1000);
    set(cd, 5, 1);
    EXPECT_EQ(get(cd, 1), 0x1900);
    set(cd, 6, 1);
    EXPECT_EQ(get(cd, 1), 0x5900);
    EXPECT_EQ(get(cd, 3), 1);
    set(cd, 6, 0);
    EXPECT_EQ(get(cd, 1), 0x1900);
    EXPECT_EQ(get(cd, 3), 0);
}

TEST(control, any_word_round_trips) {
    conversion cd;
    for (int word : {0x0001, 0x0002, 0x0003, 0x7FFF0000, -1, 0}) {
        set(cd, 4, word);
        EXPECT_EQ(get(cd, 1), word);
    }
}

TEST(control, aux_flag_is_zero) {
    conversion cd(0xFFFFFFFF);
    EXPECT_EQ(get(cd, 7), 0);
}

TEST(control, unknown_requests_change_nothing) {
    conversion cd(0x0900);
    for (int request : {0, 8, -1, 1000}) {
        int v = 42;
        errno = 0;
        EXPECT_EQ(cd.ctl(request, &v), -1) << request;
        EXPECT_EQ(errno, ENOTSUP) << request;
        EXPECT_EQ(v, 42);
        EXPECT_EQ(get(cd, 1), 0x0900);
    }
}

TEST(control, null_handle_or_argument_is_refused_without_abort) {
    conversion cd(0x0100);
    int v = 0;
    errno = 0;
    EXPECT_EQ(api().iconvctl(nullptr, 1, &v), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(cd.ctl(4, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(cd.ctl(0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL) << "checked before the request code";
    EXPECT_EQ(get(cd, 1), 0x0100);
}

}  // namespace
