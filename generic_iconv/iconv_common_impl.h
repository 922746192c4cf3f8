// The six entry points through which a host drives the module.
#pragma once

#include <cstddef>

#include "encodings/encoding_common.h"

// Control requests of _icv_iconvctl.
inline constexpr int REQ_GET_BEHAVIOR = 1;
inline constexpr int REQ_GET_DROP = 2;
inline constexpr int REQ_GET_TRANSLIT = 3;
inline constexpr int REQ_SET_BEHAVIOR = 4;
inline constexpr int REQ_SET_DROP = 5;
inline constexpr int REQ_SET_TRANSLIT = 6;
inline constexpr int REQ_GET_AUX_FLAG = 7;

extern "C" {
ICV_EXPORT void* _icv_open(const char* unused);
ICV_EXPORT void* _icv_open_attr(int behavior, void* reserved);
ICV_EXPORT size_t _icv_iconv(void* cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
ICV_EXPORT size_t _icv_iconvstr(char* inarray, size_t* inlen, char* outarray, size_t* outlen, int flags);
ICV_EXPORT int _icv_iconvctl(void* cd, int request, void* arg);
ICV_EXPORT void _icv_close(void* cd);
}
