// Where converted bytes go: standard output, or a file that is replaced
// only once the whole conversion has succeeded.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "icv/result.h"

namespace icvconv {

class Writer {
public:
    virtual ~Writer() = default;
    virtual icv::Status write(std::span<const char> bytes) = 0;
    // Writes the first `used` bytes of buffer. A writer that keeps output to
    // write later may take the buffer itself and leave one of the same size
    // in its place, which saves copying it.
    virtual icv::Status write_buffer(std::vector<char>& buffer, std::size_t used) {
        return write({buffer.data(), used});
    }
};

// Writes all of each buffer to a descriptor it does not own.
class FdWriter : public Writer {
public:
    FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    icv::Status write(std::span<const char> bytes) override;

private:
    int fd_;
    std::string name_;
};

// Output to a named file. A regular file (or a new one) is written as a
// temporary file beside it, with the old file's mode (and owner, as root),
// and renamed over it by commit(); until then the old file stays as it was,
// and without commit() the temporary file is removed. A file with several
// hard links and a symbolic link that leads nowhere are refused. Anything
// else that exists under the name (a device, a FIFO) is written in place,
// where replacing makes no sense.
class OutputFile {
public:
    static icv::Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    Writer& writer() { return writer_; }
    icv::Status commit();

private:
    OutputFile(std::filesystem::path target, std::filesystem::path real, std::filesystem::path temp, int fd);
    void discard() noexcept;

    std::filesystem::path target_;  // the name shown in messages
    std::filesystem::path real_;    // what it names, through a symbolic link
    std::filesystem::path temp_;    // empty when written in place
    int fd_;
    FdWriter writer_;
    bool committed_ = false;
};

// Makes every signal that would end the process remove an uncommitted
// temporary file before the process dies of it.
void remove_temp_files_on_signals();

}  // namespace icvconv
