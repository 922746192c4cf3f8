// The one streaming host of the tests: it hands a module a text in pieces
// and room in pieces, as a program reading a file does, and the ways of
// cutting a text that every streaming test tries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/encodings.h"
#include "tests/support/module.h"

namespace test_support {

struct run {
    bytes out;
    size_t consumed = 0;
    int err = 0;  // the error the conversion stopped with, or 0
    // The non-identical count over all calls; unknown once a call ran out of
    // room, as such a call counts the character that did not fit and is
    // read again.
    std::optional<size_t> count = 0;
    // The counts are compared where both are known.
    bool operator==(const run& o) const {
        return out == o.out && consumed == o.consumed && err == o.err && (!count || !o.count || *count == *o.count);
    }
};

// What call k of a streaming host adds and gives.
using schedule = std::function<piece(size_t k)>;

struct stream_options {
    // Room of the first end-of-input call (which writes all it holds or
    // nothing); unset: the last piece's room.
    std::optional<size_t> first_flush_room;
    // Called with the committed input position after every call.
    std::function<void(size_t)> committed;
};

// A streaming host: call k sees next(k).grow more input bytes than call
// k-1 and next(k).room bytes of output, more when a call could do nothing;
// it goes on after E2BIG and after EINVAL inside the input, stops at
// EILSEQ, and ends with the end-of-input call.
inline run stream(const module& m, uint32_t behavior, const bytes& in, const schedule& next,
                  const stream_options& opt = {}) {
    handle h(m, behavior);
    run r;
    size_t received = 0;
    size_t stalls = 0;
    size_t room = 0;
    for (size_t k = 0;; ++k) {
        if (k > 100 * in.size() + 1000) {
            ADD_FAILURE() << m.name << ": no progress at offset " << r.consumed;
            break;
        }
        const piece p = next(k);
        received = std::min(in.size(), std::max(received, r.consumed) + p.grow);
        room = stalls == 0 ? p.room : std::max(p.room, MAX_UNIT) << std::min<size_t>(stalls - 1, 12);
        const call_result c = h.call(in.data() + r.consumed, received - r.consumed, room, r.out);
        r.consumed += c.used;
        if (opt.committed) opt.committed(r.consumed);
        if (c.ret == FAIL && c.err == E2BIG) {
            r.count.reset();
        } else if (r.count) {
            *r.count += c.ret == FAIL ? h.st().non_id_count : c.ret;
        }
        stalls = c.ret == FAIL && c.err == E2BIG && c.used == 0 && c.written == 0 ? stalls + 1 : 0;
        if (c.ret != FAIL) {
            if (received == in.size()) break;
            continue;
        }
        if (c.err == EILSEQ || (c.err == EINVAL && received == in.size())) {
            r.err = c.err;
            break;
        }
    }
    if (h.flush(opt.first_flush_room.value_or(room), r.out).ret == FAIL) {
        EXPECT_EQ(h.flush(ample(0), r.out).ret, 0u) << m.name << ": end-of-input call never succeeds";
    }
    return r;
}

// All of it in one call.
inline run whole(const module& m, uint32_t behavior, const bytes& in) {
    return stream(m, behavior, in, [&](size_t) { return piece{in.size(), ample(in.size())}; });
}

// Pieces of the sizes given, cycled.
inline schedule cycled(std::vector<size_t> grow, std::vector<size_t> room) {
    return [grow = std::move(grow), room = std::move(room)](size_t k) {
        return piece{grow[k % grow.size()], room[k % room.size()]};
    };
}

// The first `at` bytes, then the rest, with room for all of it.
inline schedule split_at(size_t at, size_t n) {
    return [at, n](size_t k) { return piece{k == 0 ? at : n, ample(n)}; };
}

// The ways every streaming test cuts a text of n bytes: in two at every
// offset, and in steps of 1, 3 and 7 bytes of input and as much room.
inline std::vector<std::pair<std::string, schedule>> cuts_of(size_t n) {
    std::vector<std::pair<std::string, schedule>> ways;
    for (size_t at = 0; at <= n; ++at) ways.emplace_back("split at " + std::to_string(at), split_at(at, n));
    for (size_t step : {1, 3, 7}) ways.emplace_back("steps of " + std::to_string(step), cycled({step}, {step}));
    return ways;
}

}  // namespace test_support
