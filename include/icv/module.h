/* The interface of a conversion module, one definition for the module and
 * every host: the entry points' types and names, the behaviour word's bits,
 * the control requests and the grammar of hex groups. Plain C, so that C
 * hosts can include it too. */
#ifndef ICV_MODULE_H
#define ICV_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The six entry points, as function types: a module declares its functions
 * with them, a host takes pointers to them from dlsym. */
typedef void* icv_open_fn(const char* unused);
typedef void* icv_open_attr_fn(int behavior, void* reserved);
typedef size_t icv_iconv_fn(void* cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
typedef size_t icv_iconvstr_fn(char* inarray, size_t* inlen, char* outarray, size_t* outlen, int flags);
typedef int icv_iconvctl_fn(void* cd, int request, void* arg);
typedef void icv_close_fn(void* cd);

#define ICV_OPEN_NAME "_icv_open"
#define ICV_OPEN_ATTR_NAME "_icv_open_attr"
#define ICV_ICONV_NAME "_icv_iconv"
#define ICV_ICONVSTR_NAME "_icv_iconvstr"
#define ICV_ICONVCTL_NAME "_icv_iconvctl"
#define ICV_CLOSE_NAME "_icv_close"

/* What a failed open returns. */
#define ICV_OPEN_FAILED ((void*)-1)

/* Behaviour word bits. For illegal input the first set bit of DROP_ILLEGAL,
 * STR_REPLACE_ILLEGAL, HEX_ILLEGAL decides; with none the call fails. For a
 * character without a counterpart the first of DROP_NON_ID, HEX_NON_ID,
 * TRANSLIT_NON_ID that applies decides; otherwise "?" is written. */
#define STR_SKIP_NUL 0x0001u        /* one-shot string only: a NUL is skipped, not the end */
#define STR_REPLACE_ILLEGAL 0x0002u /* illegal input becomes "?" */
#define DROP_ILLEGAL 0x0100u
#define HEX_ILLEGAL 0x0200u   /* illegal input becomes one hex group per byte */
#define UNHEX_ILLEGAL 0x0400u /* "IL--" groups in the input become the byte they name */
#define DROP_NON_ID 0x0800u
#define HEX_NON_ID 0x1000u   /* one "NI--" group per input byte of the character */
#define UNHEX_NON_ID 0x2000u /* "NI--" groups in the input become the byte they name */
#define TRANSLIT_NON_ID 0x4000u

/* Control requests of _icv_iconvctl; arg points to an int. */
#define REQ_GET_BEHAVIOR 1
#define REQ_GET_DROP 2
#define REQ_GET_TRANSLIT 3
#define REQ_SET_BEHAVIOR 4
#define REQ_SET_DROP 5
#define REQ_SET_TRANSLIT 6
#define REQ_GET_AUX_FLAG 7

/* A hex group: a four-character prefix, then two hex digits naming one
 * byte. Written with upper-case digits; read with digits of either case. */
#define ICV_ILLEGAL_PREFIX "IL--"
#define ICV_NON_ID_PREFIX "NI--"
#define ICV_HEX_PREFIX_LEN 4
#define ICV_HEX_GROUP_LEN 6

#ifdef __cplusplus
}
#endif

#endif
