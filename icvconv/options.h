// Command line of icvconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icv/result.h"

namespace icvconv {

inline constexpr std::size_t kMaxBufferSize = 16 * 1024 * 1024;
inline constexpr unsigned kMaxJobs = 1024;

struct Options {
    std::string from;
    std::string to;
    std::optional<std::filesystem::path> output;      // standard output when empty
    std::vector<std::string> inputs;                  // "-" is standard input
    std::optional<std::filesystem::path> module_dir;  // the default when empty
    std::uint32_t behavior = 0;
    std::size_t buffer_size = 0;  // read size; 0: the default of each way of converting
    unsigned jobs = 1;            // the CPUs this process may use, unless -j
    std::size_t chunk_size = 0;   // 0: the default of parallel conversion
    bool list = false;
    bool detect = false;  // --detect: say which encoding each input is, convert nothing
    bool progress = false;
    bool help = false;
    bool version = false;
};

// Parses argv; a usage error comes back with its message.
icv::Result<Options> parse_options(int argc, char** argv);

std::string help_text();

// The behaviour bits of --illegal=MODE (stop, drop, replace, hex) and of
// --unmappable=MODE (replace, drop, hex, translit).
icv::Result<std::uint32_t> parse_illegal_mode(std::string_view text);
icv::Result<std::uint32_t> parse_unmappable_mode(std::string_view text);

}  // namespace icvconv
