// One conversion call and one end-of-input call through a module's
// conversion entry point, in buffers of exactly the sizes given (the input
// a heap block of its own size, so that a sanitizer sees a read past it;
// the room followed by guard bytes), checked for what every call promises
// whatever the pair. Free of any test framework: the tests report a broken
// promise as a failure, the fuzz targets trap on it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "generic_iconv/generic_iconv.h"
#include "icv/module.h"
#include "tests/support/bytes.h"

namespace test_support {

inline constexpr size_t FAIL = static_cast<size_t>(-1);
inline constexpr int JUNK_ERRNO = 0x7777;
// Room after the output that no call may touch.
inline constexpr size_t GUARD = 16;
inline constexpr unsigned char GUARD_BYTE = 0xEE;
inline constexpr uint32_t ILLEGAL_BITS = DROP_ILLEGAL | STR_REPLACE_ILLEGAL | HEX_ILLEGAL;
inline constexpr uint32_t RESTORE_BITS = UNHEX_ILLEGAL | UNHEX_NON_ID;
// The most output one step writes at once in any module: a four-byte
// sequence as four hex groups of six bytes, or two bytes as two groups of
// six UCS-2 characters.
inline constexpr size_t MAX_UNIT = 24;

// Room for whatever n input bytes and the held characters become in any
// module.
inline size_t ample(size_t n) { return 12 * n + 64; }

// The handle is the engine's state record.
inline generic_iconv_state& state(void* cd) { return *static_cast<generic_iconv_state*>(cd); }

inline bool guard_intact(const bytes& buf, size_t room) {
    return std::all_of(buf.begin() + static_cast<long>(room), buf.end(),
                       [](unsigned char c) { return c == GUARD_BYTE; });
}

// One call of a streaming host: the input bytes it adds, the room it gives.
struct piece {
    size_t grow;
    size_t room;
};

struct call_result {
    size_t ret;
    int err;
    size_t used;     // input bytes consumed
    size_t written;  // output bytes written
    // The first promise the call broke, or null.
    const char* broken = nullptr;
};

// One call on cd with `window` bytes of `text` and `room` bytes of output,
// appending what it writes to out. Counts and positions agree and only move
// forward within the room, the input is left as it was, errno is the
// state's code, success uses all input (but in a one-shot string) and
// returns the state's count,
// failure leaves input and says why. Characters held while the restore bits
// were set are written first once the bits are cleared, even by a call
// without input, which fails with E2BIG when they do not fit.
inline call_result call_once(icv_iconv_fn* iconv, void* cd, const unsigned char* text, size_t window, size_t room,
                             bytes& out) {
    std::unique_ptr<unsigned char[]> in(new unsigned char[window]);
    if (window != 0) std::memcpy(in.get(), text, window);
    bytes buf(room + GUARD, GUARD_BYTE);
    char* ip = reinterpret_cast<char*>(in.get());
    char* op = reinterpret_cast<char*>(buf.data());
    size_t inleft = window;
    size_t outleft = room;
    const generic_iconv_state& st = state(cd);
    const bool held_first = st.pending_len != 0 && !(st.behavior & RESTORE_BITS);
    errno = JUNK_ERRNO;
    const size_t ret = iconv(cd, &ip, &inleft, &op, &outleft);
    const int err = errno;
    const char* broken = nullptr;
    const auto promise = [&](bool kept, const char* what) {
        if (!kept && broken == nullptr) broken = what;
    };
    promise(inleft <= window, "more input left than given");
    promise(outleft <= room, "more room left than given");
    promise(ip == reinterpret_cast<char*>(in.get()) + (window - std::min(inleft, window)),
            "input position and count disagree");
    promise(op == reinterpret_cast<char*>(buf.data()) + (room - std::min(outleft, room)),
            "output position and count disagree");
    promise(window == 0 || std::memcmp(in.get(), text, window) == 0, "the input was changed");
    promise(guard_intact(buf, room), "wrote past the room given");
    promise(st.pending_len < PENDING_INCS_MAX, "holds more than a group's characters");
    if (window == 0) promise((ret == 0 || ret == FAIL) && (outleft == room || held_first), "wrote without input");
    if (ret != FAIL) {
        promise(err == 0 && st._errno == 0, "success with an error code");
        // A one-shot string ends at a NUL.
        promise(inleft == 0 || st.via_iconvstr, "success with input left");
        promise(ret == st.non_id_count, "success returned other than the state's count");
    } else {
        promise(err == E2BIG || err == EILSEQ || err == EINVAL, "failed with an unknown errno");
        promise(st._errno == err, "errno and the state's code differ");
        promise(inleft != 0 || (err == E2BIG && held_first && outleft == room), "failed with no input left");
    }
    const size_t written = room - std::min(outleft, room);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(written));
    return {ret, err, window - std::min(inleft, window), written, broken};
}

// The end-of-input call with `room` bytes: writes what is held whole or not
// at all, and leaves the behaviour word and the last call's count.
inline call_result flush_once(icv_iconv_fn* iconv, void* cd, size_t room, bytes& out) {
    bytes buf(room + GUARD, GUARD_BYTE);
    char* op = reinterpret_cast<char*>(buf.data());
    size_t outleft = room;
    const generic_iconv_state& st = state(cd);
    // Incs of a possible hex group, and a character held for a sequence.
    const size_t held = st.pending_len + st.compose_len;
    const size_t non_id = st.non_id_count;
    const uint32_t behavior = st.behavior;
    errno = JUNK_ERRNO;
    const size_t ret = iconv(cd, nullptr, nullptr, &op, &outleft);
    const int err = errno;
    const char* broken = nullptr;
    const auto promise = [&](bool kept, const char* what) {
        if (!kept && broken == nullptr) broken = what;
    };
    promise(st.behavior == behavior && st.non_id_count == non_id, "changed the word or the count");
    promise(outleft <= room, "more room left than given");
    promise(op == reinterpret_cast<char*>(buf.data()) + (room - std::min(outleft, room)),
            "output position and count disagree");
    promise(guard_intact(buf, room), "wrote past the room given");
    if (ret == FAIL) {
        promise(err == E2BIG && st._errno == E2BIG, "failed other than for room");
        promise(outleft == room && st.pending_len + st.compose_len == held && held != 0, "failed, but wrote or let go");
    } else {
        promise(ret == 0 && st._errno == 0 && st.pending_len == 0 && st.compose_len == 0,
                "succeeded but holds characters");
        promise(held != 0 || outleft == room, "wrote with nothing held");
    }
    const size_t written = room - std::min(outleft, room);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(written));
    return {ret, err, 0, written, broken};
}

}  // namespace test_support
