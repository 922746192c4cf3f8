/*
 * Runs conversions through the entry points of the module under test and records what a caller
 * would see. A conversion object owns one handle from construction to destruction; its call and
 * flush methods hand a buffer with a sentinel tail to iconv and let finish turn the result into an
 * outcome. convert_in_pieces plays a host that receives input and offers room in small steps, then
 * flushes what the handle still holds.
 */
#include "tests/behaviour/harness.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

const entry_points& api() { return module_under_test(); }

// A failed open is reported as the pointer value -1, not as null. Throwing here means the
// destructor does not run, so that value is never passed to close.
conversion::conversion(uint32_t behavior) : cd_(api().open_attr(static_cast<int>(behavior), nullptr)) {
    if (cd_ == reinterpret_cast<void*>(-1)) throw std::runtime_error("open failed");
}

conversion::~conversion() { api().close(cd_); }

namespace {
outcome finish(size_t ret, const bytes& buf, size_t room, size_t outleft) {
    outcome o;
    o.ret = ret;
    // Read before the vector work below, since an allocation could change errno.
    o.err = errno;
    o.outleft = outleft;
    // What was written is room minus outleft: with room 8 and outleft 6, the first two bytes. The
    // bytes from room onwards must still be sentinels.
    o.out.assign(buf.begin(), buf.begin() + static_cast<long>(room - outleft));
    o.sentinel_intact = std::all_of(buf.begin() + static_cast<long>(room), buf.end(),
                                    [](unsigned char c) { return c == SENTINEL; });
    return o;
}
}  // namespace

outcome conversion::call(const bytes& input, size_t room) {
    bytes in = input;
    in.push_back(0xCC);  // a non-empty vector, so the input position is never null
    bytes buf(room + SENTINEL_LEN, SENTINEL);
    char* ip = reinterpret_cast<char*>(in.data());
    char* op = reinterpret_cast<char*>(buf.data());
    size_t inleft = input.size();
    size_t outleft = room;
    // An arbitrary non-zero value, so a call that leaves errno alone can be told from one that
    // clears it.
    errno = 12345;
    const size_t ret = api().iconv(cd_, &ip, &inleft, &op, &outleft);
    outcome o = finish(ret, buf, room, outleft);
    o.inleft = inleft;
    EXPECT_EQ(ip, reinterpret_cast<char*>(in.data()) + (input.size() - inleft)) << "input position and count disagree";
    EXPECT_EQ(op, reinterpret_cast<char*>(buf.data()) + (room - outleft)) << "output position and count disagree";
    return o;
}

outcome conversion::flush(size_t room, bool null_outbuf) {
    bytes buf(room + SENTINEL_LEN, SENTINEL);
    char* op = reinterpret_cast<char*>(buf.data());
    size_t outleft = room;
    errno = 12345;
    const size_t ret = null_outbuf ? api().iconv(cd_, nullptr, nullptr, nullptr, nullptr)
                                   : api().iconv(cd_, nullptr, nullptr, &op, &outleft);
    return finish(ret, buf, room, outleft);
}

int conversion::ctl(int request, int* arg) { return api().iconvctl(cd_, request, arg); }

// Both step lists are used in rotation and must not be empty, because their size is the divisor of
// the index.
streamed convert_in_pieces(uint32_t behavior, const bytes& input, const std::vector<size_t>& in_steps,
                           const std::vector<size_t>& out_steps) {
    conversion c(behavior);
    streamed s;
    size_t pos = 0;
    size_t avail = 0;  // bytes from pos that the host has "received" so far
    size_t step = 0;
    size_t min_room = 0;  // grows while a character needs more room than given
    bytes buf;
    for (;;) {
        const size_t grow = in_steps[step % in_steps.size()];
        const size_t room = std::max(out_steps[step % out_steps.size()], min_room);
        ++step;
        avail = std::min(input.size() - pos, avail + grow);
        buf.assign(room + 1, SENTINEL);
        const char* base = reinterpret_cast<const char*>(input.data()) + pos;
        char* ip = const_cast<char*>(base);
        size_t inleft = avail;
        char* op = reinterpret_cast<char*>(buf.data());
        size_t outleft = room;
        // Nothing received yet means no call; errno is then stale, but it is looked at only when
        // ret is FAIL.
        const size_t ret = avail == 0 ? 0 : api().iconv(c.handle(), &ip, &inleft, &op, &outleft);
        const int err = errno;
        s.out.insert(s.out.end(), buf.begin(), buf.begin() + static_cast<long>(room - outleft));
        const size_t used = avail - inleft;
        pos += used;
        avail -= used;
        if (ret == FAIL && err == EILSEQ) {
            s.err = EILSEQ;
            break;
        }
        // A cut-off character is final only when all the input has been received. Before that, its
        // bytes stay in avail and are offered again with more behind them.
        if (ret == FAIL && err == EINVAL && pos + avail == input.size()) {
            s.err = EINVAL;
            break;
        }
        // No byte moved either way, so the same room would fail forever. It doubles from round to
        // round, 1 to 2 to 4, and falls back to the given steps after progress.
        const bool stuck = ret == FAIL && err == E2BIG && used == 0 && outleft == room;
        min_room = stuck ? std::max<size_t>(1, room * 2) : 0;
        if (pos == input.size() && avail == 0) break;
        if (step > 100 * input.size() + 1000) {
            ADD_FAILURE() << "no progress at offset " << pos;
            break;
        }
    }
    s.consumed = pos;
    if (s.err == 0) {
        // Tries one byte more each time until the flush fits. Output of a failed attempt is thrown
        // away, which relies on a flush writing its held text whole or not at all.
        for (size_t room = 1;; ++room) {
            buf.assign(room, SENTINEL);
            char* op = reinterpret_cast<char*>(buf.data());
            size_t outleft = room;
            if (api().iconv(c.handle(), nullptr, nullptr, &op, &outleft) != FAIL) {
                s.out.insert(s.out.end(), buf.begin(), buf.begin() + static_cast<long>(room - outleft));
                break;
            }
        }
    }
    return s;
}
