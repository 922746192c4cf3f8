#pragma once

#include <filesystem>

namespace icvpy {

// The module folder, found from this extension's own file as icvconv finds
// it from its own.
const std::filesystem::path& module_dir();

}  // namespace icvpy
