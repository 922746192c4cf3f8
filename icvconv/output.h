// Where converted bytes go: standard output, or a file that is replaced
// only once the whole conversion has succeeded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

    // Output that threads may write at offsets of their own, in any order,
    // gives where its next byte goes; output that must come in order (a
    // pipe, a descriptor that may append) gives nothing, and the two calls
    // below are not made.
    virtual std::optional<std::uint64_t> end() const { return std::nullopt; }
    // From any thread: writes bytes at offset, end() unchanged.
    virtual icv::Status write_at(std::uint64_t offset, std::span<const char> bytes);
    // Once every byte before offset is written: the next byte goes there.
    virtual void set_end(std::uint64_t offset);
};

// Writes all of each buffer to a descriptor it does not own: in order, or,
// on a regular file this process created, at offsets of its own.
class FdWriter : public Writer {
public:
    enum class Order { sequential, positional };
    FdWriter(int fd, std::string name, Order order = Order::sequential)
        : fd_(fd), name_(std::move(name)), positional_(order == Order::positional) {}
    icv::Status write(std::span<const char> bytes) override;
    std::optional<std::uint64_t> end() const override;
    icv::Status write_at(std::uint64_t offset, std::span<const char> bytes) override;
    void set_end(std::uint64_t offset) override { end_ = offset; }

private:
    icv::Status write_all(std::span<const char> bytes, std::optional<std::uint64_t> offset) const;

    int fd_;
    std::string name_;
    bool positional_;
    std::uint64_t end_ = 0;  // positional: the next byte's offset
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
    // temp_tag, when given, names the temporary file (.NAME.icvconv-TAG)
    // instead of a random suffix, created or taken over as it is and cut to
    // the output's length by commit(): a caller killed and run again under
    // the same tag (a cluster's task) takes its own file over instead of
    // leaving it behind, and two runs at once write the same bytes at the
    // same offsets.
    static icv::Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& target,
                                                           std::string_view temp_tag = {});
    // The temporary file create(target, temp_tag) uses, to remove what a
    // killed caller left.
    static icv::Result<std::filesystem::path> tagged_temp(const std::filesystem::path& target,
                                                          std::string_view temp_tag);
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
    bool tagged_ = false;  // the temporary file may hold a killed run's bytes
};

// Makes every signal that would end the process remove an uncommitted
// temporary file before the process dies of it.
void remove_temp_files_on_signals();

}  // namespace icvconv
