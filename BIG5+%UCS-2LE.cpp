// The pair source: what makes this module the Big5+ to UCS-2LE one. It names
// the two descriptors and gives the engine a loop compiled for exactly them.
#include <cerrno>
#include <cstdlib>

#include "encodings/BIG5+.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "generic_iconv/iconv_common_impl.h"

namespace {
size_t convert_big5p_to_ucs2le(generic_iconv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                               size_t* outbytesleft) {
    return generic_iconv_detail::conversion<big5p_source, ucs2le_target>(st).run(inbuf, inbytesleft, outbuf,
                                                                                  outbytesleft);
}
}  // namespace

const generic_iconv_pair_loop generic_iconv_specialised_pair = {&big5p_desc, &ucs2le_desc, convert_big5p_to_ucs2le};

extern "C" void* _icv_open(const char* /*unused*/) {
    auto* st = static_cast<generic_iconv_state*>(std::calloc(1, sizeof(generic_iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    st->from_enc = &big5p_desc;
    st->to_enc = &ucs2le_desc;
    if (_generic_iconv_open(st) == 0) {
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return reinterpret_cast<void*>(-1);
    }
    return st;
}
