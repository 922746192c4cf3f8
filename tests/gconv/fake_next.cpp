// A gconv step in a shared object of its own, for the bridge's step tests:
// it takes all its input and keeps it, and notes a flush.
#include <gconv.h>

#include <cstddef>
#include <string>

extern "C" {
__attribute__((visibility("default"))) std::string fake_taken;

__attribute__((visibility("default"))) int gconv(__gconv_step*, __gconv_step_data*, const unsigned char** inptrp,
                                                 const unsigned char* inend, unsigned char**, std::size_t*,
                                                 int do_flush, int) {
    if (do_flush) {
        fake_taken += "flush";
        return __GCONV_EMPTY_INPUT;
    }
    fake_taken.append(reinterpret_cast<const char*>(*inptrp), static_cast<std::size_t>(inend - *inptrp));
    *inptrp = inend;
    return __GCONV_EMPTY_INPUT;
}
}
