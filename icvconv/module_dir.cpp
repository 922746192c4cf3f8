#include "module_dir.h"

#include <cerrno>
#include <system_error>

namespace icvconv {

// ICV_MODULE_DIR_FROM_EXE differs between the build tree's executable and
// the installed one; this file is compiled into each with its own value.
icv::Result<std::filesystem::path> default_module_dir() {
    const std::filesystem::path dir = ICV_MODULE_DIR_FROM_EXE;
    if (dir.is_absolute()) return dir;
    // The real file, through any symbolic link to it, so that a link in
    // another folder finds the same modules.
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return icv::Error{ec.value(), "cannot tell where icvconv itself is (/proc/self/exe: " + ec.message() +
                                          "), so not where its modules are; give their folder with -M DIR"};
    }
    return (exe.parent_path() / dir).lexically_normal();
}

}  // namespace icvconv
