// The Big5 encode of the AVX2 set (the AVX-512 set has its own UCS-2LE
// kernel, and from UTF-8 its own blocks in the same chunk loop): values
// sixteen at a time, each looked up in the index by a masked gather unless
// it is ASCII, checked, and compacted to one byte for ASCII or the code's
// two bytes, lead first, by a byte shuffle from a table. A UTF-8 source is
// first validated and decoded to values a block of 64 bytes at a time, by
// bit masks over the block's byte classes. Everything here has internal
// linkage, for the reason kernels/generic/big5_blocks.h gives.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>

#include "kernels/generic/big5_encode_steps.h"

// The checks below take a code as plain by its top bit: every code of the
// grid has it, and the entries that are not codes (0, BIG5_CODE_ESCAPE) do
// not.
static_assert(BIG5_LEAD_FIRST << 8 >= 0x8000 && BIG5_CODE_ESCAPE < 0x8000);

namespace big5_encode_detail {

// Byte shuffles of eight 16-bit lanes, by a mask over the lanes.
struct lane_shuffles {
    alignas(16) std::array<std::array<unsigned char, 16>, 256> from;
};

// The shuffles of every mask, from the bytes that each lane gives (of a
// lane j selected by the mask, or not).
template <class lane_bytes>
constexpr lane_shuffles make_shuffles(lane_bytes bytes_of) {
    lane_shuffles t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        t.from[mask].fill(0x80);
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) bytes_of(j, (mask >> j) & 1, t.from[mask].data(), k);
    }
    return t;
}

// Output bytes of eight lanes that each hold ASCII or a code: the low byte
// of an ASCII lane, the high then the low byte of a code lane (by the mask
// of code lanes), packed to the front.
inline constexpr lane_shuffles OUTPUT = make_shuffles([](unsigned j, bool code, unsigned char* to, unsigned& k) {
    if (code) to[k++] = static_cast<unsigned char>(2 * j + 1);
    to[k++] = static_cast<unsigned char>(2 * j);
});

// The lanes of a mask, packed to the front: the values at the character
// starts of eight byte positions.
inline constexpr lane_shuffles PACK = make_shuffles([](unsigned j, bool keep, unsigned char* to, unsigned& k) {
    if (!keep) return;
    to[k++] = static_cast<unsigned char>(2 * j);
    to[k++] = static_cast<unsigned char>(2 * j + 1);
});

ICV_TARGET(avx2) inline __m128i shuffle_of(const lane_shuffles& t, unsigned mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t.from[mask].data()));
}

// One bit per 16-bit lane of a byte mask.
ICV_TARGET(avx2) inline unsigned lane_bits(__m256i lanes) {
    return static_cast<unsigned>(_pext_u32(static_cast<uint32_t>(_mm256_movemask_epi8(lanes)), 0x55555555u));
}

// The entries of eight values (32-bit lanes) at least 0x80 of the mask: a
// 32-bit load ending at the entry, so that none reads past the index's end;
// the other lanes zero.
ICV_TARGET(avx2) inline __m256i gather_entries(const uint16_t* bmp, __m256i values, __m256i mask) {
    const int* before = reinterpret_cast<const int*>(bmp - 1);
    const __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), before, values, mask, 2);
    return _mm256_srli_epi32(words, 16);
}

// Sixteen values, the first `count` of them the characters: written to out
// (16 bytes stored past the first eight characters' bytes, and as many past
// the others' where there are more than eight), and the bytes they take; -1
// when one of them is not plain.
ICV_TARGET(avx2)
inline long put_values(const uint16_t* bmp, __m256i v, unsigned count, unsigned char* out, bool nul_plain) {
    const unsigned valid = count >= 16 ? 0xFFFF : (1u << count) - 1;
    const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(-0x80)), _mm256_setzero_si256());
    const unsigned code_lanes = ~lane_bits(ascii) & valid;
    unsigned stop = 0;
    if (!nul_plain) stop = lane_bits(_mm256_cmpeq_epi16(v, _mm256_setzero_si256())) & valid;
    __m256i lanes = v;
    if (code_lanes != 0) {
        // The lanes past count hold anything: they are not looked up.
        const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m256i in_count = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(count)), lane);
        const __m256i not_ascii = _mm256_andnot_si256(ascii, in_count);
        const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
        const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
        const __m256i low_mask = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(not_ascii));
        const __m256i high_mask = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(not_ascii, 1));
        // Packed back to 16-bit lanes in their order.
        const __m256i entries = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(gather_entries(bmp, low, low_mask), gather_entries(bmp, high, high_mask)), 0xD8);
        stop |= code_lanes & ~lane_bits(_mm256_srai_epi16(entries, 15));
        lanes = _mm256_blendv_epi8(entries, v, ascii);
    }
    if (stop != 0) return -1;
    const unsigned first = code_lanes & 0xFF;
    const unsigned second = code_lanes >> 8;
    const auto first_len = static_cast<size_t>(std::popcount(valid & 0xFF) + std::popcount(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm256_castsi256_si128(lanes), shuffle_of(OUTPUT, first)));
    if (count <= 8) return static_cast<long>(first_len);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first_len),
                     _mm_shuffle_epi8(_mm256_extracti128_si256(lanes, 1), shuffle_of(OUTPUT, second)));
    return static_cast<long>(first_len + static_cast<size_t>(std::popcount(valid >> 8) + std::popcount(second)));
}

