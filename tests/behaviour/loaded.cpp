// Loads the built module as a host would and finds its entry points by name.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "tests/behaviour/entry_points.h"

namespace {
template <class Fn>
Fn resolve(void* lib, const char* name) {
    void* sym = dlsym(lib, name);
    if (sym == nullptr) {
        std::fprintf(stderr, "%s: missing entry point %s\n", ICV_MODULE_PATH, name);
        std::abort();
    }
    return reinterpret_cast<Fn>(sym);
}

entry_points load() {
    void* lib = dlopen(ICV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", ICV_MODULE_PATH, dlerror());
        std::abort();
    }
    entry_points ep{};
    ep.open = resolve<decltype(ep.open)>(lib, "_icv_open");
    ep.open_attr = resolve<decltype(ep.open_attr)>(lib, "_icv_open_attr");
    ep.iconv = resolve<decltype(ep.iconv)>(lib, "_icv_iconv");
    ep.iconvstr = resolve<decltype(ep.iconvstr)>(lib, "_icv_iconvstr");
    ep.iconvctl = resolve<decltype(ep.iconvctl)>(lib, "_icv_iconvctl");
    ep.close = resolve<decltype(ep.close)>(lib, "_icv_close");
    ep.big5p_table = resolve<const code_pair*>(lib, "big5p_unicode_tab");
    return ep;
}
}  // namespace

const entry_points& module_under_test() {
    static const entry_points loaded = load();
    return loaded;
}
