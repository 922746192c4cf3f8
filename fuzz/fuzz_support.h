// What the fuzz targets share: a reader for the fuzz input's leading
// parameters, a check that reports what broke before trapping, and checked
// conversion calls.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/iconv_common_impl.h"

#define FUZZ_CHECK(cond)                                                                        \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);   \
            std::fflush(stderr);                                                                \
            __builtin_trap();                                                                   \
        }                                                                                       \
    } while (0)

// Takes fixed-size fields from the front; a short input reads as zeros, so
// every input is valid and small mutations keep their meaning.
class field_reader {
public:
    field_reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    uint8_t u8() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    const uint8_t* rest() const { return p_; }
    size_t rest_size() const { return left_; }

private:
    const uint8_t* p_;
    size_t left_;
};

namespace fuzz_support {

inline constexpr size_t FAIL = static_cast<size_t>(-1);
inline constexpr int JUNK_ERRNO = 0x7777;
inline constexpr uint32_t ILLEGAL_BITS = DROP_ILLEGAL | STR_REPLACE_ILLEGAL | HEX_ILLEGAL;
inline constexpr uint32_t RESTORE_BITS = UNHEX_ILLEGAL | UNHEX_NON_ID;

// One call of a streaming host: input bytes added, output room given.
struct step {
    size_t grow;
    size_t room;
};

// Room for anything `left` input bytes and the held characters can become
// in any module.
inline size_t ample_room(size_t left) { return 12 * left + 64; }

inline generic_iconv_state* state(void* cd) { return static_cast<generic_iconv_state*>(cd); }

// One conversion call through the exported entry point, in buffers of
// exactly `window` input and `room` output bytes, checked for what every
// call promises whatever the pair: counts and positions agree and only move
// forward within the room, the input is left as it was, errno is the state's
// code, success uses all input and returns the state's count, failure leaves
// input and says why. Characters held while the restore bits were set are
// written first once the bits are cleared, even by a call without input,
// which fails with E2BIG when they do not fit.
struct call_result {
    size_t ret;
    int err;
    size_t used;
    size_t outleft;
};

inline call_result checked_call(void* cd, const unsigned char* text, size_t window, size_t room,
                                std::vector<unsigned char>& out) {
    std::unique_ptr<unsigned char[]> in(new unsigned char[window]);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[room]);
    if (window != 0) std::memcpy(in.get(), text, window);
    char* ip = reinterpret_cast<char*>(in.get());
    char* op = reinterpret_cast<char*>(buf.get());
    size_t inleft = window;
    size_t outleft = room;
    const generic_iconv_state* st = state(cd);
    const bool held_first = st->pending_len != 0 && !(st->behavior & RESTORE_BITS);
    errno = JUNK_ERRNO;
    const size_t ret = _icv_iconv(cd, &ip, &inleft, &op, &outleft);
    const int err = errno;
    FUZZ_CHECK(inleft <= window);
    FUZZ_CHECK(outleft <= room);
    FUZZ_CHECK(ip == reinterpret_cast<char*>(in.get()) + (window - inleft));
    FUZZ_CHECK(op == reinterpret_cast<char*>(buf.get()) + (room - outleft));
    FUZZ_CHECK(window == 0 || std::memcmp(in.get(), text, window) == 0);
    FUZZ_CHECK(st->pending_len < PENDING_INCS_MAX);
    out.insert(out.end(), buf.get(), buf.get() + (room - outleft));
    if (window == 0) FUZZ_CHECK((ret == 0 || ret == FAIL) && (outleft == room || held_first));
    if (ret != FAIL) {
        FUZZ_CHECK(err == 0 && st->_errno == 0);
        FUZZ_CHECK(inleft == 0);  // success never leaves input behind
        FUZZ_CHECK(ret == st->non_id_count);
    } else {
        FUZZ_CHECK(err == E2BIG || err == EILSEQ || err == EINVAL);
        FUZZ_CHECK(st->_errno == err);
        FUZZ_CHECK(inleft != 0 || (err == E2BIG && held_first && outleft == room));
    }
    return {ret, err, window - inleft, outleft};
}

// The end-of-input call: writes what is held whole or not at all, and
// leaves the behaviour word and the last call's count.
inline size_t checked_flush(void* cd, size_t room, std::vector<unsigned char>& out) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[room]);
    char* op = reinterpret_cast<char*>(buf.get());
    size_t outleft = room;
    generic_iconv_state* st = state(cd);
    const size_t held = st->pending_len;
    const size_t non_id = st->non_id_count;
    const uint32_t behavior = st->behavior;
    errno = JUNK_ERRNO;
    const size_t ret = _icv_iconv(cd, nullptr, nullptr, &op, &outleft);
    const int err = errno;
    FUZZ_CHECK(st->behavior == behavior && st->non_id_count == non_id);
    FUZZ_CHECK(outleft <= room);
    FUZZ_CHECK(op == reinterpret_cast<char*>(buf.get()) + (room - outleft));
    if (ret == FAIL) {
        FUZZ_CHECK(err == E2BIG && st->_errno == E2BIG);
        FUZZ_CHECK(outleft == room && st->pending_len == held && held != 0);
    } else {
        FUZZ_CHECK(ret == 0 && st->_errno == 0 && st->pending_len == 0);
        FUZZ_CHECK(held != 0 || outleft == room);
        out.insert(out.end(), buf.get(), buf.get() + (room - outleft));
    }
    return ret;
}

}  // namespace fuzz_support
