// Small helpers that drive one conversion and capture everything a caller
// can see: result, errno, output bytes and the remaining counts. Output
// buffers carry a sentinel after the room given, so a write past the end
// shows up as a changed sentinel.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generic_iconv/generic_iconv.h"
#include "tests/behaviour/entry_points.h"
#include "tests/support/bytes.h"

using test_support::bytes;
using test_support::cat;
using test_support::hex;
using test_support::le;
using test_support::show;
using test_support::text;

inline constexpr size_t FAIL = static_cast<size_t>(-1);
inline constexpr unsigned char SENTINEL = 0xEE;
inline constexpr size_t SENTINEL_LEN = 32;

struct outcome {
    size_t ret = 0;
    int err = 0;
    bytes out;
    size_t inleft = 0;
    size_t outleft = 0;
    bool sentinel_intact = true;
};

// One open handle of the module under test, closed on destruction.
class conversion {
public:
    explicit conversion(uint32_t behavior = 0);
    ~conversion();
    conversion(const conversion&) = delete;
    conversion& operator=(const conversion&) = delete;

    void* handle() const { return cd_; }
    // One call with input (may be empty); output room as given.
    outcome call(const bytes& input, size_t room);
    // The call without input; null_outbuf passes no output buffer at all.
    outcome flush(size_t room, bool null_outbuf = false);
    int ctl(int request, int* arg);

private:
    void* cd_;
};

// Converts input in pieces of the given sizes (cycled) with unlimited room,
// retrying on E2BIG/EINVAL the way a streaming host would, then flushes.
// Stops at the first EILSEQ; returns the output and the offset consumed.
struct streamed {
    bytes out;
    size_t consumed = 0;
    int err = 0;
};
streamed convert_in_pieces(uint32_t behavior, const bytes& input, const std::vector<size_t>& in_steps,
                           const std::vector<size_t>& out_steps);

const entry_points& api();

// Evaluates its first argument once, so it may be a call.
#define EXPECT_OUTCOME(o, ret_, err_, out_, inleft_, outleft_)   \
    do {                                                         \
        const outcome o_ = (o);                                  \
        EXPECT_EQ(o_.ret, (ret_));                               \
        EXPECT_EQ(o_.err, (err_));                               \
        EXPECT_EQ(show(o_.out), show(out_));                     \
        EXPECT_EQ(o_.inleft, (inleft_));                         \
        EXPECT_EQ(o_.outleft, (outleft_));                       \
        EXPECT_TRUE(o_.sentinel_intact) << "wrote past room";    \
    } while (0)
