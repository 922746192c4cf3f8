// The one-entry way back of the modules that only read a variant: every
// value from 0x80 up has no code there. The modules that write it link
// big5_variant_reverse.cpp instead.
#include "encodings/big5_variant.h"

extern "C" ICV_EXPORT const code_pair ICV_PV(unicode_, _tab)[] = {{0, 0}};

constinit const big5_reverse_map ICV_V(_reverse) = {ICV_PV(unicode_, _tab), 1, nullptr, nullptr, 0};
