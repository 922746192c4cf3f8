#pragma once

#include <filesystem>

namespace icvconv {

// Where modules are looked for without -M: the install location relative
// to the running executable when it holds modules, else the build tree's.
std::filesystem::path default_module_dir();

}  // namespace icvconv
