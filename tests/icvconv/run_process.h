// Runs a program as a child process and collects what it wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output, unless it went to a file
    std::string err;
};

struct ProcessRequest {
    std::vector<std::string> argv;
    std::string input;                       // fed to standard input
    std::optional<int> stdin_fd;             // instead of input
    std::optional<std::string> stdout_file;  // instead of a pipe
    std::optional<int> stderr_fd;            // instead of a pipe
    std::vector<int> closed;                 // standard descriptors the child starts without
    // The largest file the child may write: a write past it fails with EFBIG
    // (the child starts with SIGXFSZ ignored, which would end it otherwise).
    std::optional<std::uint64_t> file_size_limit;
};

ProcessResult run_process(const ProcessRequest& request);
