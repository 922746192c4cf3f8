// UCS-2 little endian as the engine's descriptor sees it, both directions.
#include "encodings/UCS-2.h"

#include <cerrno>
#include <cstdlib>

namespace {

int init_unicode_udata(void** udata) {
    if (*udata == nullptr) {
        void* rec = std::malloc(sizeof(unicode_udata));
        if (rec == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        *udata = rec;
    }
    auto* u = static_cast<unicode_udata*>(*udata);
    u->endianness_assigned = 0;
    u->little_endian = 0;
    u->bom_written = 0;
    return 1;
}

// A byte-order mark in the input would be looked at here; this descriptor's
// order is fixed, so there is nothing to detect.
void detect_endianness(unicode_udata*, const char*) {}

void set_endianness(unicode_udata* u, const char* inbuf) {
    assign_endianness(u);
    detect_endianness(u, inbuf);
}

int output_ucs2_char(generic_iconv_state* st, uint32_t inc, char* outbuf, size_t outbytesleft) {
    auto* u = static_cast<unicode_udata*>(st->to_enc_udata);
    if (!u->endianness_assigned) assign_endianness(u);
    return ucs2_write(inc, reinterpret_cast<unsigned char*>(outbuf), outbytesleft, u->little_endian != 0,
                      &st->_errno);
}

int read_ucs2_char(generic_iconv_state* st, const char* inbuf, size_t inbytesleft, uint32_t* inc) {
    GI_REQUIRE(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft == 1) {
        st->_errno = EINVAL;
        return 0;
    }
    auto* u = static_cast<unicode_udata*>(st->from_enc_udata);
    if (!u->endianness_assigned) set_endianness(u, inbuf);
    const auto* p = reinterpret_cast<const unsigned char*>(inbuf);
    const uint32_t c = u->little_endian ? (p[0] | (uint32_t{p[1]} << 8)) : ((uint32_t{p[0]} << 8) | p[1]);
    if (c == 0xFEFF) {
        *inc = INC_NONE;  // a byte-order mark is consumed and writes nothing
        return 2;
    }
    if (c == 0xFFFE || c == 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        st->_errno = EILSEQ;
        return 2;
    }
    if (st->_errno == 0) *inc = c;
    return 2;
}

int ucs2_inc_to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) {
    if (inc == INC_NONE) return -1;
    *ucs4 = inc;
    *ucs4_len = 4;
    return 4;
}

}  // namespace

extern "C" ICV_EXPORT const encoding_desc ucs2le_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof GENERIC_UCS4_NON_ID_CHARS,
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    ascii_hex_to_int,
    init_unicode_udata,
    nullptr,  // save_udata
    nullptr,  // restore_udata
    read_ucs2_char,
    nullptr,  // read_wchar
    output_ucs2_char,
    nullptr,  // output_wchar
    nullptr,  // output_reset: no closing sequence
    ucs2_inc_to_ucs4,
    ucs4_to_ucs2_inc,
};