// Input bytes and output room a UCS-2LE block takes: sixteen units, and
// thirty-two ASCII units when they come.
inline constexpr size_t UCS2_BLOCK = 32;

ICV_TARGET(avx2)
inline big5_encoded from_ucs2le(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out,
                                size_t outleft, bool nul_plain) {
    const __m256i high = _mm256_set1_epi16(-0x80);
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    size_t o = 0;
    while (inleft - i >= UCS2_BLOCK && outleft - o >= UCS2_BLOCK) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        if (inleft - i >= 2 * UCS2_BLOCK) {
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + UCS2_BLOCK));
            if (_mm256_testz_si256(_mm256_or_si256(a, b), high)) {
                const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
                if (nul_plain || _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zero)) == 0) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), bytes);
                    i += 2 * UCS2_BLOCK;
                    o += UCS2_BLOCK;
                    continue;
                }
            }
        }
        const long n = put_values(bmp, a, 16, out + o, nul_plain);
        if (n < 0) break;
        i += UCS2_BLOCK;
        o += static_cast<size_t>(n);
    }
    return big5_encode_finish<big5_ucs2le_step>(bmp, in, inleft, i, out, outleft, o, nul_plain);
}

// A UTF-8 block: 64 bytes classified at once; the values are computed from
// the bytes up to two past the block. The room covers the last store of
// put_values past the block's at most 64 bytes of output.
inline constexpr size_t UTF8_BLOCK = 64;
inline constexpr size_t UTF8_READ = UTF8_BLOCK + 2;
inline constexpr size_t UTF8_ROOM = UTF8_BLOCK + 16;

ICV_TARGET(avx2) inline uint64_t mask_of(__m256i a, __m256i b) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
           (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(b))} << 32);
}

// Bytes that compare below t, as signed bytes (80-FF below 00-7F).
ICV_TARGET(avx2) inline uint64_t below(__m256i a, __m256i b, signed char t) {
    const __m256i v = _mm256_set1_epi8(t);
    return mask_of(_mm256_cmpgt_epi8(v, a), _mm256_cmpgt_epi8(v, b));
}

ICV_TARGET(avx2) inline uint64_t equal(__m256i a, __m256i b, unsigned char t) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(t));
    return mask_of(_mm256_cmpeq_epi8(a, v), _mm256_cmpeq_epi8(b, v));
}

// The byte classes of a 64-byte UTF-8 block, one bit per byte.
struct utf8_classes {
    uint64_t high;      // 80-FF
    uint64_t cont;      // 80-BF
    uint64_t below_a0;  // 80-9F
    uint64_t from_c2;   // C2-FF
    uint64_t from_e0;   // E0-FF
    uint64_t from_f0;   // F0-FF
    uint64_t e0;
    uint64_t ed;
    uint64_t nul;  // 00, only where NUL is not plain
};

