// What the fuzz targets share: a reader for the fuzz input's leading
// parameters, a check that reports what broke before trapping, and the
// tests' checked conversion calls (tests/support/call.h), which trap here
// on a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/call.h"

#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::fflush(stderr);                                                              \
            __builtin_trap();                                                                 \
        }                                                                                     \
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

using namespace test_support;

inline const call_result& checked(const call_result& c) {
    if (c.broken != nullptr) {
        std::fprintf(stderr, "call promise broken: %s\n", c.broken);
        std::fflush(stderr);
        __builtin_trap();
    }
    return c;
}

// One conversion call through the entry point linked in (call_once).
inline call_result checked_call(void* cd, const unsigned char* text, size_t window, size_t room, bytes& out) {
    return checked(call_once(_icv_iconv, cd, text, window, room, out));
}

// The end-of-input call (flush_once).
inline size_t checked_flush(void* cd, size_t room, bytes& out) {
    return checked(flush_once(_icv_iconv, cd, room, out)).ret;
}

}  // namespace fuzz_support
