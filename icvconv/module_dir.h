#pragma once

#include <filesystem>

#include "icv/result.h"

namespace icvconv {

// Where modules are looked for without -M: the folder that lies where the
// modules do from this executable, in the build tree or installed.
icv::Result<std::filesystem::path> default_module_dir();

}  // namespace icvconv
