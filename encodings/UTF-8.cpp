// UTF-8 as the engine's descriptor sees it, both directions.
#include "encodings/UTF-8.h"

#include "generic_iconv/generic_iconv.h"

namespace {

int read_utf8_char(generic_iconv_state* st, const char* inbuf, size_t inbytesleft, uint32_t* inc) {
    GI_REQUIRE(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0);
    return utf8_read(reinterpret_cast<const unsigned char*>(inbuf), inbytesleft, inc, &st->_errno);
}

int output_utf8_char(generic_iconv_state* st, uint32_t inc, char* outbuf, size_t outbytesleft) {
    return utf8_write(inc, reinterpret_cast<unsigned char*>(outbuf), outbytesleft, &st->_errno);
}

}  // namespace

extern "C" ICV_EXPORT const encoding_desc utf8_desc = {
    GENERIC_DESC_STRINGS,
    ascii_hex_to_int,
    nullptr,  // init_udata: UTF-8 keeps nothing between characters
    nullptr,  // save_udata
    nullptr,  // restore_udata
    read_utf8_char,
    nullptr,  // read_wchar
    output_utf8_char,
    nullptr,  // output_wchar
    nullptr,  // output_reset: no closing sequence
    utf8_inc_to_ucs4,
    ucs4_to_utf8_inc,
};
