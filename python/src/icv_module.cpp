// icv._icv: every module as a Python codec, and icvconv's conversions of
// bytes and files. The Python package icv builds its API on this.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec.h"
#include "file_input.h"
#include "icv/detect.h"
#include "icv/encodings.h"
#include "icv/loader.h"
#include "module_dir.h"
#include "modules.h"
#include "options.h"
#include "stream.h"

namespace py = pybind11;

namespace {

// The Python side of a codec's modules: UTF-8, or a str's own code units.
constexpr const char* kPivot = "UTF-8";
constexpr const char* kUnits = "UCS-2LE";

[[noreturn]] void raise_lookup(const icv::Error& error) { throw py::value_error(error.message); }

py::object conversion_error(const std::string& message, const icvconv::StreamResult& r, const std::string& from) {
    py::object type = py::module_::import("icv._errors").attr("ConversionError");
    const char* reason = r.bad == icvconv::BadInput::illegal      ? "illegal input sequence"
                         : r.bad == icvconv::BadInput::incomplete ? "incomplete character"
                                                                  : "input changed";
    py::object offset = r.bad == icvconv::BadInput::none ? py::object(py::none()) : py::object(py::int_(r.offset));
    return type(message, offset, r.length, from, reason);
}

// What a failed conversion raises: ConversionError for bad input, OSError
// for what reading or writing met.
[[noreturn]] void raise_result(const icvconv::StreamResult& r, const std::string& from) {
    if (r.outcome == icvconv::Outcome::bad_input) {
        std::string message = r.message;
        if (r.bad == icvconv::BadInput::illegal) {
            message += "; pass errors='ignore' to drop it, or errors='replace' or 'hex'";
        }
        py::object exc = conversion_error(message, r, from);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        throw py::error_already_set();
    }
    PyErr_SetString(PyExc_OSError, r.message.c_str());
    throw py::error_already_set();
}

// OSError(code, message[, filename]): the subclass of its errno.
[[noreturn]] void raise_os_error(const icv::Error& e, const std::string& filename = {}) {
    py::object os_error = py::module_::import("builtins").attr("OSError");
    py::object exc = filename.empty() ? os_error(e.code, e.message) : os_error(e.code, e.message, filename);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// icvconv's modes: errors for illegal input, unmappable for characters the
// target lacks; Python's names 'strict' and 'ignore' too.
std::uint32_t behavior_of(const std::string& errors, const std::string& unmappable) {
    const std::string illegal = errors == "strict" ? "stop" : errors == "ignore" ? "drop" : errors;
    auto a = icvconv::parse_illegal_mode(illegal);
    if (!a) throw py::value_error("errors='" + errors + "': choose 'strict', 'ignore', 'replace' or 'hex'");
    auto b = icvconv::parse_unmappable_mode(unmappable);
    if (!b) throw py::value_error("unmappable='" + unmappable + "': choose 'replace', 'drop', 'hex' or 'translit'");
    return *a | *b;
}

// A module found stays loaded for the next call: loading it again costs far
// more than converting a short text.
icv::Module find_module(const std::string& from, const std::string& to) {
    static std::mutex mutex;
    static auto* found = new std::map<std::pair<std::string, std::string>, icv::Module>;  // outlives every call
    std::lock_guard lock(mutex);
    auto known = found->find({from, to});
    if (known != found->end()) return known->second;
    auto module = icvconv::find_module(icvpy::module_dir(), from, to);
    if (!module) raise_lookup(module.error());
    return found->emplace(std::pair{from, to}, std::move(*module)).first->second;
}

class MemoryReader : public icvconv::Reader {
public:
    explicit MemoryReader(std::span<const char> bytes) : rest_(bytes) {}
    icv::Result<std::size_t> read(std::span<char> buf) override {
        std::size_t n = std::min(buf.size(), rest_.size());
        std::memcpy(buf.data(), rest_.data(), n);
        rest_ = rest_.subspan(n);
        return n;
    }

private:
    std::span<const char> rest_;
};

class MemoryWriter : public icvconv::Writer {
public:
    explicit MemoryWriter(icvpy::Output& out) : out_(out) {}
    icv::Status write(std::span<const char> bytes) override {
        out_.append(bytes);
        return {};
    }

private:
    icvpy::Output& out_;
};

constexpr std::size_t kSmallestBuffer = 4096;

py::bytes convert(py::buffer data, const std::string& from, const std::string& to, const std::string& errors,
                  const std::string& unmappable) {
    const std::uint32_t behavior = behavior_of(errors, unmappable);
    icv::Module module = find_module(from, to);
    py::buffer_info info = data.request();
    const std::span<const char> in(static_cast<const char*>(info.ptr),
                                   static_cast<std::size_t>(info.size * info.itemsize));
    icvpy::Output text(in.size() + in.size() / 2 + 1);
    icvconv::StreamResult result;
    {
        py::gil_scoped_release unlocked;
        MemoryWriter out(text);
        icvconv::Progress quiet(false, -1);
        // Buffers no larger than the text: a short one is not worth 192 KB.
        const std::size_t buffer = std::clamp(in.size(), kSmallestBuffer, icvconv::kDefaultBufferSize);
        icvconv::StreamConverter stream(module, behavior, buffer, out, quiet);
        MemoryReader reader(in);
        result = stream.convert({reader, "data", in.size()});
    }
    if (result.outcome != icvconv::Outcome::converted) raise_result(result, icv::canonical_encoding_name(from));
    return py::bytes(text.data(), text.used());
}

icv::CutPoint cut_of(const std::string& encoding) {
    const icv::CutPoint cut = icv::cut_point(icv::canonical_encoding_name(encoding));
    if (cut == icv::CutPoint::none) {
        throw py::value_error(encoding + " text cannot be cut into ranges; convert its files whole");
    }
    return cut;
}

// The first cut point at or after pos in the file at path, as icvconv -j
// finds it.
std::uint64_t next_cut(const std::string& path, std::uint64_t pos, const std::string& encoding) {
    const icv::CutPoint cut = cut_of(encoding);
    icvconv::OpenInput in;
    icv::Result<icvconv::CutFinder::Found> found = icv::Error{};
    {
        py::gil_scoped_release unlocked;
        if (icv::Status s = icvconv::open_input(path, in); !s) {
            found = s.error();
        } else {
            icvconv::FdBytes bytes(in.fd);
            icvconv::FileRange file{bytes, path, 0, in.size.value_or(0)};
            found = icvconv::CutFinder(file, cut).next(pos);
        }
    }
    if (!found) raise_os_error(found.error(), path);
    return **found;
}

// Blocks that held ranges' output (or a decoding's units), kept for the ones
// after them: a Dask worker hands a freed large block back to the system at
// once (MALLOC_TRIM_THRESHOLD_), and faulting in a fresh one for every range
// took longer than converting it.
class BlockPool {
public:
    icvpy::Output take(std::size_t capacity) {
        {
            std::lock_guard lock(mutex_);
            if (!kept_.empty()) {
                icvpy::Output out = std::move(kept_.back());
                kept_.pop_back();
                out.truncate(0);
                out.reserve(capacity);
                return out;
            }
        }
        return icvpy::Output(capacity);
    }
    void give(icvpy::Output out) {
        std::lock_guard lock(mutex_);
        if (kept_.size() < kKept && out.capacity() <= kLargestKept) kept_.push_back(std::move(out));
    }

private:
    // A worker thread's range being converted and the few converted ones
    // waiting for their place in the output.
    static constexpr std::size_t kKept = 4;
    // A larger block (a decoding of hundreds of megabytes, ranges asked for
    // that large) is rare, and too much memory to hold on to after it.
    static constexpr std::size_t kLargestKept = std::size_t{128} << 20;
    std::mutex mutex_;
    std::vector<icvpy::Output> kept_;
};

BlockPool& block_pool() {
    static BlockPool* pool = new BlockPool;  // never destroyed: pieces may outlive the module's globals
    return *pool;
}

// A range's converted bytes, to Python a read-only buffer; its block goes
// back to the pool with it. Pickled, as it travels between workers, it is
// bytes.
class Piece {
public:
    explicit Piece(icvpy::Output out) : out_(std::move(out)) {}
    Piece(const Piece&) = delete;
    Piece(Piece&& other) noexcept : out_(std::exchange(other.out_, std::nullopt)) {}
    ~Piece() {
        if (out_) block_pool().give(std::move(*out_));
    }
    std::span<const char> bytes() const { return {out_->data(), out_->used()}; }
    std::size_t capacity() const { return out_->capacity(); }

private:
    std::optional<icvpy::Output> out_;
};

// The bytes [pos, end) of a file; or, from the first read on, the error
// that finding where they lie met.
class RangeReader : public icvconv::Reader {
public:
    RangeReader(const icvconv::FileBytes& bytes, std::uint64_t pos, std::uint64_t end, std::optional<icv::Error> failed)
        : bytes_(bytes), pos_(pos), end_(end), failed_(std::move(failed)) {}
    icv::Result<std::size_t> read(std::span<char> buf) override {
        if (failed_) return *failed_;
        if (pos_ >= end_) return std::size_t{0};
        auto got = bytes_.read_at(pos_, buf.first(std::min<std::uint64_t>(buf.size(), end_ - pos_)));
        if (got) pos_ += *got;
        return got;
    }

private:
    const icvconv::FileBytes& bytes_;
    std::uint64_t pos_;
    const std::uint64_t end_;
    const std::optional<icv::Error> failed_;
};

// Converts the file at path, of size bytes when its ranges were planned,
// from the first cut point at or after start to the first at or after end,
// as icvconv -j converts one of its segments: messages name the file and
// count offsets from its start. writer_for gets the range's length once its
// cut points are found, and gives where its output goes.
icvconv::StreamResult convert_cut_range(const std::string& path, std::uint64_t size, std::uint64_t start,
                                        std::uint64_t end, const icv::Module& module, std::uint32_t behavior,
                                        icv::CutPoint cut, std::size_t buffer_size,
                                        const std::function<icvconv::Writer&(std::uint64_t)>& writer_for) {
    icvconv::OpenInput in;
    if (icv::Status s = icvconv::open_input(path, in); !s) return {icvconv::Outcome::unreadable, s.error().message};
    if (in.size != size) return {icvconv::Outcome::bad_input, icvconv::changed_message(path)};
    icvconv::FdBytes bytes(in.fd);
    icvconv::FileRange file{bytes, path, 0, size};
    icvconv::CutFinder cuts(file, cut);
    std::optional<icv::Error> failed;
    std::uint64_t begin = 0;
    std::uint64_t stop = 0;
    if (auto a = cuts.next(start); !a) {
        failed = a.error();
    } else {
        begin = stop = **a;
        // Past end: the range holds no cut point, and is empty.
        if (begin < end) {
            auto b = cuts.next(end);
            if (b) stop = **b;
            if (!b) failed = b.error();
        }
    }
    icvconv::Progress quiet(false, -1);
    icvconv::StreamConverter stream(module, behavior, buffer_size, writer_for(stop - begin), quiet);
    RangeReader reader(bytes, begin, stop, std::move(failed));
    icvconv::StreamResult r = stream.convert({reader, path, std::nullopt, begin});
    if (r.outcome == icvconv::Outcome::converted && in.changed()) {
        return {icvconv::Outcome::bad_input, icvconv::changed_message(path)};
    }
    return r;
}

// A range converted into a block of the pool, held until its place in the
// output is known.
Piece convert_range(const std::string& path, std::uint64_t size, std::uint64_t start, std::uint64_t end,
                    const std::string& from, const std::string& to, const std::string& errors,
                    const std::string& unmappable) {
    const std::uint32_t behavior = behavior_of(errors, unmappable);
    const icv::CutPoint cut = cut_of(from);
    icv::Module module = find_module(from, to);
    std::optional<icvpy::Output> text;
    std::optional<MemoryWriter> out;
    icvconv::StreamResult result;
    {
        py::gil_scoped_release unlocked;
        result = convert_cut_range(path, size, start, end, module, behavior, cut, icvconv::kParallelBufferSize,
                                   [&](std::uint64_t length) -> icvconv::Writer& {
                                       // Twice the input holds the output of every conversion
                                       // but those that spell out bad bytes; those grow it.
                                       text.emplace(block_pool().take(2 * length + 1));
                                       return out.emplace(*text);
                                   });
    }
    if (result.outcome != icvconv::Outcome::converted) {
        if (text) block_pool().give(std::move(*text));
        raise_result(result, icv::canonical_encoding_name(from));
    }
    return Piece(std::move(*text));
}

// A range whose output starts at the start of the file fd (named output in
// messages) written there as it converts, in a stream's cache-sized steps;
// gives the number of bytes written.
std::uint64_t write_range(const std::string& path, std::uint64_t size, std::uint64_t start, std::uint64_t end, int fd,
                          const std::string& output, const std::string& from, const std::string& to,
                          const std::string& errors, const std::string& unmappable) {
    const std::uint32_t behavior = behavior_of(errors, unmappable);
    const icv::CutPoint cut = cut_of(from);
    icv::Module module = find_module(from, to);
    icvconv::FdWriter out(fd, output, icvconv::FdWriter::Order::positional);
    icvconv::StreamResult result;
    {
        py::gil_scoped_release unlocked;
        result = convert_cut_range(path, size, start, end, module, behavior, cut, icvconv::kDefaultBufferSize,
                                   [&](std::uint64_t) -> icvconv::Writer& { return out; });
    }
    if (result.outcome != icvconv::Outcome::converted) raise_result(result, icv::canonical_encoding_name(from));
    return *out.end();
}

void convert_file(const std::string& src, const std::string& dst, const std::string& from, const std::string& to,
                  const std::string& errors, const std::string& unmappable, unsigned jobs,
                  const std::string& temp_tag) {
    const std::uint32_t behavior = behavior_of(errors, unmappable);
    if (jobs == 0 || jobs > icvconv::kMaxJobs) {
        throw py::value_error("jobs=" + std::to_string(jobs) + ": give 1 to " + std::to_string(icvconv::kMaxJobs));
    }
    icv::Module module = find_module(from, to);
    icvconv::StreamResult result;
    {
        py::gil_scoped_release unlocked;
        result = icvconv::convert_file(module, from, behavior, jobs, src, dst, temp_tag);
    }
    if (result.outcome != icvconv::Outcome::converted) raise_result(result, icv::canonical_encoding_name(from));
}

// Removes what a killed convert_file(..., temp_tag) left; whether there was
// anything.
bool remove_temp(const std::string& dst, const std::string& temp_tag) {
    auto temp = icvconv::OutputFile::tagged_temp(dst, temp_tag);
    if (!temp) raise_os_error(temp.error());
    if (unlink(temp->c_str()) == 0) return true;
    const int code = errno;
    if (code == ENOENT) return false;
    raise_os_error(icv::Error{code, dst + ": cannot remove " + temp->string() + ": " + icv::errno_text(code)});
}

// The modules of one codec: what it reads into a str, each way, and what
// writes it back.
enum class Way { read_ucs2, read_utf8, write_ucs2, write_utf8 };
constexpr int kWays = 4;

Way way_of(icvpy::Form form, bool writing) {
    if (writing) return form == icvpy::Form::ucs2 ? Way::write_ucs2 : Way::write_utf8;
    return form == icvpy::Form::ucs2 ? Way::read_ucs2 : Way::read_utf8;
}

// One encoding as a codec: its modules, each loaded when first used, and
// idle conversions kept for the next call.
class Codec {
public:
    explicit Codec(const std::string& name) : name_(icv::canonical_encoding_name(name)) {}

    const std::string& name() const { return name_; }

    bool has(Way way) {
        std::lock_guard lock(mutex_);
        return load(way) != nullptr;
    }

    icv::Conversion open(Way way) {
        std::lock_guard lock(mutex_);
        const icv::Module* module = load(way);
        if (module == nullptr) raise_lookup(errors_[index(way)]);
        auto conv = module->open();
        if (!conv) throw std::runtime_error(conv.error().message);
        return std::move(*conv);
    }

    icv::Conversion take(Way way) {
        {
            std::lock_guard lock(mutex_);
            auto& idle = idle_[index(way)];
            if (!idle.empty()) {
                icv::Conversion conv = std::move(idle.back());
                idle.pop_back();
                return conv;
            }
        }
        return open(way);
    }
    // Back from a call that ended well, and so holds nothing.
    void give(Way way, icv::Conversion conv) {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[index(way)];
        if (idle.size() < kIdleKept) idle.push_back(std::move(conv));
    }

private:
    static int index(Way way) { return static_cast<int>(way); }

    // Under mutex_.
    const icv::Module* load(Way way) {
        const int i = index(way);
        if (!modules_[i] && !tried_[i]) {
            tried_[i] = true;
            const bool writing = way == Way::write_ucs2 || way == Way::write_utf8;
            const char* other = way == Way::read_ucs2 || way == Way::write_ucs2 ? kUnits : kPivot;
            auto loaded =
                writing ? icv::Module::load(icvpy::module_dir(), other, name_) : icv::Module::load(icvpy::module_dir(), name_, other);
            if (loaded) {
                modules_[i].emplace(std::move(*loaded));
            } else {
                errors_[i] = loaded.error();
            }
        }
        return modules_[i] ? &*modules_[i] : nullptr;
    }

    static constexpr std::size_t kIdleKept = 8;
    std::string name_;
    std::mutex mutex_;
    std::optional<icv::Module> modules_[kWays];
    bool tried_[kWays] = {};
    icv::Error errors_[kWays];
    std::vector<icv::Conversion> idle_[kWays];
};

// Conversions borrowed from a codec for one call: returned when the call
// ends well, closed when it fails (they may hold part of the input).
class Borrowed : public icvpy::Conversions {
public:
    Borrowed(Codec& codec, bool writing) : codec_(codec), writing_(writing) {}
    Borrowed(const Borrowed&) = delete;
    ~Borrowed() override {
        if (std::uncaught_exceptions() > 0) return;
        for (int i = 0; i < kWays; ++i) {
            if (convs_[i]) codec_.give(static_cast<Way>(i), std::move(*convs_[i]));
        }
    }
    bool has(icvpy::Form form) override { return codec_.has(way_of(form, writing_)); }
    icv::Conversion& get(icvpy::Form form) override {
        const Way way = way_of(form, writing_);
        auto& c = convs_[static_cast<int>(way)];
        if (!c) c.emplace(codec_.take(way));
        return *c;
    }

private:
    Codec& codec_;
    bool writing_;
    std::optional<icv::Conversion> convs_[kWays];
};

// A decoder's own conversions, kept across its calls.
class Owned : public icvpy::Conversions {
public:
    Owned(std::shared_ptr<Codec> codec, bool writing) : codec_(std::move(codec)), writing_(writing) {}
    bool has(icvpy::Form form) override { return codec_->has(way_of(form, writing_)); }
    icv::Conversion& get(icvpy::Form form) override {
        const Way way = way_of(form, writing_);
        auto& c = convs_[static_cast<int>(way)];
        if (!c) c.emplace(codec_->open(way));
        return *c;
    }
    // Drops what the conversions hold.
    void reset() {
        std::vector<char> scratch(256);
        for (auto& c : convs_) {
            while (c && c->flush(scratch).error == E2BIG) scratch.resize(2 * scratch.size());
        }
    }
    const Codec& codec() const { return *codec_; }

private:
    std::shared_ptr<Codec> codec_;
    bool writing_;
    std::optional<icv::Conversion> convs_[kWays];
};

struct Span {
    py::buffer_info info;
    std::span<const char> bytes() const {
        return {static_cast<const char*>(info.ptr), static_cast<std::size_t>(info.size * info.itemsize)};
    }
};

// Stateless decoding: final as bytes.decode calls it, or leaving a
// character cut at the end, as a stream reader wants; with how many bytes
// it used.
std::pair<py::str, std::size_t> codec_decode(Codec& codec, py::buffer data, const std::string& errors, bool restore_hex,
                                             bool final) {
    Span in{data.request()};
    Borrowed convs(codec, false);
    std::size_t kept = 0;
    py::handle object = PyBytes_Check(data.ptr()) ? data : py::handle();
    // A large text's buffer is kept for the next: freed, it would go back to
    // the system, and a fresh one is faulted in page by page.
    icvpy::Output out = block_pool().take(0);
    py::str text = icvpy::decode(convs, in.bytes(), object, icvpy::error_mode(errors, false), codec.name(), final,
                                 restore_hex, out, &kept);
    block_pool().give(std::move(out));
    return {text, kept};
}

std::pair<py::bytes, std::size_t> codec_encode(Codec& codec, py::str text, const std::string& errors) {
    Borrowed convs(codec, true);
    py::bytes bytes = icvpy::encode(convs, text, icvpy::error_mode(errors, true), codec.name(), true, true);
    return {bytes, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()))};
}

