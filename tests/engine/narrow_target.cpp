/*
 * Supplies two descriptors for the writing side of a conversion. to_narrow turns a UCS-4 value
 * below 0x80 into an inc equal to it, and the writer then stores that inc as one byte. They differ
 * only in the writer, which either sets E2BIG on a full output or just returns 0.
 */
#include "tests/engine/narrow_target.h"

#include <cerrno>

#include "generic_iconv/generic_iconv.h"

namespace {
constexpr uint32_t question[] = {0x3F};

int to_narrow(uint32_t* inc, const uint32_t* ucs4, size_t) {
    // 0 means no counterpart: 0x7F passes, 0x80 does not.
    if (*ucs4 >= 0x80) return 0;
    *inc = *ucs4;
    return 4;
}

int write_narrow(generic_iconv_state* st, uint32_t inc, char* out, size_t left) {
    if (left < 1) {
        st->_errno = E2BIG;
        return 0;
    }
    *out = static_cast<char>(inc);
    return 1;
}

int write_silent(generic_iconv_state*, uint32_t inc, char* out, size_t left) {
    if (left < 1) return 0;
    *out = static_cast<char>(inc);
    return 1;
}
}  // namespace

const encoding_desc narrow_ascii_desc = {
    question, sizeof question, nullptr,      0,       nullptr, 0,       ascii_hex_to_int, nullptr, nullptr, nullptr,
    nullptr,  nullptr,         write_narrow, nullptr, nullptr, nullptr, to_narrow,
};

const encoding_desc silent_ascii_desc = {
    question, sizeof question, nullptr,      0,       nullptr, 0,       ascii_hex_to_int, nullptr, nullptr, nullptr,
    nullptr,  nullptr,         write_silent, nullptr, nullptr, nullptr, to_narrow,
};
