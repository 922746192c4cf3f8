// The reference every other instruction set's tally is tested against: one
// character at a time, by the codec's own reader.
#include "kernels/generic/big5_tally_blocks.h"

void big5_tally_scalar(const unsigned char* in, size_t n, big5_tally* t) { big5_tally_steps(in, n, 0, t); }
