// AVX-512 (BW, VBMI, VBMI2): a block of 64 bytes is classified in mask
// registers; its index words are built with one byte permutation per half
// and packed into character order with a compress instruction. A block
// with few double-byte characters writes its ASCII units at once and
// leaves only its double-byte ones to an index without escapes.
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <bit>

#include "kernels/generic/big5_blocks.h"

namespace {

// A block with at most this many double-byte characters is patched.
constexpr int PATCH_LEADS_MAX = 8;

// Byte permutations that make 32 words of one half of a block: word j holds
// byte j as its high byte and byte j + 1 as its low one; byte 64, the byte
// after the block, comes from a second vector.
constexpr std::array<unsigned char, 64> pair_bytes(unsigned first) {
    std::array<unsigned char, 64> p{};
    for (unsigned j = 0; j < 32; ++j) {
        p[2 * j] = static_cast<unsigned char>(first + j + 1);
        p[2 * j + 1] = static_cast<unsigned char>(first + j);
    }
    return p;
}
constexpr std::array<unsigned char, 64> byte_ordinals() {
    std::array<unsigned char, 64> p{};
    for (unsigned j = 0; j < 64; ++j) p[j] = static_cast<unsigned char>(j);
    return p;
}
alignas(64) constexpr std::array<unsigned char, 64> low_half_pairs = pair_bytes(0);
alignas(64) constexpr std::array<unsigned char, 64> high_half_pairs = pair_bytes(32);
alignas(64) constexpr std::array<unsigned char, 64> ordinals = byte_ordinals();

constexpr __mmask64 ALL = ~__mmask64{0};

// The masked forms throughout: GCC 12's unmasked ones start from an
// undefined vector and warn.
ICV_TARGET(avx512) inline __m512i widen(__m512i bytes, int half) {
    return _mm512_cvtepu8_epi16(half == 0 ? _mm512_maskz_extracti64x4_epi64(0xFF, bytes, 0)
                                          : _mm512_maskz_extracti64x4_epi64(0xFF, bytes, 1));
}

ICV_TARGET(avx512) inline big5_block_masks masks_of(__m512i v) {
    return {_mm512_movepi8_mask(v), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0x80))),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xFF))),
            _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x40)), _mm512_testn_epi8_mask(v, v)};
}

// The index words of the positions in `at`, stored at words + m in order.
ICV_TARGET(avx512) inline void pack_words(__m512i v, unsigned char after, uint64_t at, uint16_t* words, size_t& m) {
    const auto low = static_cast<__mmask32>(at);
    const auto high = static_cast<__mmask32>(at >> 32);
    const __m512i low_words = _mm512_maskz_permutexvar_epi8(ALL, _mm512_load_si512(low_half_pairs.data()), v);
    const __m512i high_words = _mm512_maskz_permutex2var_epi8(ALL, v, _mm512_load_si512(high_half_pairs.data()),
                                                              _mm512_set1_epi8(static_cast<char>(after)));
    _mm512_storeu_si512(words + m, _mm512_maskz_compress_epi16(low, low_words));
    m += static_cast<size_t>(std::popcount(low));
    _mm512_storeu_si512(words + m, _mm512_maskz_compress_epi16(high, high_words));
    m += static_cast<size_t>(std::popcount(high));
}

// Patches: units already written whose value the index still has to give,
// at unit base + place[j]. Only an index without escapes is patched.
inline void apply_patches(const uint16_t* index, const uint16_t* words, const uint16_t* place, size_t& n,
                          unsigned char* base) {
#pragma GCC unroll 4
    for (size_t j = 0; j < n; ++j) big5_put_unit(base + 2 * place[j], index[words[j]]);
    n = 0;
}