// The starts of the characters of a block that are well formed, of one to
// three bytes and end inside it, as its bits, and in `taken` how many bytes
// they fill; 0 with taken 0 when the block holds anything else there.
inline uint64_t utf8_starts(const utf8_classes& c, size_t& taken) {
    const uint64_t lead3 = c.from_e0 & ~c.from_f0;
    const uint64_t leads = c.from_c2 & ~c.from_f0;
    // A character that starts in the last two bytes and goes past the block
    // is the next block's.
    taken = (leads >> 63) ? 63 : (lead3 >> 62) & 1 ? 62 : 64;
    const uint64_t in_block = taken == 64 ? ~uint64_t{0} : (uint64_t{1} << taken) - 1;
    // C0, C1 and F0-FF; after E0 a byte 80-9F is overlong, after ED a byte
    // A0-BF is a surrogate.
    uint64_t bad = c.from_f0 | (c.high & ~c.cont & ~c.from_c2) | c.nul;
    bad |= (c.e0 << 1) & c.below_a0;
    bad |= (c.ed << 1) & c.cont & ~c.below_a0;
    // The continuation bytes the characters before the cut expect, which
    // must all lie before it too.
    const uint64_t expected = ((leads & in_block) << 1) | ((lead3 & in_block) << 2);
    if ((bad & in_block) != 0 || ((c.cont & in_block) ^ expected) != 0) {
        taken = 0;
        return 0;
    }
    return ~c.cont & in_block;
}

// The output of a block's characters: one byte for each ASCII one, two for
// each other one.
inline size_t utf8_output_bytes(uint64_t starts, uint64_t high) {
    return static_cast<size_t>(std::popcount(starts) + std::popcount(starts & high));
}

// Inlined: GCC otherwise keeps this call in each block.
ICV_TARGET(avx2)
__attribute__((always_inline)) inline utf8_classes utf8_classes_of(__m256i a, __m256i b, bool nul_plain) {
    const uint64_t high = mask_of(a, b);
    return {high,
            below(a, b, static_cast<signed char>(0xC0)),
            below(a, b, static_cast<signed char>(0xA0)),
            high & ~below(a, b, static_cast<signed char>(0xC2)),
            high & ~below(a, b, static_cast<signed char>(0xE0)),
            high & ~below(a, b, static_cast<signed char>(0xF0)),
            equal(a, b, 0xE0),
            equal(a, b, 0xED),
            nul_plain ? 0 : equal(a, b, 0)};
}

// The values of the characters that start at the bits of starts among the
// sixteen bytes from p, at words (sixteen lanes stored there): how many.
ICV_TARGET(avx2) inline size_t utf8_values(const unsigned char* p, unsigned starts, uint16_t* words) {
    const __m256i b0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i b1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    const __m256i b2 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)));
    const __m256i six = _mm256_set1_epi16(0x3F);
    const __m256i mid = _mm256_slli_epi16(_mm256_and_si256(b1, six), 6);
    // A three-byte lead's top nibble leaves the lane.
    const __m256i three = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(b0, 12), mid), _mm256_and_si256(b2, six));
    const __m256i two =
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x1F)), 6), _mm256_and_si256(b1, six));
    const __m256i below_e0 = _mm256_cmpgt_epi16(_mm256_set1_epi16(0xE0), b0);
    const __m256i ascii = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), b0);
    const __m256i v = _mm256_blendv_epi8(_mm256_blendv_epi8(three, two, below_e0), b0, ascii);
    const unsigned first = starts & 0xFF;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words),
                     _mm_shuffle_epi8(_mm256_castsi256_si128(v), shuffle_of(PACK, first)));
    const auto n = static_cast<size_t>(std::popcount(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + n),
                     _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1), shuffle_of(PACK, starts >> 8)));
    return n + static_cast<size_t>(std::popcount(starts >> 8));
}

// The blocks whose values wait for their lookups together: sixteen at a
// time, so that a block of a few characters does not make a lookup of its
// own. Where a block starts, in the input, the output and the values.
inline constexpr size_t UTF8_CHUNK_BLOCKS = 8;
struct utf8_block_start {
    size_t in;
    size_t out;
    size_t value;
};

// What an instruction set's reader made of a block of UTF-8.
struct utf8_block {
    size_t taken;  // its bytes of whole plain characters; 0: stop before it
    size_t chars;  // values it stored
    size_t out;    // output bytes they take
    bool ascii;    // all ASCII: taken whole and copied, no values stored
};

