// The module's six entry points as a host sees them. The same behaviour
// tests run against the engine linked in and against the real shared object
// loaded with dlopen; each test binary provides one of the two.
#pragma once

#include <cstddef>

#include "encodings/encoding_common.h"

struct entry_points {
    void* (*open)(const char*);
    void* (*open_attr)(int, void*);
    size_t (*iconv)(void*, char**, size_t*, char**, size_t*);
    size_t (*iconvstr)(char*, size_t*, char*, size_t*, int);
    int (*iconvctl)(void*, int, void*);
    void (*close)(void*);
    // The module's own Big5+ table, to state what the table implies.
    const code_pair* big5p_table;
};

const entry_points& module_under_test();
