// The module's six entry points as a host sees them. The same behaviour
// tests run against the engine linked in and against the real shared object
// loaded with dlopen; each test binary provides one of the two.
#pragma once

#include <cstddef>

#include "encodings/encoding_common.h"
#include "icv/module.h"

struct entry_points {
    icv_open_fn* open;
    icv_open_attr_fn* open_attr;
    icv_iconv_fn* iconv;
    icv_iconvstr_fn* iconvstr;
    icv_iconvctl_fn* iconvctl;
    icv_close_fn* close;
    // The module's own Big5+ table, to state what the table implies.
    const code_pair* big5p_table;
};

const entry_points& module_under_test();
