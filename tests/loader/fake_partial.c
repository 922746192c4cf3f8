/* A module that lacks _icv_iconvstr and _icv_iconvctl: the loader must
   refuse it rather than call through a missing entry point. */
#include <stddef.h>

void* _icv_open(const char* unused) {
    (void)unused;
    return NULL;
}
void* _icv_open_attr(int behavior, void* reserved) {
    (void)behavior;
    (void)reserved;
    return NULL;
}
size_t _icv_iconv(void* cd, char** in, size_t* inleft, char** out, size_t* outleft) {
    (void)cd;
    (void)in;
    (void)inleft;
    (void)out;
    (void)outleft;
    return 0;
}
void _icv_close(void* cd) { (void)cd; }
