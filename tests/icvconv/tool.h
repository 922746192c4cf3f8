// Helpers of the process tests: icvconv run as a child, files in a fresh
// folder, UCS-2LE of ASCII text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "run_process.h"

inline const std::string kTool = ICVCONV_EXE;

// icvconv with these arguments, input on standard input.
ProcessResult icvconv(std::vector<std::string> args, std::string input = "");

// icvconv -f BIG5+ -t UCS-2LE with more arguments.
ProcessResult big5p(std::vector<std::string> args, std::string input = "");

std::string u16(std::string_view ascii);

std::string read_file(const std::filesystem::path& path);

// A fresh folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Writes a file and returns its path.
    std::string file(const std::string& name, const std::string& content) const;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }
    // The names in it, sorted.
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};
