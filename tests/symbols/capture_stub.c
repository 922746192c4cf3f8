/* Loaded globally before the module: defines names the module also defines,
 * with contents of its own. A module whose calls between its own names
 * went through the dynamic symbol table would reach these instead. */
#include <stddef.h>
#include <stdint.h>

int stub_open_calls;

__attribute__((visibility("default"))) void* _icv_open(const char* unused) {
    (void)unused;
    ++stub_open_calls;
    return (void*)-1;
}

/* A table of the right size whose entries match no code. */
__attribute__((visibility("default"))) const struct { uint32_t key, value; } big5p_unicode_tab[126 * 191];
