// The conversions a module folder offers, as icvconv finds and shows them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "icv/loader.h"

namespace icvconv {

// What -l prints: the folder, each conversion, and the names with their
// aliases.
std::string conversion_listing(const std::filesystem::path& dir, const std::vector<icv::ConversionName>& found);

// The module for from -> to, names matched as icv::canonical_encoding_name
// does; when dir has none, the error says what it offers instead.
icv::Result<icv::Module> find_module(const std::filesystem::path& dir, std::string_view from, std::string_view to);

}  // namespace icvconv
