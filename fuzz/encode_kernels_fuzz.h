// The Big5 encode kernels of one instruction set against the scalar ones:
// both sources' kernels alone on the same bytes (bytes taken, the output
// they report, nothing past the room), with Big5+'s index by value or a
// copy with values made into escapes or left without a code; and one
// conversion call through the UTF-8%BIG5+ module linked in with the
// instruction set forced, which must equal the same call with the scalar
// one forced (result, errno, both counts, the output up to where it ends,
// nothing past the room). encode_kernels_fuzz.cpp makes a fuzz target of it
// per instruction set; tests/kernels replays the committed inputs through
// every one.
//
// Input layout: that of kernels_fuzz.h, with bits 2-7 of the options
// choosing the index of encode_index, and the rest the input, as UTF-8 and
// as UCS-2LE.
#pragma once

#include <algorithm>
#include <memory>

#include "encodings/big5_family.h"
#include "fuzz/kernels_fuzz.h"

namespace encode_kernels_fuzz {

using kernels_fuzz::GUARD;
using kernels_fuzz::GUARD_BYTE;
using reference::bytes;

// 0 is Big5+'s own index; 1 a copy with every seventh value that has a code
// made one whose code only the exact step writes; 2 a copy with every fifth
// one without a code.
inline constexpr unsigned ENCODE_INDEXES = 3;
inline const uint16_t* encode_index(unsigned which) {
    static const auto copies = [] {
        auto c = std::make_unique<uint16_t[][0x10000]>(ENCODE_INDEXES - 1);
        const uint16_t* own = big5p_variant::reverse().bmp;
        for (unsigned n = 0; n + 1 < ENCODE_INDEXES; ++n) std::copy(own, own + 0x10000, c[n]);
        for (uint32_t v = 0; v <= 0xFFFF; ++v) {
            if (own[v] <= BIG5_CODE_ESCAPE) continue;
            if (v % 7 == 0) c[0][v] = BIG5_CODE_ESCAPE;
            if (v % 5 == 0) c[1][v] = 0;
        }
        return c;
    }();
    return which == 0 ? big5p_variant::reverse().bmp : copies[which - 1];
}

struct encoded_with {
    size_t in_bytes;
    bytes out;  // what the kernel reports written
    bool guard_intact;
};

// A kernel on input in a heap block of its own size, with room bytes of
// output followed by a guard.
inline encoded_with encode(big5_encode_kernel* kernel, const uint16_t* bmp, const bytes& in, size_t room,
                           bool nul_plain) {
    const auto src = kernels_fuzz::exact_copy(in.data(), in.size());
    bytes out(room + GUARD, GUARD_BYTE);
    const big5_encoded e = kernel(bmp, src.get(), in.size(), out.data(), room, nul_plain);
    FUZZ_CHECK(e.in_bytes <= in.size() && e.out_bytes <= room);
    const bool guard =
        std::all_of(out.begin() + static_cast<long>(room), out.end(), [](unsigned char c) { return c == GUARD_BYTE; });
    return {e.in_bytes, bytes(out.begin(), out.begin() + static_cast<long>(e.out_bytes)), guard};
}

// One call through the linked module, up to where its output ends.
inline kernels_fuzz::call convert(isa set, uint32_t behavior, bool string_mode, const bytes& in, size_t room) {
    kernels_fuzz::call c = kernels_fuzz::convert(set, behavior, string_mode, in.data(), in.size(), room);
    FUZZ_CHECK(std::all_of(c.out.begin() + static_cast<long>(room), c.out.end(),
                           [](unsigned char b) { return b == GUARD_BYTE; }));
    c.out.resize(room - c.outleft);
    return c;
}

inline int one(isa set, const uint8_t* data, size_t size) {
    const kernels_fuzz::fields f = kernels_fuzz::read_fields(data, size);
    const uint16_t* bmp = encode_index(f.index % ENCODE_INDEXES);
    const bytes text(f.text, f.text + f.n);

    const kernel_set& kernels = isa_kernels(set);
    const kernel_set& scalar = isa_kernels(isa::scalar);
    for (big5_encode_kernel* kernel_set::*k : {&kernel_set::big5_from_utf8, &kernel_set::big5_from_ucs2le}) {
        const encoded_with got = encode(kernels.*k, bmp, text, f.room, f.nul_plain);
        const encoded_with want = encode(scalar.*k, bmp, text, f.room, f.nul_plain);
        FUZZ_CHECK(got.in_bytes == want.in_bytes && got.out == want.out && got.guard_intact);
    }

    const kernels_fuzz::call c = convert(set, f.behavior, f.string_mode, text, f.room);
    const kernels_fuzz::call r = convert(isa::scalar, f.behavior, f.string_mode, text, f.room);
    FUZZ_CHECK(c == r);
    isa_force(isa_best());
    return 0;
}

}  // namespace encode_kernels_fuzz