// The incremental decoder: its own conversions, and the bytes of a
// character cut at the end of one call, which begin the next.
class Decoder {
public:
    Decoder(std::shared_ptr<Codec> codec, std::string errors, bool restore_hex)
        : errors(std::move(errors)), convs_(std::move(codec), false), restore_hex_(restore_hex) {}

    py::str decode(py::buffer data, bool final) {
        Span in{data.request()};
        std::span<const char> bytes = in.bytes();
        std::string joined;
        if (!pending_.empty()) {
            joined = pending_ + std::string(bytes.data(), bytes.size());
            bytes = {joined.data(), joined.size()};
        }
        std::size_t kept = 0;
        py::handle object = joined.empty() && PyBytes_Check(data.ptr()) ? data : py::handle();
        py::str text = icvpy::decode(convs_, bytes, object, icvpy::error_mode(errors, false), convs_.codec().name(),
                                     final, restore_hex_, out_, &kept);
        pending_.assign(bytes.data() + kept, bytes.size() - kept);
        return text;
    }
    void reset() {
        pending_.clear();
        convs_.reset();
    }
    py::tuple getstate() const { return py::make_tuple(py::bytes(pending_), 0); }
    void setstate(py::tuple state) {
        reset();
        pending_ = state[0].cast<std::string>();
    }

