// The generic conversion engine: the per-conversion state, its open and
// close, and the conversion function. It knows no encoding; it reaches both
// sides through their descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encodings/encoding_common.h"
#include "icv/module.h"

// Room for the incs that one input character may produce.
inline constexpr size_t OUT_INCS_MAX = 128;
// Longest hex group: a four-character prefix and two digits.
inline constexpr size_t PENDING_INCS_MAX = 6;
// Room the engine gives the transliteration library, in UCS-4 values.
inline constexpr size_t TRANSLIT_MAX_VALUES = 8;

extern "C" {

// Contract of the outside library's "transliterate": fills out with UCS-4
// values and stores their byte length; returns 0 when it has nothing.
typedef int (*translit_fn_t)(uint32_t* out, size_t* out_len, const uint32_t* ucs4, size_t ucs4_len);
typedef int (*direct_map_fn_t)(uint32_t* out_inc, uint32_t inc);
// A conversion loop compiled for one fixed pair of descriptors, with every
// codec operation inlined. A pair source's open puts it into the state.
typedef size_t (*generic_iconv_loop_fn)(generic_iconv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                                        size_t* outbytesleft);

struct generic_iconv_state {
    int _errno;
    uint32_t behavior;
    size_t non_id_count;
    int from_wchar;
    int to_wchar;
    int aux_flag;
    const encoding_desc* from_enc;
    const encoding_desc* to_enc;
    int hex_restored;
    translit_fn_t translit_fn;
    direct_map_fn_t direct_map;
    void* from_enc_udata;
    void* to_enc_udata;
    void* translit_lib;
    int via_iconvstr;
    uint32_t pending_incs[PENDING_INCS_MAX];
    size_t pending_len;
    size_t saved_len;
    // The target's compose table (empty for most pairs), and the character
    // held back while the next one may complete a two-value sequence: its
    // value and its own target incs, written when the next does not.
    const compose_entry* compose_tab;
    size_t compose_tab_len;
    uint32_t compose_incs[4];
    size_t compose_len;
    uint32_t compose_value;
    // The pair's compiled loop; without one the engine runs its loop through
    // the descriptors.
    generic_iconv_loop_fn compiled_loop;
};

ICV_EXPORT int _generic_iconv_open(generic_iconv_state* st);
ICV_EXPORT void _generic_iconv_close(generic_iconv_state* st);
ICV_EXPORT size_t _generic_iconv(generic_iconv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf,
                                 size_t* outbytesleft);

}  // extern "C"

// Open with an explicit transliteration library path; _generic_iconv_open
// uses the configured one. Tests use this to point at their own libraries.
int generic_iconv_open_with_translit(generic_iconv_state* st, const char* translit_path);

// The call without input: flushes held incs, then returns the state to the
// start of a new text.
size_t generic_iconv_reset(generic_iconv_state* st, char** outbuf, size_t* outbytesleft);

// What every pair source's _icv_open does: a zero-filled state over the two
// descriptors with the pair's compiled loop (or none) and the target's compose
// table (or none), opened by the engine; (void*)-1 with errno set when that
// fails.
void* generic_iconv_open_pair(const encoding_desc* from, const encoding_desc* to, generic_iconv_loop_fn loop,
                              const compose_entry* compose = nullptr, size_t compose_len = 0);
