// AVX2: the way of kernels/generic/big5_encode_vectors.h.
#if defined(__x86_64__)
#include "kernels/generic/big5_encode_vectors.h"

ICV_BIG5_ENCODE_VECTORS(from_utf8, avx2)
#endif
