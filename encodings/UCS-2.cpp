// UCS-2 little endian as the engine's descriptor sees it, both directions.
#include "encodings/UCS-2.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Adapts the inline UCS-2 codec to the descriptor's callbacks. Initialisation leaves
// endianness_assigned at 0, so the first read or write fixes the byte order through
// ucs2_little_endian. Reading uses the source side's record and writing the target side's.
int init_unicode_udata(void** udata) {
    // A record already there is reused and cleared, so a repeated call resets it without
    // allocating again.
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

int output_ucs2_char(generic_iconv_state* st, uint32_t inc, char* outbuf, size_t outbytesleft) {
    auto* u = static_cast<unicode_udata*>(st->to_enc_udata);
    return ucs2_write(inc, reinterpret_cast<unsigned char*>(outbuf), outbytesleft, ucs2_little_endian(u), &st->_errno);
}

int read_ucs2_char(generic_iconv_state* st, const char* inbuf, size_t inbytesleft, uint32_t* inc) {
    GI_REQUIRE(st != NULL && inbuf != NULL && inbytesleft != 0);
    // ucs2_read takes two bytes unchecked, so a lone byte must stop here: EINVAL with 0 consumed
    // marks a unit cut short.
    if (inbytesleft == 1) {
        st->_errno = EINVAL;
        return 0;
    }
    auto* u = static_cast<unicode_udata*>(st->from_enc_udata);
    return ucs2_read(reinterpret_cast<const unsigned char*>(inbuf), ucs2_little_endian(u), inc, &st->_errno);
}

}  // namespace

extern "C" ICV_EXPORT const encoding_desc ucs2le_desc = {
    GENERIC_DESC_STRINGS,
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
