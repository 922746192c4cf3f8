// The streaming loop in-process: however the input is cut into reads, the
// output and the outcome are those of converting it in one piece.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "icv/loader.h"
#include "parallel.h"
#include "progress.h"
#include "stream.h"

namespace bits = icv::behavior;

namespace {

class MemoryReader : public icvconv::Reader {
public:
    explicit MemoryReader(std::string_view data) : data_(data) {}
    icv::Result<std::size_t> read(std::span<char> buf) override {
        std::size_t n = std::min(buf.size(), data_.size());
        std::copy_n(data_.data(), n, buf.data());
        data_.remove_prefix(n);
        return n;
    }

private:
    std::string_view data_;
};

class StringWriter : public icvconv::Writer {
public:
    icv::Status write(std::span<const char> bytes) override {
        text.append(bytes.data(), bytes.size());
        return {};
    }
    std::string text;
};

struct Converted {
    std::string out;
    icvconv::Outcome outcome = icvconv::Outcome::converted;
    std::string message;
};

icv::Module load_module() {
    auto module = icv::Module::load(ICV_TEST_MODULE_DIR, "BIG5+", "UCS-2LE");
    if (!module) throw std::runtime_error(module.error().message);
    return std::move(module).value();
}

const icv::Module& module() {
    static const icv::Module loaded = load_module();
    return loaded;
}

// The reference: the whole input in one call, then the end-of-input flush.
// One conversion per behaviour serves every text, since the flush resets it.
Converted convert_whole(std::string_view in, std::uint32_t behavior) {
    static std::map<std::uint32_t, icv::Conversion> conversions;
    auto it = conversions.find(behavior);
    if (it == conversions.end()) {
        auto conv = module().open(behavior);
        if (!conv) throw std::runtime_error(conv.error().message);
        it = conversions.emplace(behavior, std::move(*conv)).first;
    }
    icv::Conversion& conv = it->second;
    std::vector<char> out(in.size() * 24 + 64);
    icv::Step step = conv.convert(in, out);
    Converted result;
    result.out.assign(out.data(), step.written);
    // What the conversion holds comes before anything it did not consume, so
    // it is written before bad input is reported too.
    icv::Step flushed = conv.flush({out.data() + step.written, out.size() - step.written});
    result.out.append(out.data() + step.written, flushed.written);
    if (step.error == EILSEQ || step.error == EINVAL) {
        result.outcome = icvconv::Outcome::bad_input;
        result.message = "byte offset " + std::to_string(step.consumed);
    }
    return result;
}

Converted convert_streamed(std::string_view in, std::uint32_t behavior, std::size_t buffer_size) {
    StringWriter writer;
    icvconv::Progress quiet(false, 2);
    icvconv::StreamConverter converter(module(), behavior, buffer_size, writer, quiet);
    MemoryReader reader(in);
    icvconv::StreamResult r = converter.convert({reader, "input", in.size()});
    return {writer.text, r.outcome, r.message};
}

std::string printable(std::string_view s) {
    std::string text;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

void expect_same_as_whole(std::string_view in, std::uint32_t behavior,
                          std::initializer_list<std::size_t> buffer_sizes) {
    Converted whole = convert_whole(in, behavior);
    for (std::size_t buffer_size : buffer_sizes) {
        Converted streamed = convert_streamed(in, behavior, buffer_size);
        // Written only for a failure: the suites call this hundreds of
        // thousands of times, and formatting was most of their time.
        const auto where = [&] {
            std::ostringstream s;
            s << "input '" << printable(in) << "' behaviour 0x" << std::hex << behavior << std::dec << " buffer "
              << buffer_size;
            return s.str();
        };
        ASSERT_EQ(streamed.outcome, whole.outcome) << where() << ": " << streamed.message;
        ASSERT_TRUE(streamed.out == whole.out)
            << where() << ": '" << printable(streamed.out) << "' instead of '" << printable(whole.out) << "'";
        if (whole.outcome == icvconv::Outcome::bad_input) {
            ASSERT_NE(streamed.message.find(whole.message + " "), std::string::npos)
                << where() << ": " << streamed.message;
        }
    }
}

const std::uint32_t kRestoreBehaviors[] = {
    bits::restore_hex,
    bits::unhex_illegal,
    bits::unhex_non_id,
};

// Every text of up to 5 pieces, each a letter of the groups or a whole
// prefix: each way a group can start, break off, overlap or follow another
// and be cut by a read.
TEST(Streaming, HexGroupsCutAnywhereRestoreAsInOnePiece) {
    const std::vector<std::string> pieces = {"I", "N", "L", "-", "4", "IL--", "NI--"};
    std::vector<std::string> texts = {""};
    for (std::size_t begin = 0, count = 1; count <= 5; ++count) {
        std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (const std::string& piece : pieces) texts.push_back(texts[i] + piece);
        }
        begin = end;
    }
    for (std::uint32_t behavior : kRestoreBehaviors) {
        for (const std::string& text : texts) {
            expect_same_as_whole(text, behavior, {1, 2, 3});
            if (HasFatalFailure()) return;
        }
    }
}

// Longer random texts with double-byte characters, illegal bytes and lead
// bytes at the end, in small and odd buffer sizes.
TEST(Streaming, MixedInputInSmallReadsConvertsAsInOnePiece) {
    const std::vector<std::string> pieces = {
        "I", "N", "L", "-", "4", "f", "x", "IL--", "NI--", "\xA4\x40", "\xA4", "\x80", "\xA4\x0A", "\xF9\xFE",
    };
    const std::uint32_t behaviors[] = {
        0,
        bits::drop_illegal,
        bits::hex_illegal | bits::restore_hex,
        bits::str_replace_illegal | bits::unhex_illegal,
        bits::drop_illegal | bits::unhex_non_id,
    };
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        std::size_t count = random() % 16;
        for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        for (std::uint32_t behavior : behaviors) {
            expect_same_as_whole(text, behavior, {1, 2, 3, 7});
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Streaming, ConvertsOutputLargerThanItsBuffersInPieces) {
    // Hex groups make the output 12 times the input: E2BIG over and over.
    std::string text;
    for (int i = 0; i < 500; ++i)
        text +=
            "\x80"
            "A\xA4\x40";
    expect_same_as_whole(text, bits::hex_illegal, {1, 7, 100, 4096});
}

// A file in memory that counts the bytes read from it.
class CountingBytes : public icvconv::FileBytes {
public:
    explicit CountingBytes(std::string_view data) : data_(data) {}
    icv::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) const override {
        std::size_t n = offset < data_.size() ? std::min(buf.size(), data_.size() - offset) : 0;
        std::copy_n(data_.data() + offset, n, buf.data());
        read_ += n;
        return n;
    }
    std::uint64_t bytes_read() const { return read_; }

private:
    std::string_view data_;
    mutable std::atomic<std::uint64_t> read_{0};
};

// Lines far longer than a segment: the cut points are searched for once,
// so a parallel run reads each byte to convert it and at most once more to
// find where to cut, whatever the chunk size.
TEST(ParallelRun, ReadsEachByteAtMostOnceMoreThanOneStream) {
    const std::string line(200000, 'a');
    const std::vector<std::string> texts = {
        line + "\xA4\x40",                        // no newline at all
        line + "\n" + line + "\n" + line,         // a few long lines
        "short\n" + line + "\nshort\n\n" + line,  // and short ones between
    };
    for (const std::string& text : texts) {
        const Converted one = convert_streamed(text, 0, icvconv::kDefaultBufferSize);
        ASSERT_EQ(one.outcome, icvconv::Outcome::converted) << one.message;
        for (std::size_t chunk : {1000, 65536}) {
            CountingBytes bytes(text);
            StringWriter writer;
            icvconv::Progress quiet(false, 2);
            icvconv::ParallelPlan plan;
            plan.jobs = 4;
            plan.chunk_size = chunk;
            plan.buffer_size = 4096;
            plan.cut = icv::CutPoint::after_newline_byte;
            icvconv::FileRange file{bytes, "input", 0, text.size()};
            icvconv::StreamResult r = icvconv::convert_in_parallel(module(), 0, plan, file, writer, quiet);
            EXPECT_EQ(r.outcome, icvconv::Outcome::converted) << r.message;
            EXPECT_TRUE(writer.text == one.out) << "chunk " << chunk << ": " << writer.text.size() << " bytes";
            EXPECT_LE(bytes.bytes_read(), 2 * text.size()) << "chunk " << chunk << ", " << text.size() << " bytes";
        }
    }
}

// Output written at offsets from any thread, as a file takes it: each write
// after a pause of its own, so that the threads' writes land in ever other
// orders; a write that would reach past the size limit fails, as it does on
// a file at its limit.
class PlacedWriter : public icvconv::Writer {
public:
    PlacedWriter(std::uint64_t start, std::optional<std::uint64_t> limit = std::nullopt)
        : start_(start), end_(start), limit_(limit) {}
    icv::Status write(std::span<const char> bytes) override {
        icv::Status written = write_at(end_, bytes);
        end_ += bytes.size();
        return written;
    }
    std::optional<std::uint64_t> end() const override { return end_; }
    void set_end(std::uint64_t offset) override { end_ = offset; }
    icv::Status write_at(std::uint64_t offset, std::span<const char> bytes) override {
        std::this_thread::sleep_for(std::chrono::microseconds(offset * 2654435761u % 61));
        std::lock_guard lock(mutex_);
        if (limit_ && offset + bytes.size() > *limit_) return icv::Error{EFBIG, "out: cannot write: File too large"};
        if (offset < start_) return icv::Error{EINVAL, "a write before the start"};
        const std::size_t at = offset - start_;
        if (text_.size() < at + bytes.size()) {
            text_.resize(at + bytes.size());
            times_.resize(at + bytes.size());
        }
        std::copy(bytes.begin(), bytes.end(), text_.begin() + at);
        for (std::size_t i = 0; i < bytes.size(); ++i) ++times_[at + i];
        return {};
    }
    // What was written from the start on; each byte written other than once
    // is a fault.
    const std::string& text() const { return text_; }
    std::size_t bytes_not_written_once() const {
        return static_cast<std::size_t>(std::count_if(times_.begin(), times_.end(), [](int n) { return n != 1; }));
    }

private:
    const std::uint64_t start_;
    std::uint64_t end_;
    const std::optional<std::uint64_t> limit_;
    std::mutex mutex_;
    std::string text_;
    std::vector<int> times_;
};

icvconv::StreamResult convert_placed(std::string_view text, std::uint32_t behavior, unsigned jobs, std::size_t chunk,
                                     icvconv::Writer& out) {
    CountingBytes bytes(text);
    icvconv::Progress quiet(false, 2);
    icvconv::ParallelPlan plan;
    plan.jobs = jobs;
    plan.chunk_size = chunk;
    plan.buffer_size = 256;  // many blocks per segment
    plan.cut = icv::CutPoint::after_newline_byte;
    icvconv::FileRange file{bytes, "input", 0, text.size()};
    return icvconv::convert_in_parallel(module(), behavior, plan, file, out, quiet);
}

// Lines of 0 to 300 characters, double-byte ones among them.
std::string lines_of_text(std::size_t count) {
    std::mt19937 random(20261221);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t n = random() % 300; n > 0; --n) text += random() % 3 ? "\xA4\x40" : "x";
        text += '\n';
    }
    return text;
}

