#include "stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace icvconv {

namespace {

// Room beside the read size for the bytes of an incomplete character,
// carried to the next read.
constexpr std::size_t kCarryRoom = 64;
// Enough output for any one character, even written as hex groups.
constexpr std::size_t kMinOutput = 256;
constexpr std::size_t kMaxSequenceShown = 16;

std::string hex_bytes(std::span<const char> bytes) {
    std::string text;
    for (char c : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        if (!text.empty()) text += ' ';
        text += pair;
    }
    return text;
}

StreamResult failure(std::string message) { return {Outcome::failed, std::move(message)}; }

}  // namespace

icv::Result<std::size_t> FdReader::read(std::span<char> buf) {
    for (;;) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return icv::Error{errno, icv::errno_text(errno)};
    }
}

// The input being converted: in_ holds `have` bytes not yet consumed, the
// first of them at `offset` in the input.
struct StreamConverter::Run {
    const Input& input;
    icv::Conversion conversion;
    std::size_t have = 0;
    std::uint64_t offset = 0;
    bool at_end = false;
};

StreamConverter::StreamConverter(const icv::Module& module, std::uint32_t behavior, std::size_t buffer_size,
                                 Writer& out, Progress& progress)
    : module_(module),
      behavior_(behavior),
      read_size_(buffer_size),
      in_(kCarryRoom + buffer_size),
      out_(std::max(2 * buffer_size, kMinOutput)),
      writer_(out),
      progress_(progress) {}

StreamResult StreamConverter::convert(const Input& input) {
    if (!idle_) {
        auto opened = module_.open(behavior_);
        if (!opened) return failure(opened.error().message);
        idle_.emplace(std::move(*opened));
    }
    Run run{input, std::move(*idle_)};
    idle_.reset();
    run.offset = input.offset;
    progress_.start(input.name, input.size);
    StreamResult result = convert_all(run);
    progress_.finish();
    // The end-of-input call reset the conversion; after anything else it may
    // still hold part of this input.
    if (result.outcome == Outcome::converted) idle_.emplace(std::move(run.conversion));
    return result;
}

// Reads and converts until the input ends, then flushes the conversion.
StreamResult StreamConverter::convert_all(Run& run) {
    for (;;) {
        if (StreamResult r = fill(run); r.outcome != Outcome::converted) return r;
        if (StreamResult r = convert_buffered(run); r.outcome != Outcome::converted) return r;
        if (run.at_end) break;
    }
    if (StreamResult r = write_held(run, run.offset); r.outcome != Outcome::converted) return r;
    if (run.have > 0) return incomplete_input(run);
    return {};
}

// Writes out all output, with what the conversion still holds (characters
// it kept back, which come before anything not consumed), and resets the
// conversion. Before an error too: what converted is written.
StreamResult StreamConverter::write_held(Run& run, std::uint64_t at) {
    for (;;) {
        icv::Step step = run.conversion.flush(free_output());
        out_used_ += step.written;
        if (step.ok()) break;
        if (step.error != E2BIG || out_used_ == 0) {
            return failure(run.input.name + ": the conversion module failed to write what it held at byte offset " +
                           std::to_string(at) + ": " + icv::errno_text(step.error));
        }
        if (icv::Status s = drain(); !s) return failure(s.error().message);
    }
    if (icv::Status s = drain(); !s) return failure(s.error().message);
    return {};
}

// Reads once after the bytes carried over, or notes the end of the input.
StreamResult StreamConverter::fill(Run& run) {
    if (run.have > kCarryRoom) {
        return failure(run.input.name + ": the conversion module leaves " + std::to_string(run.have) +
                       " bytes at byte offset " + std::to_string(run.offset) +
                       " unconverted, more than any one character; it is faulty");
    }
    std::span<char> room(in_.data() + run.have, read_size_);
    icv::Result<std::size_t> got = run.input.reader.read(room);
    if (!got) {
        if (StreamResult r = write_held(run, run.offset + run.have); r.outcome != Outcome::converted) return r;
        return {Outcome::unreadable, run.input.name + ": cannot read: " + got.error().message};
    }
    if (*got == 0) run.at_end = true;
    run.have += *got;
    progress_.advance(*got);
    return {};
}

// Converts the unconsumed bytes, writing output as the buffer fills, and
// moves what was not consumed to the front of in_.
StreamResult StreamConverter::convert_buffered(Run& run) {
    char* const first = in_.data();
    std::size_t pos = 0;
    int stopped = 0;
    while (pos < run.have) {
        icv::Step step = run.conversion.convert({first + pos, run.have - pos}, free_output());
        pos += step.consumed;
        out_used_ += step.written;
        bool progressed = step.consumed > 0 || step.written > 0;
        if (step.error == E2BIG && out_used_ > 0) {
            if (icv::Status s = drain(); !s) return failure(s.error().message);
            continue;
        }
        if (step.ok() && progressed) continue;
        stopped = step.ok() ? EIO : step.error;  // success without progress: a faulty module
        break;
    }
    if (stopped == EILSEQ) {
        if (StreamResult r = write_held(run, run.offset + pos); r.outcome != Outcome::converted) return r;
        return illegal_input(run, pos);
    }
    if (stopped == E2BIG) {
        return failure(run.input.name + ": the output of the character at byte offset " +
                       std::to_string(run.offset + pos) + " does not fit in " + std::to_string(out_.size()) +
                       " bytes of output buffer");
    }
    if (stopped != 0 && stopped != EINVAL) {
        return failure(run.input.name + ": the conversion module failed at byte offset " +
                       std::to_string(run.offset + pos) + ": " + icv::errno_text(stopped));
    }
    // EINVAL: the input ends inside a character; its bytes go with the next read.
    std::memmove(in_.data(), first + pos, run.have - pos);
    run.have -= pos;
    run.offset += pos;
    return {};
}

std::span<char> StreamConverter::free_output() { return {out_.data() + out_used_, out_.size() - out_used_}; }

icv::Status StreamConverter::drain() {
    icv::Status written = writer_.write_buffer(out_, out_used_);
    out_used_ = 0;
    return written;
}

StreamResult StreamConverter::illegal_input(Run& run, std::size_t pos) const {
    std::span<const char> rest(in_.data() + pos, std::min(run.have - pos, kMaxSequenceShown));
    icv::Result<std::size_t> measured = run.conversion.illegal_sequence_length(rest);
    std::size_t len = measured && *measured > 0 ? *measured : std::min<std::size_t>(1, rest.size());
    std::string message = run.input.name + ": illegal input sequence at byte offset " +
                          std::to_string(run.offset + pos) + " (bytes: " + hex_bytes(rest.first(len)) + ")";
    return {Outcome::bad_input, std::move(message), BadInput::illegal, run.offset + pos, len};
}

StreamResult StreamConverter::incomplete_input(const Run& run) const {
    std::span<const char> rest(in_.data(), std::min(run.have, kMaxSequenceShown));
    std::string message = run.input.name + ": incomplete character at the end of the input, byte offset " +
                          std::to_string(run.offset) + " (bytes: " + hex_bytes(rest) + "); the input may be cut short";
    return {Outcome::bad_input, std::move(message), BadInput::incomplete, run.offset, run.have};
}

}  // namespace icvconv
