// AVX-512: the lookup and the writing of thirty-two values, which both
// encode kernels of this set end in.
#pragma once
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <bit>

#include "kernels/generic/big5_encode_steps.h"

namespace {

// The zero-masking forms with every lane set stand for the plain ones, whose
// undefined source GCC 12 takes for an uninitialized value.

// Odd 16-bit lanes of two vectors: the high halves of 32-bit gathers.
constexpr auto odd_lanes() {
    std::array<short, 32> t{};
    for (unsigned k = 0; k < 32; ++k) t[k] = static_cast<short>(2 * k + 1);
    return t;
}
alignas(64) constexpr std::array<short, 32> ODD = odd_lanes();

// Thirty-two values, the first `count` of them the characters, none of them
// NUL where NUL is not plain: written to out (64 bytes stored), and the
// bytes they take; -1 when one of them is not plain.
ICV_TARGET(avx512) long put_values(const uint16_t* bmp, __m512i v, unsigned count, unsigned char* out) {
    const __mmask32 valid = _bzhi_u32(~0u, count);
    const __mmask32 codes = _mm512_mask_cmpge_epu16_mask(valid, v, _mm512_set1_epi16(0x80));
    __m512i lanes = v;
    if (codes != 0) {
        // A 32-bit load ending at each entry, so that none reads past the
        // index's end; the lanes that are not looked up stay zero.
        const int* before = reinterpret_cast<const int*>(bmp - 1);
        const __m512i zero = _mm512_setzero_si512();
        const __m512i low = _mm512_mask_i32gather_epi32(
            zero, static_cast<__mmask16>(codes),
            _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xFF, v, 0)), before, 2);
        const __m512i high = _mm512_mask_i32gather_epi32(
            zero, static_cast<__mmask16>(codes >> 16),
            _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xFF, v, 1)), before, 2);
        const __m512i entries = _mm512_permutex2var_epi16(low, _mm512_load_si512(ODD.data()), high);
        if (_mm512_mask_cmplt_epu16_mask(codes, entries, _mm512_set1_epi16(static_cast<short>(0x8000))) != 0) return -1;
        // The code's lead first.
        lanes = _mm512_mask_shldi_epi16(v, codes, entries, entries, 8);
    }
    const uint64_t keep = _pdep_u64(valid, 0x5555555555555555) | _pdep_u64(codes, 0xAAAAAAAAAAAAAAAA);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, lanes));
    return static_cast<long>(std::popcount(keep));
}

}  // namespace
#endif
