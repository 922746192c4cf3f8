// One conversion call through a module's conversion entry point, checked for
// what every call promises, whatever the pair.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <gtest/gtest.h>

#include "generic_iconv/generic_iconv.h"
#include "icv/module.h"
#include "tests/support/bytes.h"

namespace test_support {

inline constexpr size_t FAIL = static_cast<size_t>(-1);
inline constexpr int JUNK_ERRNO = 0x7777;
// Room after the output that no call may touch.
inline constexpr size_t GUARD = 16;
inline constexpr unsigned char GUARD_BYTE = 0xEE;

inline bool guard_intact(const bytes& buf, size_t room) {
    return std::all_of(buf.begin() + static_cast<long>(room), buf.end(), [](unsigned char c) { return c == GUARD_BYTE; });
}

struct call_result {
    size_t ret;
    int err;
    size_t used;     // input bytes consumed
    size_t written;  // output bytes written
};

// One call on the open conversion cd with `window` bytes at `in` and `room`
// bytes of output appended to `out`. Records a failure when positions and
// counts disagree, the room is overrun, errno and the state's code differ,
// a failure leaves no input or a success leaves some.
inline call_result checked_call(icv_iconv_fn* iconv, void* cd, const unsigned char* in, size_t window, size_t room,
                                bytes& out) {
    bytes src(in, in + window);
    src.push_back(0xCC);  // never a null input position
    bytes buf(room + GUARD, GUARD_BYTE);
    char* ip = reinterpret_cast<char*>(src.data());
    char* op = reinterpret_cast<char*>(buf.data());
    size_t inleft = window;
    size_t outleft = room;
    errno = JUNK_ERRNO;
    const size_t ret = iconv(cd, &ip, &inleft, &op, &outleft);
    const int err = errno;
    EXPECT_LE(inleft, window);
    EXPECT_LE(outleft, room);
    EXPECT_EQ(ip, reinterpret_cast<char*>(src.data()) + (window - inleft));
    EXPECT_EQ(op, reinterpret_cast<char*>(buf.data()) + (room - outleft));
    EXPECT_TRUE(guard_intact(buf, room)) << "wrote past the room given";
    if (ret == FAIL) {
        EXPECT_EQ(static_cast<const generic_iconv_state*>(cd)->_errno, err);
        EXPECT_NE(inleft, 0u) << "failed with no input left";
    } else {
        EXPECT_EQ(err, 0);
        EXPECT_EQ(inleft, 0u) << "success with input left";
    }
    const size_t written = room - std::min(outleft, room);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(written));
    return {ret, err, window - std::min(inleft, window), written};
}

}  // namespace test_support
