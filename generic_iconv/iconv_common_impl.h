// The six entry points through which a host drives the module.
#pragma once

#include <cstddef>

#include "encodings/encoding_common.h"
#include "icv/module.h"

extern "C" {
ICV_EXPORT icv_open_fn _icv_open;
ICV_EXPORT icv_open_attr_fn _icv_open_attr;
ICV_EXPORT icv_iconv_fn _icv_iconv;
ICV_EXPORT icv_iconvstr_fn _icv_iconvstr;
ICV_EXPORT icv_iconvctl_fn _icv_iconvctl;
ICV_EXPORT icv_close_fn _icv_close;
}