    std::string errors;

private:
    Owned convs_;
    bool restore_hex_;
    std::string pending_;
    icvpy::Output out_{0};
};

class Encoder {
public:
    Encoder(std::shared_ptr<Codec> codec, std::string errors)
        : errors(std::move(errors)), convs_(std::move(codec), true) {}

    // Always in UTF-8: what the conversion holds at the end of one call
    // must meet the next call's text in the same conversion.
    py::bytes encode(py::str text, bool final) {
        return icvpy::encode(convs_, text, icvpy::error_mode(errors, true), convs_.codec().name(), final, false);
    }
    void reset() { convs_.reset(); }

    std::string errors;

private:
    Owned convs_;
};

const char* cut_name(icv::CutPoint cut) {
    switch (cut) {
        case icv::CutPoint::after_newline_byte: return "after_newline_byte";
        case icv::CutPoint::after_newline_unit: return "after_newline_unit";
        case icv::CutPoint::none: break;
    }
    return "none";
}

const char* kind_name(icv::TextKind kind) {
    switch (kind) {
        case icv::TextKind::big5: return "big5";
        case icv::TextKind::utf8: return "utf8";
        case icv::TextKind::ascii: return "ascii";
        case icv::TextKind::no_text: break;
    }
    return "no_text";
}

py::dict detect(py::buffer data) {
    Span in{data.request()};
    icv::Detection d;
    {
        std::optional<py::gil_scoped_release> unlocked;
        if (in.bytes().size() >= (64 << 10)) unlocked.emplace();
        d = icv::detect({in.bytes().data(), in.bytes().size()});
    }
    py::list candidates;
    for (const icv::Candidate& c : d.candidates) {
        py::object first = c.first_error ? py::object(py::int_(*c.first_error)) : py::object(py::none());
        candidates.append(py::make_tuple(std::string(c.name), c.errors, first, c.plausibility));
    }
    py::dict out;
    out["kind"] = kind_name(d.kind);
    out["verdict"] = icv::verdict(d);
    out["evidence"] = icv::evidence_line(d);
    out["candidates"] = candidates;
    out["tied"] = d.tied;
    out["codes"] = d.codes;
    out["read_whole"] = d.read_whole();
    out["nul_offset"] = d.nul_offset ? py::object(py::int_(*d.nul_offset)) : py::object(py::none());
    return out;
}

}  // namespace

