// The one-entry reverse table of the modules that only read Big5+: every
// value from 0x80 up has no code there. The modules that write Big5+ link
// unicode_big5p_tab.cpp instead.
#include "encodings/BIG5+.h"

extern "C" ICV_EXPORT const code_pair unicode_big5p_tab[] = {{0, 0}};

constinit const big5p_reverse_map big5p_reverse = {unicode_big5p_tab, 1, nullptr};
