// Converts one input after another through fixed buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "icv/loader.h"
#include "output.h"
#include "progress.h"

namespace icvconv {

class Reader {
public:
    virtual ~Reader() = default;
    // Bytes read into buf; 0 only at the end of the input.
    virtual icv::Result<std::size_t> read(std::span<char> buf) = 0;
};

// Reads a descriptor it does not own.
class FdReader : public Reader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    icv::Result<std::size_t> read(std::span<char> buf) override;

private:
    int fd_;
};

struct Input {
    Reader& reader;
    std::string name;                   // for messages
    std::optional<std::uint64_t> size;  // when known, for progress
    std::uint64_t offset = 0;           // of its first byte in the file, for messages
};

enum class Outcome {
    converted,
    bad_input,   // illegal or incomplete input stopped the conversion
    unreadable,  // reading the input failed; other inputs may still convert
    failed,      // the module or writing the output failed
};

// Which bad input stopped a conversion.
enum class BadInput {
    none,
    illegal,     // an illegal sequence
    incomplete,  // a character cut short by the end of the input
};

struct StreamResult {
    Outcome outcome = Outcome::converted;
    std::string message;  // what went wrong, naming the input
    // For bad input: which, its byte offset in the input and its length, so
    // that each host can say in its own terms what to do about it.
    BadInput bad = BadInput::none;
    std::uint64_t offset = 0;
    std::size_t length = 0;
};

// One stream's read size: its input and output buffers stay in a core's
// own cache.
inline constexpr std::size_t kDefaultBufferSize = 64 * 1024;

class StreamConverter {
public:
    // buffer_size is the read size; the output buffer is sized from it.
    StreamConverter(const icv::Module& module, std::uint32_t behavior, std::size_t buffer_size, Writer& out,
                    Progress& progress);

    // Converts the whole input from the state of a fresh conversion, so that
    // nothing of one input carries over into the next. What converted before
    // an error has been written when this returns.
    StreamResult convert(const Input& input);

private:
    struct Run;

    StreamResult fill(Run& run);
    StreamResult convert_buffered(Run& run);
    StreamResult convert_all(Run& run);
    StreamResult write_held(Run& run, std::uint64_t at);
    icv::Status drain();
    std::span<char> free_output();
    StreamResult illegal_input(Run& run, std::size_t pos) const;
    StreamResult incomplete_input(const Run& run) const;

    const icv::Module& module_;
    std::uint32_t behavior_;
    // A conversion the last input's end-of-input call left as if fresh.
    std::optional<icv::Conversion> idle_;
    std::size_t read_size_;
    std::vector<char> in_;
    std::vector<char> out_;
    std::size_t out_used_ = 0;
    Writer& writer_;
    Progress& progress_;
};

}  // namespace icvconv
