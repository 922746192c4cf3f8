// The kernels of one instruction set against the scalar ones and the
// reference model: its Big5 decode alone (bytes taken, units, the whole
// output buffer; also as it may stop to leave ASCII to its caller), with
// the Big5+ index or one that holds escapes, one
// conversion call through the engine with the instruction set forced
// (result, errno, both counts, the whole output buffer), which must also
// equal the same call with the scalar one forced, and its UTF-8 kernel on
// the text read as 16-bit units. kernels_fuzz.cpp makes a fuzz target of it
// per instruction set; tests/kernels replays the committed inputs through
// every one.
//
// Input layout (missing fields read as zero):
//   u32 behaviour word (a one-shot string takes its two lowest bits)
//   u8  options: bit 0 a one-shot string conversion; bit 1 NUL is not plain
//       in the decode; bits 2-7 the decode's index (escape_index), modulo
//       their number
//   u16 output room in bytes (the low 14 bits); the decode gets half as
//       many units
//   the rest: the Big5+ input
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "encodings/BIG5+.h"
#include "fuzz/fuzz_support.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/iconv_common_impl.h"
#include "kernels/isa.h"
#include "tests/reliability/reference_model.h"

namespace kernels_fuzz {

constexpr size_t GUARD = 16;
constexpr unsigned char GUARD_BYTE = 0xEE;
constexpr uint32_t RESTORE_BITS = UNHEX_ILLEGAL | UNHEX_NON_ID;

using reference::bytes;

struct call {
    size_t ret;
    int err;
    size_t inleft;
    size_t outleft;
    bytes out;  // the room and the guard after it
    bool operator==(const call&) const = default;
};

// The indexes the decode is tested with: 0 is Big5+'s own; the others are
// copies of it, marked, with the escape at chosen codes, as a variant's
// table puts it where it lacks a code or has no plain value: 1 a row of common
// characters (A4) and single codes across the grid, trails of each range
// among them; 2 one code in five, spread over every row; 3 every code.
inline constexpr unsigned ESCAPE_INDEXES = 4;
inline const uint16_t* escape_index(unsigned which) {
    static const auto copies = [] {
        constexpr uint16_t singles[] = {0x8140, 0xA140, 0xA3E1, 0xB17E, 0xC6A1, 0xD780, 0xF9FE, 0xFEFE};
        auto c = std::make_unique<uint16_t[][0x10000]>(ESCAPE_INDEXES - 1);
        for (unsigned n = 0; n + 1 < ESCAPE_INDEXES; ++n) {
            std::copy(big5p_ucs2_index, big5p_ucs2_index + 0x10000, c[n]);
        }
        for (unsigned n = 0; n + 1 < ESCAPE_INDEXES; ++n) c[n][BIG5_INDEX_ESCAPES_MARK] = BIG5_INDEX_ESCAPE;
        for (uint32_t code : singles) c[0][code] = BIG5_INDEX_ESCAPE;
        for (uint32_t lead = BIG5_LEAD_FIRST; lead < BIG5_LEAD_FIRST + BIG5_LEADS; ++lead) {
            for (uint32_t trail = BIG5_TRAIL_FIRST; trail < BIG5_TRAIL_FIRST + BIG5_TRAILS; ++trail) {
                const uint32_t code = lead << 8 | trail;
                if (lead == 0xA4) c[0][code] = BIG5_INDEX_ESCAPE;
                if ((lead + trail) % 5 == 0) c[1][code] = BIG5_INDEX_ESCAPE;
                c[2][code] = BIG5_INDEX_ESCAPE;
            }
        }
        return c;
    }();
    return which == 0 ? big5p_ucs2_index : copies[which - 1];
}

// Input in a heap block of exactly its size, so that a read past it shows.
inline std::unique_ptr<unsigned char[]> exact_copy(const unsigned char* in, size_t n) {
    std::unique_ptr<unsigned char[]> p(new unsigned char[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(p.get(), in, n);
    return p;
}

// The instruction set's decode with leave_ascii against the scalar
// kernel's: either the same, or stopped short before a block of 64 plain
// ASCII bytes with exactly what the scalar kernel gives for that many
// characters, and nothing written past its units.
inline bool leaves_ascii_as_the_scalar_kernel_allows(isa set, const uint16_t* index, const unsigned char* in, size_t n,
                                                     size_t units, bool nul_plain) {
    bytes got(2 * units + GUARD, GUARD_BYTE);
    bytes want = got;
    const big5_decoded d = isa_kernels(set).big5_decode(index, in, n, got.data(), units, nul_plain, true);
    const big5_decoded s = big5_decode_scalar(index, in, n, want.data(), units, nul_plain, false);
    if (d.in_bytes == s.in_bytes) return d.chars == s.chars && got == want;
    if (d.in_bytes > s.in_bytes || n - d.in_bytes <= 64) return false;
    for (size_t j = d.in_bytes; j < d.in_bytes + 64; ++j) {
        if (in[j] >= MSB || (in[j] == 0 && !nul_plain)) return false;
    }
    bytes prefix(got.size(), GUARD_BYTE);
    const big5_decoded p = big5_decode_scalar(index, in, n, prefix.data(), d.chars, nul_plain, false);
    return p.in_bytes == d.in_bytes && p.chars == d.chars && got == prefix;
}

// One conversion call on a new handle, or a one-shot string conversion,
// with the instruction set forced and `room` output bytes.
inline call convert(isa set, uint32_t behavior, bool string_mode, const unsigned char* in, size_t n, size_t room) {
    FUZZ_CHECK(isa_force(set));
    const auto src = exact_copy(in, n);
    bytes out(room + GUARD, GUARD_BYTE);
    char* ip = reinterpret_cast<char*>(src.get());
    char* op = reinterpret_cast<char*>(out.data());
    size_t inleft = n;
    size_t outleft = room;
    errno = 0x7777;
    size_t ret;
    if (string_mode) {
        ret = _icv_iconvstr(ip, &inleft, op, &outleft, static_cast<int>(behavior));
    } else {
        void* cd = _icv_open_attr(static_cast<int>(behavior), nullptr);
        FUZZ_CHECK(cd != reinterpret_cast<void*>(-1));
        ret = _icv_iconv(cd, &ip, &inleft, &op, &outleft);
        _icv_close(cd);
    }
    return {ret, errno, inleft, outleft, out};
}

// The fields of an input, in the layout above (which the encode kernels'
// target shares).
struct fields {
    uint32_t behavior;
    bool string_mode;
    bool nul_plain;
    unsigned index;  // not yet taken modulo the number of indexes
    size_t room;
    const unsigned char* text;
    size_t n;
};
inline fields read_fields(const uint8_t* data, size_t size) {
    field_reader f(data, size);
    const uint32_t behavior = f.u32();
    const uint8_t options = f.u8();
    const size_t room = f.u16() & 0x3FFF;
    return {behavior, (options & 1) != 0, (options & 2) == 0, static_cast<unsigned>(options >> 2),
            room,     f.rest(),           f.rest_size()};
}

inline int one(isa set, const uint8_t* data, size_t size) {
    const auto [behavior, string_mode, nul_plain, which, room, text, n] = read_fields(data, size);
    const uint16_t* index = escape_index(which % ESCAPE_INDEXES);

    // The decode, against the scalar kernel.
    const size_t units = room / 2;
    const auto src = exact_copy(text, n);
    bytes got(2 * units + GUARD, GUARD_BYTE);
    bytes want = got;
    const kernel_set& kernels = isa_kernels(set);
    const big5_decoded d = kernels.big5_decode(index, src.get(), n, got.data(), units, nul_plain, false);
    const big5_decoded s = big5_decode_scalar(index, src.get(), n, want.data(), units, nul_plain, false);
    FUZZ_CHECK(d.in_bytes == s.in_bytes && d.chars == s.chars);
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(leaves_ascii_as_the_scalar_kernel_allows(set, index, src.get(), n, units, nul_plain));

    // The UTF-8 encoder on the text as units: the same bytes, and nothing
    // written past its room (bytes between the two may differ).
    const size_t count = n / 2;
    const size_t encoder_room = 3 * count + 1;
    bytes encoded(encoder_room + GUARD, GUARD_BYTE);
    bytes encoded_scalar = encoded;
    const auto encoded_len =
        static_cast<size_t>(kernels.utf8_encode_units(src.get(), count, encoded.data()) - encoded.data());
    const auto scalar_len =
        static_cast<size_t>(utf8_encode_units_scalar(src.get(), count, encoded_scalar.data()) - encoded_scalar.data());
    FUZZ_CHECK(encoded_len == scalar_len);
    FUZZ_CHECK(std::equal(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(encoded_len),
                          encoded_scalar.begin()));
    for (size_t j = encoder_room; j < encoded.size(); ++j) FUZZ_CHECK(encoded[j] == GUARD_BYTE);

    // A call through the engine, against the scalar kernels and the model.
    const call c = convert(set, behavior, string_mode, text, n, room);
    const call r = convert(isa::scalar, behavior, string_mode, text, n, room);
    FUZZ_CHECK(c.ret == r.ret && c.err == r.err && c.inleft == r.inleft && c.outleft == r.outleft);
    FUZZ_CHECK(c.out == r.out);
    if (string_mode || !(behavior & RESTORE_BITS)) {
        const reference::result m =
            reference::convert(string_mode ? behavior & 0x3 : behavior, text, n, big5p_unicode_tab, string_mode, room);
        FUZZ_CHECK(c.ret == (m.failed ? static_cast<size_t>(-1) : 0));
        if (m.failed) FUZZ_CHECK(c.err == m.err);
        FUZZ_CHECK(n - c.inleft == m.consumed);
        FUZZ_CHECK(room - c.outleft == m.out.size());
        FUZZ_CHECK(std::equal(m.out.begin(), m.out.end(), c.out.begin()));
    }
    isa_force(isa_best());
    return 0;
}

}  // namespace kernels_fuzz
