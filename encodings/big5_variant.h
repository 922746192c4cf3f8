// What the per-variant sources share: they are compiled once for each
// variant of encodings/big5_variants.h, with ICV_VARIANT set to its id and
// the names of its generated files (ICV_VARIANT_FORWARD, ICV_VARIANT_SECOND
// where it has two-value codes, ICV_VARIANT_REVERSE), by cmake/icv_variants.cmake.
#pragma once

#include "encodings/big5_family.h"

#ifndef ICV_VARIANT
#error "ICV_VARIANT names the variant this source is compiled for"
#endif

#define ICV_CAT2(a, b) a##b
#define ICV_CAT(a, b) ICV_CAT2(a, b)
// The variant's name for a thing: ICV_V(_desc) is big5p_desc for Big5+.
#define ICV_V(suffix) ICV_CAT(ICV_VARIANT, suffix)
#define ICV_PV(prefix, suffix) ICV_CAT(prefix, ICV_V(suffix))

using this_variant = ICV_V(_variant);

// The second values of a variant's two-value codes, exported beside its
// tables where it has any.
extern "C" {
ICV_EXPORT extern const code_pair ICV_V(_unicode_second_tab)[];
}

// Every entry a variant's tables may hold: a code of the grid, and a
// Unicode scalar value from 0x80 up that is not an index's escape.
constexpr bool big5_table_value(uint32_t v) {
    return v >= MSB && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF) && v != BIG5_INDEX_ESCAPE;
}
// Sorted by key, each key once: what the table search needs.
template <size_t N>
constexpr bool big5_keys_ascending(const code_pair (&tab)[N]) {
    for (size_t i = 1; i < N; ++i) {
        if (tab[i - 1].key >= tab[i].key) return false;
    }
    return true;
}
