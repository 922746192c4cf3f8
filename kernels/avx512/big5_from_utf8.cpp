// AVX-512 from UTF-8: each 64-byte block classified by mask compares, its
// values computed at all 64 byte positions and those at the character starts
// packed by compress instructions (a block of three-byte characters only,
// as Chinese text mostly is, by two byte permutes instead); the values of
// eight blocks then looked up thirty-two at a time by gathers and their
// bytes packed by one compress. All-ASCII blocks are copied across.
#if defined(__x86_64__)
#include <immintrin.h>

#include "kernels/avx512/big5_put_values.h"
#include "kernels/generic/big5_encode_vectors.h"

namespace {

using big5_encode_detail::UTF8_BLOCK;
using big5_encode_detail::utf8_block;
using big5_encode_detail::UTF8_CHUNK_BLOCKS;
using big5_encode_detail::utf8_classes;
using big5_encode_detail::utf8_output_bytes;
using big5_encode_detail::utf8_starts;

ICV_TARGET(avx512) inline uint64_t at_least(__m512i x, unsigned char t) {
    return _mm512_cmpge_epu8_mask(x, _mm512_set1_epi8(static_cast<char>(t)));
}

ICV_TARGET(avx512) inline uint64_t equal(__m512i x, unsigned char t) {
    return _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(t)));
}

ICV_TARGET(avx512) utf8_classes classes_of(__m512i x, bool nul_plain) {
    const uint64_t high = _mm512_movepi8_mask(x);
    return {high,
            high & ~at_least(x, 0xC0),
            high & ~at_least(x, 0xA0),
            at_least(x, 0xC2),
            at_least(x, 0xE0),
            at_least(x, 0xF0),
            equal(x, 0xE0),
            equal(x, 0xED),
            nul_plain ? 0 : equal(x, 0)};
}

// The start of every third byte from the first, up to 60: a block of
// three-byte characters only.
constexpr uint64_t THREES = 0x1249249249249249;

// Byte indexes of a permute that gives lane k of 32 16-bit lanes the bytes
// of character k of such a block: its lead high and its first continuation
// byte low, or (second) its last byte low.
constexpr auto threes_index(unsigned low, int high) {
    std::array<char, 64> t{};
    for (unsigned k = 0; k < 32; ++k) {
        const unsigned at = 3 * (k < 21 ? k : 0);
        t[2 * k] = static_cast<char>(at + low);
        t[2 * k + 1] = static_cast<char>(high < 0 ? 0 : at + static_cast<unsigned>(high));
    }
    return t;
}
alignas(64) constexpr std::array<char, 64> LEAD_AND_MIDDLE = threes_index(1, 0);
alignas(64) constexpr std::array<char, 64> LAST = threes_index(2, -1);

ICV_TARGET(avx512) inline __m512i load(const std::array<char, 64>& t) { return _mm512_load_si512(t.data()); }

// The values of the block at p whose character starts are `starts` (of
// which `two` start two-byte characters), stored at words: how many.
ICV_TARGET(avx512) size_t values_of(const unsigned char* p, __m512i x, uint64_t starts, uint64_t two, uint16_t* words) {
    const __m512i six = _mm512_set1_epi16(0x3F);
    if (starts == THREES && two == 0) {
        const __m512i lm = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, load(LEAD_AND_MIDDLE), x);
        const __m512i last = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, load(LAST), x);
        // The lead's low nibble to the top, the middle's six bits below it.
        const __m512i top = _mm512_slli_epi16(_mm512_and_si512(lm, _mm512_set1_epi16(0x0F00)), 4);
        const __m512i mid = _mm512_slli_epi16(_mm512_and_si512(lm, six), 6);
        _mm512_storeu_si512(words, _mm512_ternarylogic_epi32(top, mid, _mm512_and_si512(last, six), 0xFE));
        return 21;
    }
    size_t n = 0;
    for (size_t h = 0; h < UTF8_BLOCK; h += 32) {
        const auto b0 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + h)));
        const auto b1 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + h + 1)));
        const auto b2 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + h + 2)));
        const __m512i mid = _mm512_slli_epi16(_mm512_and_si512(b1, six), 6);
        // A three-byte lead's top nibble leaves the lane.
        const __m512i three =
            _mm512_ternarylogic_epi32(_mm512_slli_epi16(b0, 12), mid, _mm512_and_si512(b2, six), 0xFE);
        const __m512i two_v = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(b0, _mm512_set1_epi16(0x1F)), 6),
                                              _mm512_and_si512(b1, six));
        const auto s = static_cast<__mmask32>(starts >> h);
        const auto t = static_cast<__mmask32>(two >> h);
        const __mmask32 ascii = _mm512_cmplt_epu16_mask(b0, _mm512_set1_epi16(0x80));
        const __m512i v = _mm512_mask_mov_epi16(_mm512_mask_mov_epi16(three, t, two_v), ascii, b0);
        _mm512_storeu_si512(words + n, _mm512_maskz_compress_epi16(s, v));
        n += static_cast<size_t>(std::popcount(s));
    }
    return n;
}

// This set's blocks for the chunk loop.
struct blocks {
    static constexpr size_t GROUP = 32;
    // A block's at most 64 bytes, and the 64-byte store of put_values that
    // may begin just before their end.
    static constexpr size_t ROOM = 2 * UTF8_BLOCK;
    // Room for the last stores of values_of.
    static constexpr size_t WORDS = UTF8_CHUNK_BLOCKS * UTF8_BLOCK + 32;

    ICV_TARGET(avx512)
    static utf8_block read(const unsigned char* p, bool nul_plain, uint16_t* words) {
        const __m512i x = _mm512_loadu_si512(p);
        const utf8_classes c = classes_of(x, nul_plain);
        if (c.high == 0) return {c.nul == 0 ? UTF8_BLOCK : 0, 0, UTF8_BLOCK, true};
        size_t taken;
        const uint64_t starts = utf8_starts(c, taken);
        const size_t n = taken == 0 ? 0 : values_of(p, x, starts, starts & c.from_c2 & ~c.from_e0, words);
        return {taken, n, utf8_output_bytes(starts, c.high), false};
    }

    ICV_TARGET(avx512)
    static long put(const uint16_t* bmp, const uint16_t* words, unsigned count, unsigned char* out) {
        return put_values(bmp, _mm512_load_si512(words), count, out);
    }

    ICV_TARGET(avx512) static void copy(const unsigned char* p, unsigned char* out) {
        _mm512_storeu_si512(out, _mm512_loadu_si512(p));
    }
};

}  // namespace

// Flattened for the reason from_utf8 of the AVX2 set gives.
ICV_TARGET(avx512)
__attribute__((flatten)) big5_encoded big5_from_utf8_avx512(const uint16_t* bmp, const unsigned char* in, size_t inleft,
                                                            unsigned char* out, size_t outleft, bool nul_plain) {
    return big5_encode_detail::utf8_by_chunks<blocks>(bmp, in, inleft, out, outleft, nul_plain);
}
#endif
