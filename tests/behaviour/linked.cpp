#include "encodings/BIG5+.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/behaviour/entry_points.h"

const entry_points& module_under_test() {
    static const entry_points linked = {_icv_open, _icv_open_attr, _icv_iconv, _icv_iconvstr, _icv_iconvctl, _icv_close,
                                        big5p_unicode_tab};
    return linked;
}
