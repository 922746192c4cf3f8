// Big5+ as the engine's descriptor sees it. Its reverse lookup uses whichever
// reverse data the module links (big5p_reverse).
#include "encodings/BIG5+.h"

#include <cerrno>

#include "generic_iconv/generic_iconv.h"

namespace {

int read_big5p_char(generic_iconv_state* st, const char* inbuf, size_t inbytesleft, uint32_t* inc) {
    GI_REQUIRE(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0);
    return big5p_read(reinterpret_cast<const unsigned char*>(inbuf), inbytesleft, inc, &st->_errno);
}

int ucs4_to_big5p_inc(uint32_t* inc, const uint32_t* ucs4, size_t /*ucs4_len*/) { return big5p_to_inc(inc, *ucs4); }

int output_big5p_char(generic_iconv_state* st, uint32_t inc, char* outbuf, size_t outbytesleft) {
    return big5p_write(inc, reinterpret_cast<unsigned char*>(outbuf), outbytesleft, &st->_errno);
}

}  // namespace

extern "C" ICV_EXPORT const encoding_desc big5p_desc = {
    GENERIC_DESC_STRINGS,
    ascii_hex_to_int,
    nullptr,  // init_udata: Big5+ keeps nothing between characters
    nullptr,  // save_udata
    nullptr,  // restore_udata
    read_big5p_char,
    nullptr,  // read_wchar
    output_big5p_char,
    nullptr,  // output_wchar
    nullptr,  // output_reset
    big5p_inc_to_ucs4,
    ucs4_to_big5p_inc,
};
