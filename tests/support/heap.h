// Live heap bytes as the allocator in use counts them: a leak shows as a
// growth over many cycles.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
inline size_t live_heap_bytes() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
inline size_t live_heap_bytes() { return mallinfo2().uordblks; }
#endif
