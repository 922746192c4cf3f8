// The entry points that do not depend on the encodings; _icv_open, which
// names the pair, lives in the pair source.
#include "generic_iconv/iconv_common_impl.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "generic_iconv/generic_iconv.h"

namespace {
// _icv_iconvctl treats both bits as one switch: a set changes them together, while a get answers 1
// when either is set.
constexpr uint32_t DROP_BITS = DROP_ILLEGAL | DROP_NON_ID;
constexpr int STR_FLAGS = STR_SKIP_NUL | STR_REPLACE_ILLEGAL;
void* const OPEN_FAILED = ICV_OPEN_FAILED;
}  // namespace

// calloc zeroes the state, so fields not assigned here start at zero. The descriptors and the
// table are kept as pointers, not copied, so they must outlive the state; the caller owns the
// result and releases it with _icv_close.
void* generic_iconv_open_pair(const encoding_desc* from, const encoding_desc* to, generic_iconv_loop_fn loop,
                              const compose_entry* compose, size_t compose_len) {
    auto* st = static_cast<generic_iconv_state*>(std::calloc(1, sizeof(generic_iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return OPEN_FAILED;
    }
    st->from_enc = from;
    st->to_enc = to;
    st->compiled_loop = loop;
    st->compose_tab = compose;
    st->compose_tab_len = compose_len;
    if (_generic_iconv_open(st) == 0) {
        // A return of 0 means failure. _icv_close then runs on a half-opened state, which
        // _generic_iconv_close must therefore accept, and errno is held across it so the caller
        // sees why the open failed.
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return OPEN_FAILED;
    }
    return st;
}

extern "C" void* _icv_open_attr(int behavior, void* /*reserved*/) {
    void* cd = _icv_open(nullptr);
    if (cd != OPEN_FAILED) static_cast<generic_iconv_state*>(cd)->behavior = static_cast<uint32_t>(behavior);
    return cd;
}

extern "C" size_t _icv_iconv(void* cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    return _generic_iconv(static_cast<generic_iconv_state*>(cd), inbuf, inbytesleft, outbuf, outbytesleft);
}

extern "C" void _icv_close(void* cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    auto* st = static_cast<generic_iconv_state*>(cd);
    _generic_iconv_close(st);
    std::free(st);
}

extern "C" size_t _icv_iconvstr(char* inarray, size_t* inlen, char* outarray, size_t* outlen, int flags) {
    void* cd = _icv_open_attr(flags & STR_FLAGS, nullptr);
    if (cd == OPEN_FAILED) return static_cast<size_t>(-1);
    auto* st = static_cast<generic_iconv_state*>(cd);
    st->via_iconvstr = 1;

    char* in = inarray;
    char* out = outarray;
    size_t result = _icv_iconv(cd, &in, inlen, &out, outlen);
    // Taken before the second call, which works on the same state. Only 0, EILSEQ and EINVAL lead
    // to that call with null input; after another code it is skipped and the first result stands.
    const int code = st->_errno;
    if (code == 0) {
        if (_icv_iconv(cd, nullptr, inlen, &out, outlen) == static_cast<size_t>(-1)) result = static_cast<size_t>(-1);
    } else if (code == EILSEQ || code == EINVAL) {
        // The result of this call is ignored: the first error is the one to report, so errno is
        // put back to it.
        _icv_iconv(cd, nullptr, inlen, &out, outlen);
        errno = code;
    }
    const int saved_errno = errno;
    _icv_close(cd);
    errno = saved_errno;
    return result;
}

extern "C" int _icv_iconvctl(void* cd, int request, void* arg) {
    // A host that passes nothing gets a refusal, not an abort.
    if (cd == nullptr || arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    auto* st = static_cast<generic_iconv_state*>(cd);
    int* value = static_cast<int*>(arg);
    switch (static_cast<uint32_t>(request)) {
        case REQ_GET_BEHAVIOR: *value = static_cast<int>(st->behavior); return 0;
        case REQ_GET_DROP: *value = (st->behavior & DROP_BITS) != 0; return 0;
        case REQ_GET_TRANSLIT: *value = (st->behavior & TRANSLIT_NON_ID) != 0; return 0;
        // Replaces the whole word, drop and transliteration bits included.
        case REQ_SET_BEHAVIOR: st->behavior = static_cast<uint32_t>(*value); return 0;
        // With just DROP_NON_ID set, a get gives 1, and setting 1 adds DROP_ILLEGAL as well;
        // setting 0 clears both and leaves the other bits alone.
        case REQ_SET_DROP: st->behavior = *value != 0 ? st->behavior | DROP_BITS : st->behavior & ~DROP_BITS; return 0;
        case REQ_SET_TRANSLIT:
            st->behavior = *value != 0 ? st->behavior | TRANSLIT_NON_ID : st->behavior & ~TRANSLIT_NON_ID;
            return 0;
        case REQ_GET_AUX_FLAG: *value = st->aux_flag; return 0;
        default: errno = ENOTSUP; return -1;
    }
}
