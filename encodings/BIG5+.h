// Big5+: the variant of the family whose every code is a character. Its
// table holds the whole grid, 126 lead bytes by 191 trail bytes, in order;
// a code without a character there maps to U+FFFD and converts as such.
#pragma once

#include "encodings/big5_family.h"

inline constexpr size_t BIG5P_UNICODE_TAB_LEN = BIG5_LEADS * BIG5_TRAILS;
// The value of a grid code without a character.
inline constexpr uint16_t BIG5P_NO_CHAR = 0xFFFD;

extern "C" {
ICV_EXPORT extern const code_pair big5p_unicode_tab[BIG5P_UNICODE_TAB_LEN];
}

using big5p_source = big5_source<big5p_variant>;
using big5p_target = big5_target<big5p_variant>;
