// A look at a module file before dlopen maps it.
#pragma once

#include <filesystem>

#include "icv/result.h"

namespace icv::detail {

// Refuses a file that is no complete ELF shared object for this machine.
// dlopen maps a file whose tables or segments reach past its end and the
// host then dies of SIGBUS when it touches them, with no word of why.
Status check_elf_shared_object(const std::filesystem::path& file);

}  // namespace icv::detail
