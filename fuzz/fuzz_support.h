// What both fuzz targets share: a reader for the fuzz input's leading
// parameters, and a check that reports what broke before trapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
