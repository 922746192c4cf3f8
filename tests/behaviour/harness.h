// What a caller sees of one conversion call, the behaviour suites' view of
// a module under test (tests/support): result, errno, output bytes and the
// remaining counts. Every call is a checked call, which also shows a write
// past the room given.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/encodings.h"
#include "tests/support/module.h"
#include "tests/support/samples.h"
#include "tests/support/stream.h"

using namespace test_support;

struct outcome {
    size_t ret = 0;
    int err = 0;
    bytes out;
    size_t inleft = 0;
    size_t outleft = 0;
};

// One call with input (may be empty) and room as given.
inline outcome call(const handle& h, const bytes& input, size_t room) {
    outcome o;
    const call_result c = h.call(input, room, o.out);
    return {c.ret, c.err, o.out, input.size() - c.used, room - c.written};
}
// The call without input.
inline outcome flush(const handle& h, size_t room) {
    outcome o;
    const call_result c = h.flush(room, o.out);
    return {c.ret, c.err, o.out, 0, room - c.written};
}
// The call without input and without an output buffer.
inline size_t reset(const handle& h) { return h.of().api.iconv(h.cd(), nullptr, nullptr, nullptr, nullptr); }

// The suites that hold for every pair run over each module under test;
// those that state one pair's bytes over the module of that pair.
class each : public ::testing::TestWithParam<size_t> {
protected:
    const module& m() const { return modules_under_test()[GetParam()]; }
};
inline const module& big5p_ucs2le() { return module_named("BIG5+", "UCS-2LE"); }

// Evaluates its first argument once, so it may be a call.
#define EXPECT_OUTCOME(o, ret_, err_, out_, inleft_, outleft_) \
    do {                                                       \
        const outcome o_ = (o);                                \
        EXPECT_EQ(o_.ret, (ret_));                             \
        EXPECT_EQ(o_.err, (err_));                             \
        EXPECT_EQ(show(o_.out), show(out_));                   \
        EXPECT_EQ(o_.inleft, (inleft_));                       \
        EXPECT_EQ(o_.outleft, (outleft_));                     \
    } while (0)
