#include "module_dir.h"

#include <system_error>

#include "icv/loader.h"

namespace icvconv {

namespace {

bool holds_modules(const std::filesystem::path& dir) {
  auto found = icv::list_conversions(dir);
  return found && !found->empty();
}

}  // namespace

std::filesystem::path default_module_dir() {
  // An installed <prefix>/bin/icvconv finds <prefix>/<module dir>, wherever
  // the prefix was moved to; an absolute install dir is taken as it is.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path installed = exe.parent_path().parent_path() / ICV_INSTALL_MODULE_DIR;
    if (holds_modules(installed)) return installed.lexically_normal();
  }
  return ICV_BUILD_MODULE_DIR;
}

}  // namespace icvconv
