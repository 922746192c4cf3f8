// The transliteration library that every open of a module loads: for a
// character that Big5+ cannot write, a replacement that it can, looked up
// in the generated table.
#include <algorithm>
#include <type_traits>

#include "generic_iconv/generic_iconv.h"
#include "translit/translit_tab.h"

extern "C" __attribute__((visibility("default"))) int transliterate(uint32_t* out, size_t* out_len,
                                                                    const uint32_t* ucs4, size_t ucs4_len) {
    // The table knows single characters; a sequence of values has no entry.
    if (ucs4_len != sizeof(uint32_t)) return 0;
    const translit_entry* const end = translit_tab + translit_tab_len;
    const translit_entry* const e =
        std::lower_bound(translit_tab, end, *ucs4, [](const translit_entry& a, uint32_t key) { return a.key < key; });
    if (e == end || e->key != *ucs4) return 0;
    std::copy_n(translit_pool + e->first, e->len, out);
    *out_len = e->len * sizeof(uint32_t);
    return 1;
}

static_assert(std::is_same_v<decltype(&transliterate), translit_fn_t>, "the engine's contract");
