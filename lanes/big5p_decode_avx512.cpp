// AVX-512 (BW, VBMI, VBMI2): a block of 64 bytes is classified in mask
// registers, its index words are built with one byte permutation per half
// and packed into character order with a compress instruction.
#include "lanes/big5p_decode.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <bit>

#include "lanes/big5p_decode_impl.h"

#define BIG5P_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2")))

namespace {

// Byte permutations that make 32 words of one half of a block: word j holds
// byte j as its high byte and byte j + 1 as its low one. Word 63 takes
// byte 0 for the byte after the block; it is used only for an ASCII byte
// 63, whose index does not depend on it.
constexpr std::array<unsigned char, 64> pair_bytes(unsigned first) {
    std::array<unsigned char, 64> p{};
    for (unsigned j = 0; j < 32; ++j) {
        p[2 * j] = static_cast<unsigned char>((first + j + 1) % 64);
        p[2 * j + 1] = static_cast<unsigned char>(first + j);
    }
    return p;
}
alignas(64) constexpr std::array<unsigned char, 64> low_half_pairs = pair_bytes(0);
alignas(64) constexpr std::array<unsigned char, 64> high_half_pairs = pair_bytes(32);

BIG5P_AVX512 inline big5p_block_masks masks_of(__m512i v) {
    return {_mm512_movepi8_mask(v), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0x80))),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xFF))),
            _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x40)), _mm512_testn_epi8_mask(v, v)};
}

// TEMP experiment: ASCII words index column 0 of their row
BIG5P_AVX512 inline __m512i ascii_row(__m512i w) {
    return _mm512_ternarylogic_epi32(w, _mm512_srai_epi16(w, 15), _mm512_set1_epi16(static_cast<short>(0xFF00)), 0xE0);
}

}  // namespace

BIG5P_AVX512 big5p_decoded big5p_decode_avx512(const unsigned char* in, size_t inleft, unsigned char* dst,
                                               size_t max_chars, bool nul_plain) {
    alignas(64) uint16_t index[BIG5P_INDEX_ROOM];
    const __m512i low_pairs = _mm512_load_si512(low_half_pairs.data());
    const __m512i high_pairs = _mm512_load_si512(high_half_pairs.data());
    size_t i = 0;
    size_t k = 0;  // units written
    size_t m = 0;  // index words waiting for their lookups, for the units after k
    while (inleft - i >= 64 && max_chars - k - m >= 64) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const big5p_block_masks bm = masks_of(v);
        if ((bm.high | (nul_plain ? 0 : bm.zero)) == 0) {
            // All ASCII: zero-extended, past the table.
            big5p_lookup_units(index, m, dst, k);
            _mm512_storeu_si512(dst + 2 * k, _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0)));
            _mm512_storeu_si512(dst + 2 * k + 64, _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xFF, v, 1)));
            k += 64;
            i += 64;
            continue;
        }
        const big5p_block_plan plan = big5p_plan_block(bm, nul_plain);
        if (!plan.plain) break;
        const auto starts_low = static_cast<__mmask32>(plan.starts);
        const auto starts_high = static_cast<__mmask32>(plan.starts >> 32);
        _mm512_storeu_si512(index + m, _mm512_maskz_compress_epi16(starts_low, ascii_row(_mm512_maskz_permutexvar_epi8(~__mmask64{0}, low_pairs, v))));
        m += static_cast<size_t>(std::popcount(starts_low));
        _mm512_storeu_si512(index + m,
                            _mm512_maskz_compress_epi16(starts_high, ascii_row(_mm512_maskz_permutexvar_epi8(~__mmask64{0}, high_pairs, v))));
        m += static_cast<size_t>(std::popcount(starts_high));
        i += plan.len;
        if (m > BIG5P_CHUNK_WORDS - 64) {
            big5p_lookup_units(index, m, dst, k);
        }
    }
    return big5p_finish(index, m, in, inleft, i, dst, k, max_chars, nul_plain);
}
#endif