PYBIND11_MODULE(_icv, m) {
    m.doc() = "Conversion modules as Python codecs (the extension under the package icv)";
    m.def("module_dir", [] { return icvpy::module_dir().string(); });
    m.def("conversions", [] {
        auto found = icv::list_conversions(icvpy::module_dir());
        if (!found) throw std::runtime_error(found.error().message);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& c : *found) out.emplace_back(c.from, c.to);
        return out;
    });
    m.def("known_encodings", [] {
        py::list out;
        for (const icv::EncodingNames& e : icv::known_encodings()) {
            py::list aliases;
            for (std::string_view a : e.aliases) aliases.append(std::string(a));
            out.append(py::make_tuple(std::string(e.canonical), py::tuple(aliases), cut_name(e.cut)));
        }
        return out;
    });
    m.def("canonical_name", [](const std::string& name) { return icv::canonical_encoding_name(name); });
    m.def("cut_point",
          [](const std::string& name) { return cut_name(icv::cut_point(icv::canonical_encoding_name(name))); });
    m.def("convert", &convert, py::arg("data"), py::arg("from_"), py::arg("to"), py::arg("errors"),
          py::arg("unmappable"));
    m.def("convert_file", &convert_file, py::arg("src"), py::arg("dst"), py::arg("from_"), py::arg("to"),
          py::arg("errors"), py::arg("unmappable"), py::arg("jobs"), py::arg("temp_tag") = "");
    m.def("remove_temp", &remove_temp, py::arg("dst"), py::arg("temp_tag"));
    m.def("next_cut", &next_cut, py::arg("path"), py::arg("pos"), py::arg("encoding"));
    m.def("convert_range", &convert_range, py::arg("path"), py::arg("size"), py::arg("start"), py::arg("end"),
          py::arg("from_"), py::arg("to"), py::arg("errors"), py::arg("unmappable"));
    m.def("write_range", &write_range, py::arg("path"), py::arg("size"), py::arg("start"), py::arg("end"),
          py::arg("fd"), py::arg("output"), py::arg("from_"), py::arg("to"), py::arg("errors"), py::arg("unmappable"));
    py::class_<Piece>(m, "Piece", py::buffer_protocol())
        .def_buffer([](Piece& p) {
            return py::buffer_info(const_cast<char*>(p.bytes().data()), 1,
                                   py::format_descriptor<std::uint8_t>::format(), 1, {p.bytes().size()}, {1}, true);
        })
        .def("__len__", [](const Piece& p) { return p.bytes().size(); })
        // What Dask counts as a worker's memory.
        .def("__sizeof__", [](Piece& p) { return sizeof(Piece) + p.capacity(); })
        .def("__reduce__", [](const Piece& p) {
            return py::make_tuple(py::module_::import("builtins").attr("bytes"),
                                  py::make_tuple(py::bytes(p.bytes().data(), p.bytes().size())));
        });
    m.def("detect", &detect);
    m.attr("ILLEGAL_PREFIX") = ICV_ILLEGAL_PREFIX;
    m.attr("NON_ID_PREFIX") = ICV_NON_ID_PREFIX;

    py::class_<Codec, std::shared_ptr<Codec>>(m, "Codec")
        .def(py::init<const std::string&>())
        .def_property_readonly("name", &Codec::name)
        .def(
            "decode",
            [](Codec& c, py::buffer data, const std::string& errors, bool restore_hex) {
                return codec_decode(c, data, errors, restore_hex, true);
            },
            py::arg("data"), py::arg("errors") = "strict", py::arg("restore_hex") = false)
        .def(
            "decode_partial",
            [](Codec& c, py::buffer data, const std::string& errors) {
                return codec_decode(c, data, errors, false, false);
            },
            py::arg("data"), py::arg("errors") = "strict")
        .def("encode", &codec_encode, py::arg("text"), py::arg("errors") = "strict");
    py::class_<Decoder>(m, "Decoder")
        .def(py::init<std::shared_ptr<Codec>, std::string, bool>())
        .def_readwrite("errors", &Decoder::errors)
        .def("decode", &Decoder::decode, py::arg("data"), py::arg("final") = false)
        .def("reset", &Decoder::reset)
        .def("getstate", &Decoder::getstate)
        .def("setstate", &Decoder::setstate);
    py::class_<Encoder>(m, "Encoder")
        .def(py::init<std::shared_ptr<Codec>, std::string>())
        .def_readwrite("errors", &Encoder::errors)
        .def("encode", &Encoder::encode, py::arg("text"), py::arg("final") = false)
        .def("reset", &Encoder::reset);
}
