#include "module_dir.h"

#include <dlfcn.h>

#include <stdexcept>

namespace icvpy {

// ICV_MODULE_DIR_FROM_EXTENSION differs between the build tree's extension
// and the installed one; this file is compiled into each with its own value.
const std::filesystem::path& module_dir() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path rel = ICV_MODULE_DIR_FROM_EXTENSION;
        if (rel.is_absolute()) return rel;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&module_dir), &info) == 0 || info.dli_fname == nullptr) {
            throw std::runtime_error("cannot tell where the icv extension itself is, so not where its modules are");
        }
        return (std::filesystem::canonical(info.dli_fname).parent_path() / rel).lexically_normal();
    }();
    return dir;
}

}  // namespace icvpy
