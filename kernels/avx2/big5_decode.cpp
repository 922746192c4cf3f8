// AVX2: a block of 64 bytes is classified from the byte masks of two
// 32-byte vectors; its index words are packed into character order eight
// positions at a time with a byte shuffle taken from a small table.
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <bit>

#include "kernels/avx2/big5_masks.h"
#include "kernels/generic/big5_blocks.h"

namespace {

// For each set of character starts among eight positions of a 16-byte
// window, the shuffle that packs their index words (byte j + 1 low, byte j
// high) to the front.
constexpr std::array<std::array<unsigned char, 16>, 256> pack_shuffles() {
    std::array<std::array<unsigned char, 16>, 256> t{};
    for (unsigned starts = 0; starts < 256; ++starts) {
        t[starts].fill(0x80);
        unsigned n = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((starts >> j) & 1) {
                t[starts][2 * n] = static_cast<unsigned char>(j + 1);
                t[starts][2 * n + 1] = static_cast<unsigned char>(j);
                ++n;
            }
        }
    }
    return t;
}
alignas(16) constexpr auto pack_shuffle = pack_shuffles();

// The index words of the character starts among the first eight bytes of
// window, stored at words + m.
ICV_TARGET(avx2) inline void pack(__m128i window, uint64_t starts, unsigned group, uint16_t* words, size_t& m) {
    const unsigned s = static_cast<unsigned>(starts >> (8 * group)) & 0xFF;
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(pack_shuffle[s].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + m), _mm_shuffle_epi8(window, shuffle));
    m += static_cast<size_t>(std::popcount(s));
}

// The kernel, with the check for the escape or without.
template <bool escapes>
ICV_TARGET(avx2)
big5_decoded decode(const uint16_t* index, const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                    bool nul_plain, bool leave_ascii) {
    alignas(32) uint16_t words[BIG5_WORDS_ROOM];
    size_t i = 0;
    size_t k = 0;            // units written
    size_t m = 0;            // index words waiting for their lookups, for the units after k
    size_t chunk_start = 0;  // where the characters of those words start
    uint64_t carry = 0;
    big5_lookup_schedule<escapes> schedule;
    if (big5_decoded d; big5_lead_in<escapes>(index, in, inleft, dst, max_chars, nul_plain, i, k, d)) return d;
    while (inleft - i > 64 && max_chars - k - m >= 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        const big5_block_masks bm = masks_of(a, b);
        if ((bm.high | carry | (nul_plain ? 0 : bm.zero)) == 0) {
            // All ASCII: zero-extended, past the index, or left to the caller.
            if (!big5_lookup_chunk(index, words, m, dst, k, chunk_start, i, carry, big5_lookup_units<escapes>{})) break;
            if (leave_ascii) return {i, k};
            unsigned char* o = dst + 2 * k;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32),
                                _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 96),
                                _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
            k += 64;
            i += 64;
            continue;
        }
        const unsigned char after = in[i + 64];
        const big5_block_plan plan = big5_plan_block(bm, after, carry, nul_plain);
        if (!plan.plain) break;
        if (m == 0) chunk_start = i + carry;
        const __m128i q0 = _mm256_castsi256_si128(a);
        const __m128i q1 = _mm256_extracti128_si256(a, 1);
        const __m128i q2 = _mm256_castsi256_si128(b);
        const __m128i q3 = _mm256_extracti128_si256(b, 1);
        // The last window ends with the byte after the block.
        pack(q0, plan.starts, 0, words, m);
        pack(_mm_alignr_epi8(q1, q0, 8), plan.starts, 1, words, m);
        pack(q1, plan.starts, 2, words, m);
        pack(_mm_alignr_epi8(q2, q1, 8), plan.starts, 3, words, m);
        pack(q2, plan.starts, 4, words, m);
        pack(_mm_alignr_epi8(q3, q2, 8), plan.starts, 5, words, m);
        pack(q3, plan.starts, 6, words, m);
        pack(_mm_insert_epi8(_mm_srli_si128(q3, 8), after, 8), plan.starts, 7, words, m);
        i += 64;
        carry = plan.carry;
        if (schedule.due(m)) {
            if (!big5_lookup_chunk(index, words, m, dst, k, chunk_start, i, carry, big5_lookup_units<escapes>{})) break;
            schedule.looked_up();
        }
    }
    return big5_finish(index, words, m, chunk_start, in, inleft, i, carry, dst, k, max_chars, nul_plain,
                       big5_lookup_units<escapes>{});
}

}  // namespace

ICV_TARGET(avx2)
big5_decoded big5_decode_avx2(const uint16_t* index, const unsigned char* in, size_t inleft, unsigned char* dst,
                              size_t max_chars, bool nul_plain, bool leave_ascii) {
    return big5_index_escapes(index) ? decode<true>(index, in, inleft, dst, max_chars, nul_plain, leave_ascii)
                                     : decode<false>(index, in, inleft, dst, max_chars, nul_plain, leave_ascii);
}
#endif