// Each segment's output at its offset, counted from where the output stood:
// the one-stream bytes, every byte written once, and the output's end moved
// past them, at every chunk size and thread count.
TEST(ParallelRun, PlacedOutputIsTheOneStreamOutputEachByteOnce) {
    const std::string text = lines_of_text(300);
    const Converted one = convert_streamed(text, 0, icvconv::kDefaultBufferSize);
    ASSERT_EQ(one.outcome, icvconv::Outcome::converted) << one.message;
    for (unsigned jobs : {2, 3, 8}) {
        for (std::size_t chunk : {1, 100, 2000, 20000}) {
            const std::string what = "-j " + std::to_string(jobs) + " chunk " + std::to_string(chunk);
            PlacedWriter out(1000);
            icvconv::StreamResult r = convert_placed(text, 0, jobs, chunk, out);
            EXPECT_EQ(r.outcome, icvconv::Outcome::converted) << what << ": " << r.message;
            EXPECT_TRUE(out.text() == one.out) << what << ": " << out.text().size() << " bytes";
            EXPECT_EQ(out.bytes_not_written_once(), 0u) << what;
            EXPECT_EQ(out.end(), 1000 + one.out.size()) << what;
        }
    }
}

// A write that fails, in whichever segment it falls, ends the run as it
// ends one stream: with the write's error when it comes before any bad
// input, with the bad input when that comes first; never with success.
TEST(ParallelRun, PlacedWriteErrorEndsTheRunAsInOneStream) {
    const std::string clean = lines_of_text(200);
    std::string damaged = clean;
    damaged.insert(damaged.find('\n', damaged.size() / 2) + 1, "\x80");  // where a character begins
    const std::size_t out_size = convert_streamed(clean, 0, icvconv::kDefaultBufferSize).out.size();
    // What converts before the bad byte: a limit just below it fails a write
    // of the damaged segment's last output, one at it lets the bad byte end
    // the run.
    const std::size_t before_bad = convert_streamed(damaged, 0, icvconv::kDefaultBufferSize).out.size();
    for (const std::string& text : {clean, damaged}) {
        for (std::uint64_t limit :
             {std::size_t{0}, std::size_t{1}, out_size / 3, before_bad - 1, before_bad, out_size - 1}) {
            PlacedWriter stream_out(0, limit);
            icvconv::Progress quiet(false, 2);
            icvconv::StreamConverter converter(module(), 0, icvconv::kDefaultBufferSize, stream_out, quiet);
            MemoryReader reader(text);
            const icvconv::StreamResult one = converter.convert({reader, "input", text.size()});
            ASSERT_NE(one.outcome, icvconv::Outcome::converted) << "limit " << limit;
            for (std::size_t chunk : {64, 3000}) {
                PlacedWriter out(0, limit);
                icvconv::StreamResult r = convert_placed(text, 0, 4, chunk, out);
                const std::string what = "limit " + std::to_string(limit) + " chunk " + std::to_string(chunk);
                EXPECT_EQ(r.outcome, one.outcome) << what << ": " << r.message;
                EXPECT_EQ(r.message, one.message) << what;
            }
        }
    }
}

