#include "generic_iconv/generic_iconv.h"

#include <dlfcn.h>
#include <limits.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generic_iconv/generic_iconv_loop.h"

#ifndef GENERIC_ICONV_TRANSLIT_PATH
#define GENERIC_ICONV_TRANSLIT_PATH "cjkv_translit.so.1"
#endif

using generic_iconv_detail::conversion;
using generic_iconv_detail::desc_source;
using generic_iconv_detail::desc_target;

void generic_iconv_precondition_failed(const char* expr, const char* file, unsigned line, const char* func) {
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, func, expr);
    std::fflush(stderr);
    std::abort();
}

namespace {

// A relative library path names a file beside the module itself, wherever
// the module was built or installed, and never one that the loader's search
// path (an environment variable) would pick; null when there is none.
const char* beside_module(const char* path, char (&buf)[PATH_MAX]) {
    if (path[0] == '/') return path;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&_generic_iconv_open), &info) == 0 || info.dli_fname == nullptr) return nullptr;
    const char* slash = std::strrchr(info.dli_fname, '/');
    if (slash == nullptr) return nullptr;
    const size_t dir = static_cast<size_t>(slash - info.dli_fname) + 1;
    const size_t len = std::strlen(path);
    if (dir + len + 1 > sizeof buf) return nullptr;
    std::memcpy(buf, info.dli_fname, dir);
    std::memcpy(buf + dir, path, len + 1);
    return buf;
}

}  // namespace

int generic_iconv_open_with_translit(generic_iconv_state* st, const char* translit_path) {
    const char* const fn = "_generic_iconv_open";
    GI_REQUIRE_IN(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL, fn);
    GI_REQUIRE_IN(!st->from_wchar || !st->to_wchar, fn);
    GI_REQUIRE_IN(st->from_wchar ? (NULL != st->from_enc->read_wchar) : 1, fn);
    GI_REQUIRE_IN(st->to_wchar ? (NULL != st->to_enc->output_wchar) : 1, fn);

    int ok = 1;
    if (st->from_enc->init_udata != nullptr) ok = st->from_enc->init_udata(&st->from_enc_udata) > 0;
    if (st->to_enc->init_udata != nullptr && ok) ok = st->to_enc->init_udata(&st->to_enc_udata) > 0;

    // The library is optional: without it, or without its symbol, the
    // conversion simply has no transliteration. Loaded even when an udata
    // failed, so that close has one path.
    const int saved_errno = errno;
    char buf[PATH_MAX];
    const char* file = beside_module(translit_path, buf);
    st->translit_lib = file != nullptr ? dlopen(file, RTLD_LAZY) : nullptr;
    if (st->translit_lib != nullptr) {
        st->translit_fn = reinterpret_cast<translit_fn_t>(dlsym(st->translit_lib, "transliterate"));
    }
    errno = saved_errno;
    return ok;
}

extern "C" int _generic_iconv_open(generic_iconv_state* st) {
    return generic_iconv_open_with_translit(st, GENERIC_ICONV_TRANSLIT_PATH);
}

extern "C" void _generic_iconv_close(generic_iconv_state* st) {
    if (st->from_enc_udata != nullptr) {
        std::free(st->from_enc_udata);
        st->from_enc_udata = nullptr;
    }
    if (st->to_enc_udata != nullptr) {
        std::free(st->to_enc_udata);
        st->to_enc_udata = nullptr;
    }
    if (st->translit_lib != nullptr) dlclose(st->translit_lib);
}

size_t generic_iconv_reset(generic_iconv_state* st, char** outbuf, size_t* outbytesleft) {
    // Cleared first: the target's writes below must not see an old error.
    st->_errno = 0;
    if (outbuf != nullptr && *outbuf != nullptr && (st->pending_len != 0 || st->compose_len != 0)) {
        // The character held for a compose sequence first, then the incs
        // held of a hex group: all of them or, with the output put back,
        // none, so that a reset with more room writes each once.
        conversion<desc_source, desc_target> c(st);
        auto* out = reinterpret_cast<unsigned char*>(*outbuf);
        size_t left = *outbytesleft;
        const size_t composed = st->compose_len;
        int err = 0;
        if (!c.flush_composed(out, left, err) || !c.write_held(out, left, err)) {
            st->compose_len = composed;
            st->_errno = err;
            errno = err;
            return static_cast<size_t>(-1);
        }
        *outbuf = reinterpret_cast<char*>(out);
        *outbytesleft = left;
    }
    if (st->from_enc->init_udata != nullptr) st->from_enc->init_udata(&st->from_enc_udata);
    if (st->to_enc->init_udata != nullptr) st->to_enc->init_udata(&st->to_enc_udata);
    return 0;
}

extern "C" size_t _generic_iconv(generic_iconv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                                 size_t* outbytesleft) {
    if (st == nullptr) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    if (inbuf == nullptr || *inbuf == nullptr) return generic_iconv_reset(st, outbuf, outbytesleft);
    if (st->compiled_loop != nullptr) return st->compiled_loop(st, inbuf, inbytesleft, outbuf, outbytesleft);
    return conversion<desc_source, desc_target>(st).run(inbuf, inbytesleft, outbuf, outbytesleft);
}
