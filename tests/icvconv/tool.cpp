/*
 * Runs icvconv as a child process with given arguments and input, and gives tests a temporary
 * folder and byte-exact file reads and writes.
 */
#include "tool.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

ProcessResult icvconv(std::vector<std::string> args, std::string input) {
    args.insert(args.begin(), kTool);
    ProcessRequest request;
    request.argv = std::move(args);
    request.input = std::move(input);
    return run_process(request);
}

ProcessResult big5p(std::vector<std::string> args, std::string input) {
    // icvconv() then puts the program before these, so the caller's arguments come last.
    args.insert(args.begin(), {"-f", "BIG5+", "-t", "UCS-2LE"});
    return icvconv(std::move(args), std::move(input));
}

std::string u16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        // Low byte first: "Ab" becomes 41 00 62 00.
        out += '\0';
    }
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened reads as an empty string.
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "icvconv_test.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() { fs::remove_all(path_); }

std::string TempDir::file(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of this statement, so the content is flushed before a
    // child opens the path.
    std::ofstream(path_ / name, std::ios::binary) << content;
    return (path_ / name).string();
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(path_)) all.push_back(e.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(all.begin(), all.end());
    return all;
}