// The kernel, with the checks for the escape or without.
template <bool escapes>
ICV_TARGET(avx512)
big5_decoded decode(const uint16_t* index, const unsigned char* in, size_t inleft, unsigned char* dst, size_t max_chars,
                    bool nul_plain, bool leave_ascii) {
    // Waiting for the index: either m index words for the units from k on
    // (their characters from in + chunk_start on), or n patches of units
    // written since unit k0.
    alignas(64) uint16_t words[BIG5_WORDS_ROOM];
    alignas(64) uint16_t patch_words[BIG5_WORDS_ROOM];
    alignas(64) uint16_t patch_place[BIG5_WORDS_ROOM];
    size_t i = 0;
    size_t k = 0;
    size_t m = 0;
    size_t chunk_start = 0;
    size_t k0 = 0;
    size_t n = 0;
    uint64_t carry = 0;
    big5_lookup_schedule<escapes> schedule;
    if (big5_decoded d; big5_lead_in<escapes>(index, in, inleft, dst, max_chars, nul_plain, i, k, d)) return d;
    while (inleft - i > 64 && max_chars - k - m >= 64) {
        big5_prefetch_input(in + i);
        const __m512i v = _mm512_loadu_si512(in + i);
        const big5_block_masks bm = masks_of(v);
        if ((bm.high | carry | (nul_plain ? 0 : bm.zero)) == 0) {
            // All ASCII: zero-extended, past the index, or left to the caller.
            if (!big5_lookup_chunk(index, words, m, dst, k, chunk_start, i, carry, big5_lookup_units<escapes>{})) break;
            if (leave_ascii) {
                apply_patches(index, patch_words, patch_place, n, dst + 2 * k0);
                return {i, k};
            }
            _mm512_storeu_si512(dst + 2 * k, widen(v, 0));
            _mm512_storeu_si512(dst + 2 * k + 64, widen(v, 1));
            k += 64;
            i += 64;
            if (k - k0 > BIG5_CHUNK_WORDS - 64) apply_patches(index, patch_words, patch_place, n, dst + 2 * k0);
            continue;
        }
        const unsigned char after = in[i + 64];
        const big5_block_plan plan = big5_plan_block(bm, after, carry, nul_plain);
        if (!plan.plain) break;
        const uint64_t leads = plan.starts & bm.high;
        // An index that may hold escapes takes every block through the
        // lookups, which check for them: a patch block writes its units
        // before the index gives its double-byte ones, so it would have to
        // ask the index first, and that gather cost more than patching
        // saved (the BIG5 decode about 10% faster without it, on text that
        // holds no escape).
        if (escapes || std::popcount(leads) > PATCH_LEADS_MAX) {
            // Every character through the index.
            apply_patches(index, patch_words, patch_place, n, dst + 2 * k0);
            if (m == 0) chunk_start = i + carry;
            pack_words(v, after, plan.starts, words, m);
            i += 64;
            carry = plan.carry;
            if (schedule.due(m)) {
                if (!big5_lookup_chunk(index, words, m, dst, k, chunk_start, i, carry, big5_lookup_units<escapes>{}))
                    break;
                schedule.looked_up();
            }
            continue;
        }
        // The first byte of every character as its unit, then a patch for
        // each double-byte one: its place among the block's characters and
        // its index word.
        if (!big5_lookup_chunk(index, words, m, dst, k, chunk_start, i, carry, big5_lookup_units<escapes>{})) break;
        size_t added = n;
        pack_words(v, after, leads, patch_words, added);
        if (n == 0) k0 = k;
        const auto chars = static_cast<unsigned>(std::popcount(plan.starts));
        const __m512i firsts = _mm512_maskz_compress_epi8(plan.starts, v);
        const __mmask64 written = chars == 64 ? ALL : (__mmask64{1} << chars) - 1;
        _mm512_mask_storeu_epi16(dst + 2 * k, static_cast<__mmask32>(written), widen(firsts, 0));
        _mm512_mask_storeu_epi16(dst + 2 * k + 64, static_cast<__mmask32>(written >> 32), widen(firsts, 1));
        const __m512i places =
            _mm512_maskz_compress_epi8(_pext_u64(leads, plan.starts), _mm512_load_si512(ordinals.data()));
        _mm512_storeu_si512(patch_place + n,
                            _mm512_add_epi16(widen(places, 0), _mm512_set1_epi16(static_cast<short>(k - k0))));
        n = added;
        i += 64;
        carry = plan.carry;
        k += chars;
        if (k - k0 > BIG5_CHUNK_WORDS - 64) apply_patches(index, patch_words, patch_place, n, dst + 2 * k0);
    }
    apply_patches(index, patch_words, patch_place, n, dst + 2 * k0);
    return big5_finish(index, words, m, chunk_start, in, inleft, i, carry, dst, k, max_chars, nul_plain,
                       big5_lookup_units<escapes>{});
}

}  // namespace

ICV_TARGET(avx512)
big5_decoded big5_decode_avx512(const uint16_t* index, const unsigned char* in, size_t inleft, unsigned char* dst,
                                size_t max_chars, bool nul_plain, bool leave_ascii) {
    return big5_index_escapes(index) ? decode<true>(index, in, inleft, dst, max_chars, nul_plain, leave_ascii)
                                     : decode<false>(index, in, inleft, dst, max_chars, nul_plain, leave_ascii);
}
#endif