// The UTF-8 kernel of an instruction set, by chunks of blocks. `set` gives
// read(p, nul_plain, words), which classifies the block at p and stores its
// values at words; put(bmp, words, count, out), which writes `GROUP` values
// of which the first `count` are characters, or gives -1 when one is not
// plain; copy(p, out) for an ASCII block; `WORDS`, the values of a chunk with
// the room its stores take; and `ROOM`, the output room a block needs.
template <class set>
inline big5_encoded utf8_by_chunks(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out,
                                   size_t outleft, bool nul_plain) {
    alignas(64) uint16_t words[set::WORDS];
    utf8_block_start blocks[UTF8_CHUNK_BLOCKS];
    size_t i = 0;
    size_t o = 0;
    for (bool more = true; more;) {
        size_t nb = 0;
        size_t m = 0;
        size_t chunk_end = o;  // where the output of the blocks so far ends
        more = false;
        while (nb < UTF8_CHUNK_BLOCKS && inleft - i >= UTF8_READ && outleft - chunk_end >= set::ROOM) {
            const utf8_block block = set::read(in + i, nul_plain, words + m);
            if (block.taken == 0) break;
            more = true;
            if (block.ascii) {
                // Copied straight across once the values waiting are
                // written.
                if (nb != 0) break;
                set::copy(in + i, out + o);
                i += UTF8_BLOCK;
                o += UTF8_BLOCK;
                chunk_end = o;
                continue;
            }
            blocks[nb++] = {i, chunk_end, m};
            m += block.chars;
            chunk_end += block.out;
            i += block.taken;
        }
        size_t written = 0;
        for (size_t j = 0; j < m; j += set::GROUP) {
            const long n =
                set::put(bmp, words + j, static_cast<unsigned>(std::min(m - j, set::GROUP)), out + o + written);
            if (n < 0) {
                // The steps take over from the start of the block with the
                // value that is not plain; the blocks before it are written.
                size_t b = nb - 1;
                while (blocks[b].value > j) --b;
                return big5_encode_finish<big5_utf8_step>(bmp, in, inleft, blocks[b].in, out, outleft, blocks[b].out,
                                                          nul_plain);
            }
            written += static_cast<size_t>(n);
        }
        o = chunk_end;
    }
    return big5_encode_finish<big5_utf8_step>(bmp, in, inleft, i, out, outleft, o, nul_plain);
}

// The AVX2 blocks of from_utf8.
struct utf8_avx2 {
    static constexpr size_t GROUP = 16;
    static constexpr size_t ROOM = UTF8_ROOM;
    // Room for the last stores of utf8_values.
    static constexpr size_t WORDS = UTF8_CHUNK_BLOCKS * UTF8_BLOCK + 16;

    ICV_TARGET(avx2)
    static utf8_block read(const unsigned char* p, bool nul_plain, uint16_t* words) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const utf8_classes c = utf8_classes_of(a, b, nul_plain);
        if (c.high == 0) return {c.nul == 0 ? UTF8_BLOCK : 0, 0, UTF8_BLOCK, true};
        size_t taken;
        const uint64_t starts = utf8_starts(c, taken);
        size_t n = 0;
        if (taken != 0) {
            for (size_t q = 0; q < UTF8_BLOCK; q += 16) {
                n += utf8_values(p + q, static_cast<unsigned>(starts >> q) & 0xFFFF, words + n);
            }
        }
        return {taken, n, utf8_output_bytes(starts, c.high), false};
    }

    ICV_TARGET(avx2)
    static long put(const uint16_t* bmp, const uint16_t* words, unsigned count, unsigned char* out) {
        return put_values(bmp, _mm256_load_si256(reinterpret_cast<const __m256i*>(words)), count, out, true);
    }

    ICV_TARGET(avx2) static void copy(const unsigned char* p, unsigned char* out) {
        for (size_t q = 0; q < UTF8_BLOCK; q += 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + q),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + q)));
        }
    }
};

// Flattened: the blocks' functions are inlined only into a caller of their
// instruction set, which the chunk loop, shared by all, is not.
ICV_TARGET(avx2)
__attribute__((flatten)) inline big5_encoded from_utf8(const uint16_t* bmp, const unsigned char* in, size_t inleft,
                                                       unsigned char* out, size_t outleft, bool nul_plain) {
    return utf8_by_chunks<utf8_avx2>(bmp, in, inleft, out, outleft, nul_plain);
}

}  // namespace big5_encode_detail

// Defines big5_<way>_<isa>, the kernel of an instruction set that runs this
// header's way.
#define ICV_BIG5_ENCODE_VECTORS(way, isa)                                                                            \
    ICV_TARGET(isa)                                                                                                  \
    big5_encoded big5_##way##_##isa(const uint16_t* bmp, const unsigned char* in, size_t inleft, unsigned char* out, \
                                    size_t outleft, bool nul_plain) {                                                \
        return big5_encode_detail::way(bmp, in, inleft, out, outleft, nul_plain);                                    \
    }
#endif
