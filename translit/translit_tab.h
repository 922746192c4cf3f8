// The transliteration table: for each character, a run of replacement
// values in one shared pool. Written by generators/gen_translit_table.py.
#pragma once

#include <cstddef>
#include <cstdint>

struct translit_entry {
    uint32_t key;
    uint16_t first;  // index of the run in translit_pool
    uint16_t len;    // values in the run
};

extern const uint32_t translit_pool[];
extern const size_t translit_pool_len;
// Sorted by key, each key once.
extern const translit_entry translit_tab[];
extern const size_t translit_tab_len;