// Bad input in a segment whose thread ends while another thread still
// writes the output of segments before it: the run ends with the bad input,
// as one stream does, whichever thread comes to it first.
TEST(ParallelRun, BadInputEndsTheRunWhileOutputBeforeItIsWritten) {
    std::string text = lines_of_text(300);
    text.insert(text.find('\n', text.size() * 3 / 4) + 1, "\x80");
    const Converted one = convert_streamed(text, 0, icvconv::kDefaultBufferSize);
    ASSERT_EQ(one.outcome, icvconv::Outcome::bad_input);
    for (int round = 0; round < 10; ++round) {
        for (std::size_t chunk : {64, 500}) {
            PlacedWriter out(0);
            icvconv::StreamResult r = convert_placed(text, 0, 8, chunk, out);
            ASSERT_EQ(r.outcome, icvconv::Outcome::bad_input) << "round " << round << " chunk " << chunk;
            ASSERT_NE(r.message.find(one.message), std::string::npos) << r.message;
        }
    }
}

TEST(Progress, LineShowsShareRateAndTimeLeft) {
    struct Case {
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        double seconds;
        std::string line;
    };
    const std::uint64_t mib = 1 << 20;
    const std::vector<Case> cases = {
        {50 * mib, 100 * mib, 1.0, "f: 50.0 MiB of 100.0 MiB (50%), 50.0 MiB/s, 1 s left"},
        {1024, std::nullopt, 2.0, "f: 1.0 KiB, 512 B/s"},
        {0, 10, 0.0, "f: 0 B of 10 B (0%)"},
        {1 * mib, 3901 * mib, 1.0, "f: 1.0 MiB of 3.8 GiB (0%), 1.0 MiB/s, 1:05:00 left"},
        {10, 10, 1.0, "f: 10 B of 10 B (100%), 10 B/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(icvconv::format_progress("f", c.done, c.total, c.seconds), c.line);
    }
}

}  // namespace
