// What the fast paths of the pair sources share: the positions a fast path
// moves, and the copy of ASCII runs between two byte encodings that agree on
// ASCII.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A fast path's view of one stretch of the loop's positions. The end of the
// output is computed from the room that the input can fill at most, never
// from a caller's larger room, so the pointer stays inside the buffer.
struct fast_path_span {
    const unsigned char* in;
    const unsigned char* const end;
    unsigned char* out;
    unsigned char* const out_end;

    fast_path_span(const unsigned char* in_, size_t inleft, unsigned char* out_, size_t outleft, size_t out_per_in_byte)
        : in(in_),
          end(in_ + inleft),
          out(out_),
          out_end(out_ + (outleft / out_per_in_byte < inleft ? outleft : inleft * out_per_in_byte)) {}

    // Gives the positions back to the loop.
    void commit(const unsigned char*& in_, size_t& inleft, unsigned char*& out_, size_t& outleft) const {
        inleft -= static_cast<size_t>(in - in_);
        outleft -= static_cast<size_t>(out - out_);
        in_ = in;
        out_ = out;
    }
};

// Copies ASCII bytes one to one, sixteen at a time, up to the first byte
// that is not plain (a NUL too unless nul_plain) in the last sixteen bytes
// with room for all sixteen; the bytes after those are the caller's. A
// block is stored whole, as the room allows, and only its plain bytes kept.
inline void copy_ascii_blocks(fast_path_span& s, bool nul_plain) {
#if defined(__SSE2__)
    while (s.end - s.in >= 16 && s.out_end - s.out >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.in));
        unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (!nul_plain) stop |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.out), v);
        if (stop != 0) {
            const auto plain = static_cast<unsigned>(__builtin_ctz(stop));
            s.in += plain;
            s.out += plain;
            return;
        }
        s.in += 16;
        s.out += 16;
    }
#else
    (void)s;
    (void)nul_plain;
#endif
}

// Copies the ASCII byte at s.in and the whole plain blocks after it; false,
// copying nothing, when that byte is a NUL that is not plain here.
inline bool copy_ascii_run(fast_path_span& s, bool nul_plain) {
    if (*s.in == 0 && !nul_plain) return false;
    *s.out++ = *s.in++;
    copy_ascii_blocks(s, nul_plain);
    return true;
}
