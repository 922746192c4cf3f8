// The module under test of a program that links the first pair's code in:
// the engine and the codecs called directly, without a loader between.
#include "encodings/BIG5+.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/support/module.h"

const std::vector<test_support::module>& test_support::modules_under_test() {
    // The archive links the placeholder of the reverse table: none to give.
    static const std::vector<module> linked = {
        {"BIG5+%UCS-2LE",
         "BIG5+",
         "UCS-2LE",
         {_icv_open, _icv_open_attr, _icv_iconv, _icv_iconvstr, _icv_iconvctl, _icv_close},
         {big5p_unicode_tab, BIG5P_UNICODE_TAB_LEN},
         {},
         "BIG5+",
         {}}};
    return linked;
}
