/* A stand-in for BIG5+%UCS-2LE for the bridge's step tests. It converts
   ASCII to UCS-2LE and, as a module may, keeps back the character before a
   lead byte that ends the input: that character comes out when the module
   is flushed, or before the next call's text. */
#include <errno.h>
#include <stdlib.h>

struct state {
    int held;
    char c;
};

static int put(char c, char** out, size_t* outleft) {
    if (*outleft < 2) return 0;
    (*out)[0] = c;
    (*out)[1] = 0;
    *out += 2;
    *outleft -= 2;
    return 1;
}

void* _icv_open(const char* unused) {
    (void)unused;
    return calloc(1, sizeof(struct state));
}

void* _icv_open_attr(int behavior, void* reserved) {
    (void)behavior;
    (void)reserved;
    return _icv_open(NULL);
}

int _icv_iconvctl(void* cd, int request, void* arg) {
    (void)cd;
    (void)request;
    (void)arg;
    return 0;
}

size_t _icv_iconvstr(char* in, size_t* inlen, char* out, size_t* outlen, int flags) {
    (void)in;
    (void)inlen;
    (void)out;
    (void)outlen;
    (void)flags;
    errno = ENOTSUP;
    return (size_t)-1;
}

void _icv_close(void* cd) { free(cd); }

size_t _icv_iconv(void* cd, char** in, size_t* inleft, char** out, size_t* outleft) {
    struct state* st = cd;
    if (st->held && out != NULL && *out != NULL) {
        if (!put(st->c, out, outleft)) {
            errno = E2BIG;
            return (size_t)-1;
        }
        st->held = 0;
    }
    if (in == NULL || *in == NULL) return 0;
    while (*inleft != 0) {
        const unsigned char b = (unsigned char)**in;
        if (b >= 0x80) {
            errno = *inleft == 1 ? EINVAL : EILSEQ;
            return (size_t)-1;
        }
        if (*inleft == 2 && (unsigned char)(*in)[1] >= 0x80) {
            st->held = 1;
            st->c = (char)b;
        } else if (!put((char)b, out, outleft)) {
            errno = E2BIG;
            return (size_t)-1;
        }
        ++*in;
        --*inleft;
    }
    return 0;
}
