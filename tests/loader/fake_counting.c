/* A complete module that counts its open handles, so tests can see that
   conversions are closed, and fails to open on request. */
#include <errno.h>
#include <stdlib.h>

/* Keeps one count of open handles for the whole module: each successful open allocates an int that
   holds the behaviour word and raises the count, and closing a non-null handle frees that int and
   lowers it. */
#define FAIL_OPEN 0x40000000

static int live_handles;

int fake_live_handles(void) { return live_handles; }

void* _icv_open_attr(int behavior, void* reserved) {
    (void)reserved;
    if (behavior & FAIL_OPEN) {
        errno = ENOMEM;
        return (void*)-1;
    }
    int* state = malloc(sizeof *state);
    if (state == NULL) {
        errno = ENOMEM;
        return (void*)-1;
    }
    *state = behavior;
    ++live_handles;
    return state;
}

void* _icv_open(const char* unused) {
    (void)unused;
    return _icv_open_attr(0, NULL);
}

/* Copies input to output, byte for byte. */
size_t _icv_iconv(void* cd, char** in, size_t* inleft, char** out, size_t* outleft) {
    if (cd == NULL) {
        errno = EBADF;
        return (size_t)-1;
    }
    if (in == NULL || *in == NULL) return 0;
    while (*inleft > 0) {
        if (*outleft == 0) {
            errno = E2BIG;
            return (size_t)-1;
        }
        *(*out)++ = *(*in)++;
        --*inleft;
        --*outleft;
    }
    return 0;
}

size_t _icv_iconvstr(char* in, size_t* inlen, char* out, size_t* outlen, int flags) {
    (void)flags;
    /* The counter's address serves only as a non-null handle: _icv_iconv compares cd with NULL and
       never reads through it. No handle is opened here, so the count stays as it was. */
    return _icv_iconv(&live_handles, &in, inlen, &out, outlen);
}

int _icv_iconvctl(void* cd, int request, void* arg) {
    if (request == 1) {
        *(int*)arg = *(int*)cd;
        return 0;
    }
    errno = ENOTSUP;
    return -1;
}

void _icv_close(void* cd) {
    if (cd == NULL) {
        errno = EBADF;
        return;
    }
    free(cd);
    --live_handles;
}
