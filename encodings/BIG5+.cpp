// Big5+ as the engine's descriptor sees it. Its reverse lookup uses whichever
// reverse data the module links (big5p_reverse).
#include "encodings/BIG5+.h"

#include <cerrno>
#include <cstring>

#include "generic_iconv/generic_iconv.h"

namespace {

int read_big5p_char(generic_iconv_state* st, const char* inbuf, size_t inbytesleft, uint32_t* inc) {
    GI_REQUIRE(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0);
    return big5p_read(reinterpret_cast<const unsigned char*>(inbuf), inbytesleft, inc, &st->_errno);
}

// A UCS-4 value to the bytes of one Big5+ character; 0 when it has none.
int ucs4_to_big5p(uint32_t ucs4, unsigned char* mb) {
    GI_REQUIRE(mb);
    if (ucs4 < MSB) {
        mb[0] = static_cast<unsigned char>(ucs4);
        return 1;
    }
    const uint32_t code = big5p_code_of(ucs4);
    if (code == 0) return 0;
    mb[0] = static_cast<unsigned char>(code >> 8);
    mb[1] = static_cast<unsigned char>(code);
    return 2;
}

int ucs4_to_big5p_inc(uint32_t* inc, const uint32_t* ucs4, size_t /*ucs4_len*/) {
    unsigned char mb[2];
    const int len = ucs4_to_big5p(*ucs4, mb);
    if (len == 0) return 0;
    mb_to_inc(mb, static_cast<size_t>(len), inc);
    return 4;
}

int output_big5p_char(generic_iconv_state* st, uint32_t inc, char* outbuf, size_t outbytesleft) {
    unsigned char mb[4];
    const int len = inc_to_mb(inc, mb);
    if (outbytesleft < static_cast<size_t>(len)) {
        st->_errno = E2BIG;
        return 0;
    }
    std::memcpy(outbuf, mb, static_cast<size_t>(len));
    return len;
}

}  // namespace

extern "C" ICV_EXPORT const encoding_desc big5p_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof GENERIC_UCS4_NON_ID_CHARS,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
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
