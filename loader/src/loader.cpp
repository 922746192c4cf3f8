/*
 * Loads conversion modules, shared objects named after an encoding pair, and runs conversions
 * through the C entry points they export. Loading checks the names, then the file, then its ELF
 * form, before the dynamic loader maps it and the entry points are looked up. A Module opens
 * Conversions, and both hold the same reference-counted library, so the code stays mapped while
 * either can still call into it. Calls that report failure through errno have it cleared first and
 * read straight after, so an old code is not taken for a new one.
 */
#include "icv/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>
#include <utility>

#include "elf_check.h"
#include "icv/encodings.h"

namespace icv {

namespace {

void* const kOpenFailed = ICV_OPEN_FAILED;
constexpr std::size_t kConvertFailed = static_cast<std::size_t>(-1);

// The module takes char* even for input it only reads, and reads an empty
// buffer's null pointer as "no input" (a reset); this gives it a real
// address for empty spans instead.
char empty_buffer[1];

char* input_pointer(std::span<const char> in) { return in.empty() ? empty_buffer : const_cast<char*>(in.data()); }

// The shared byte stands in only when the room passed along with it is 0.
char* output_pointer(std::span<char> out) { return out.empty() ? empty_buffer : out.data(); }

Error closed_error() { return Error{EBADF, "the conversion is closed"}; }

}  // namespace

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

namespace detail {

// Owns the dlopen handle. The function pointers are valid only while it is open, and copying is
// deleted because two owners would close the same handle twice.
struct Library {
    std::filesystem::path file;
    void* handle = nullptr;
    icv_open_fn* open = nullptr;
    icv_open_attr_fn* open_attr = nullptr;
    icv_iconv_fn* iconv = nullptr;
    icv_iconvstr_fn* iconvstr = nullptr;
    icv_iconvctl_fn* iconvctl = nullptr;
    icv_close_fn* close = nullptr;

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        // The handle is still null when dlopen failed, and there is then nothing to close.
        if (handle != nullptr) dlclose(handle);
    }
};

}  // namespace detail

namespace {

// Stores the symbol in the slot with the slot's own function type. A symbol whose address is null
// counts as missing, and the slot then keeps its null.
template <typename Fn>
bool resolve(detail::Library& lib, const char* name, Fn& slot) {
    dlerror();
    void* symbol = dlsym(lib.handle, name);
    if (symbol == nullptr) return false;
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

// Returns the name of the first entry point the module lacks, or nullptr.
const char* resolve_entry_points(detail::Library& lib) {
    if (!resolve(lib, ICV_OPEN_NAME, lib.open)) return ICV_OPEN_NAME;
    if (!resolve(lib, ICV_OPEN_ATTR_NAME, lib.open_attr)) return ICV_OPEN_ATTR_NAME;
    if (!resolve(lib, ICV_ICONV_NAME, lib.iconv)) return ICV_ICONV_NAME;
    if (!resolve(lib, ICV_ICONVSTR_NAME, lib.iconvstr)) return ICV_ICONVSTR_NAME;
    if (!resolve(lib, ICV_ICONVCTL_NAME, lib.iconvctl)) return ICV_ICONVCTL_NAME;
    if (!resolve(lib, ICV_CLOSE_NAME, lib.close)) return ICV_CLOSE_NAME;
    return nullptr;
}

// Runs ahead of the dynamic loader so that a missing file keeps its own errno code, such as
// ENOENT, where a dlopen failure gives ENOEXEC. stat follows symbolic links, so a link to a
// regular file passes.
Status check_module_file(const std::filesystem::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        // Copied at once, because building the message allocates and may change errno.
        int code = errno;
        return Error{code, "cannot load conversion module " + file.string() + ": " + errno_text(code)};
    }
    if (!S_ISREG(st.st_mode)) {
        return Error{ENOEXEC, "cannot load conversion module " + file.string() + ": not a regular file"};
    }
    return {};
}

}  // namespace

std::string module_file_name(std::string_view from, std::string_view to) {
    std::string name;
    // The 4 is one '%' plus the three characters of ".so": "UTF-8" and "BIG5+" make
    // "UTF-8%BIG5+.so", 5 + 5 + 4 = 14 characters.
    name.reserve(from.size() + to.size() + 4);
    name.append(from).append("%").append(to).append(".so");
    return name;
}

// An accepted name can stand as one half of a module file name: it cannot lead into another
// directory or blur where the two halves meet. list_conversions applies the same rule to the names
// it finds.
Status check_encoding_name(std::string_view name) {
    auto refuse = [&](const char* why) {
        return Error{EINVAL, "invalid encoding name '" + std::string(name) + "': " + why};
    };
    if (name.empty()) return refuse("it is empty");
    if (name == "." || name == "..") return refuse("it names a directory");
    if (name.find('/') != std::string_view::npos) return refuse("it contains '/'");
    // '%' separates the two names in a module file name.
    if (name.find('%') != std::string_view::npos) return refuse("it contains '%'");
    // The path reaches the system as a C string, which would end at the NUL and name another file.
    if (name.find('\0') != std::string_view::npos) return refuse("it contains a NUL byte");
    return {};
}

Result<Module> Module::load(const std::filesystem::path& dir, std::string_view from, std::string_view to) {
    for (std::string_view name : {from, to}) {
        if (Status ok = check_encoding_name(name); !ok) return ok.error();
    }
    return load_file(dir / module_file_name(canonical_encoding_name(from), canonical_encoding_name(to)));
}

Result<Module> Module::load_file(const std::filesystem::path& file) {
    // Both checks must come before dlopen, which already runs the module's initialisers.
    if (Status ok = check_module_file(file); !ok) return ok.error();
    if (Status ok = detail::check_elf_shared_object(file); !ok) return ok.error();
    auto lib = std::make_shared<detail::Library>();
    // A path without '/' would make the dynamic loader search its own path.
    std::error_code ec;
    lib->file = std::filesystem::absolute(file, ec);
    // If no absolute path can be formed, the path is used as given.
    if (ec) lib->file = file;
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a conversion.
    // RTLD_LOCAL keeps the entry points, which have the same names in each module, from being seen
    // by modules loaded later.
    lib->handle = dlopen(lib->file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib->handle == nullptr) {
        const char* why = dlerror();
        return Error{ENOEXEC, "cannot load conversion module " + file.string() + ": " +
                                  (why != nullptr ? why : "unknown dynamic loader error")};
    }
    // Returning here drops the only reference to the library, whose destructor unloads the module.
    if (const char* missing = resolve_entry_points(*lib)) {
        return Error{ENOSYS, "cannot use conversion module " + file.string() + ": it does not export the entry point " +
                                 missing};
    }
    return Module(std::move(lib));
}

Module::Module(std::shared_ptr<const detail::Library> library) noexcept : library_(std::move(library)) {}

const std::filesystem::path& Module::file() const noexcept { return library_->file; }

// Both open entry points fail with (void*)-1 and errno.
Result<Conversion> Module::opened(void* handle) const {
    // Null is refused as well, because a Conversion uses a null handle to mean closed.
    if (handle == kOpenFailed || handle == nullptr) {
        // Relies on the callers having set errno to 0 before the open call.
        int code = errno != 0 ? errno : ENOMEM;
        return Error{code, "cannot open a conversion with " + file().string() + ": " + errno_text(code)};
    }
    return Conversion(library_, handle);
}

Result<Conversion> Module::open() const {
    errno = 0;
    return opened(library_->open(nullptr));
}

namespace {
// One conversion call's outcome, read right after the call while errno
// still holds its code.
Step make_step(std::size_t result, std::size_t consumed, std::size_t written) {
    // The counts are filled in on failure too, so a caller can go on from where the call stopped:
    // 10 bytes given and 4 left means 6 consumed, whatever the error.
    Step step;
    step.consumed = consumed;
    step.written = written;
    if (result == kConvertFailed) {
        // A module that fails without saying why still must not pass for success.
        step.error = errno != 0 ? errno : EILSEQ;
    } else {
        step.non_identical = result;
    }
    return step;
}
}  // namespace

Result<Conversion> Module::open(std::uint32_t behavior) const {
    errno = 0;
    return opened(library_->open_attr(static_cast<int>(behavior), nullptr));
}

// One-shot conversion that needs no open handle. The buffer pointers go in by value, so progress
// shows only in the two remaining counts.
Step Module::convert_string(std::span<const char> in, std::span<char> out, int flags) const {
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    errno = 0;
    std::size_t result = library_->iconvstr(input_pointer(in), &in_left, output_pointer(out), &out_left, flags);
    return make_step(result, in.size() - in_left, out.size() - out_left);
}

Conversion::Conversion(std::shared_ptr<const detail::Library> library, void* handle) noexcept
    : library_(std::move(library)), handle_(handle) {}

// The source is left with a null handle and no library, the same state as after close().
Conversion::Conversion(Conversion&& other) noexcept
    : library_(std::move(other.library_)), handle_(std::exchange(other.handle_, nullptr)) {}

Conversion& Conversion::operator=(Conversion&& other) noexcept {
    if (this != &other) {
        // The old handle must go back to the module that opened it, so this comes before library_
        // is replaced.
        close();
        library_ = std::move(other.library_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Conversion::~Conversion() { close(); }

void Conversion::close() noexcept {
    // The handle is closed while the library is still held, as the reset below may drop the last
    // reference and unload the code. A second call finds a null handle and does nothing.
    if (handle_ != nullptr) library_->close(handle_);
    handle_ = nullptr;
    library_.reset();
}

Step Conversion::convert(std::span<const char> in, std::span<char> out) {
    if (handle_ == nullptr) return Step{.error = EBADF};
    // Empty input never reaches the module; pending output is asked for through flush() instead.
    if (in.empty()) return Step{};
    char* in_pos = input_pointer(in);
    char* out_pos = output_pointer(out);
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    errno = 0;
    std::size_t result = library_->iconv(handle_, &in_pos, &in_left, &out_pos, &out_left);
    return make_step(result, in.size() - in_left, out.size() - out_left);
}

Step Conversion::flush(std::span<char> out) {
    if (handle_ == nullptr) return Step{.error = EBADF};
    char* out_pos = output_pointer(out);
    std::size_t out_left = out.size();
    errno = 0;
    // Null input with a real output buffer asks the module to write whatever it still holds and
    // return to its initial state.
    std::size_t result = library_->iconv(handle_, nullptr, nullptr, &out_pos, &out_left);
    Step step;
    step.written = out.size() - out_left;
    // A failure without a code is reported as lack of room. A successful result is not recorded as
    // a non-identical count.
    if (result == kConvertFailed) step.error = errno != 0 ? errno : E2BIG;
    return step;
}

Status Conversion::reset() {
    if (handle_ == nullptr) return closed_error();
    errno = 0;
    // With no output buffer either, the state is cleared and nothing is written.
    if (library_->iconv(handle_, nullptr, nullptr, nullptr, nullptr) == kConvertFailed) {
        int code = errno != 0 ? errno : EINVAL;
        return Error{code, "reset failed: " + errno_text(code)};
    }
    return {};
}

// The module replaces an illegal sequence once, whole or not at all, so that
// with exactly the replacement's room a call that consumes anything stops
// before the next character. Given one byte more at a time, the first call
// that consumes anything consumes the sequence: any shorter input is its
// prefix, which reads as an incomplete character, as the split of a text
// must convert as the whole.
Result<std::size_t> Conversion::illegal_sequence_length(std::span<const char> in) {
    constexpr std::size_t kLongestSequence = 64;
    char out[64];  // room for any replacement
    // The caller's behavior word is saved first, since the probing below overwrites it; the last
    // step puts it back. The shift state is not saved, so a successful call leaves the conversion
    // reset.
    Result<std::uint32_t> word = behavior();
    if (!word) return word.error();
    if (Status s = reset(); !s) return s.error();
    if (Status s = set_behavior(0); !s) return s.error();
    const Step plain = convert(in, out);
    std::size_t length = 0;
    // Only an illegal sequence at the very start is measured. If valid characters come first,
    // consumed is above 0 and the result stays 0.
    if (plain.error == EILSEQ && plain.consumed == 0) {
        if (Status s = set_behavior(STR_REPLACE_ILLEGAL); !s) return s.error();
        // The room carries over between prefixes and only grows. With a two-byte sequence and a
        // three-byte replacement, k = 1 consumes nothing; k = 2 then fails with E2BIG at room 1
        // and 2, and at room 3 consumes 2, the length.
        std::size_t room = 1;
        for (std::size_t k = 1; k <= std::min(in.size(), kLongestSequence) && length == 0; ++k) {
            for (;;) {
                const Step step = convert(in.first(k), {out, room});
                if (step.consumed > 0) length = step.consumed;
                // Only E2BIG is worth a retry with more room; after another outcome, or with the
                // whole buffer in use, the next longer prefix is tried.
                if (step.consumed > 0 || step.error != E2BIG || room == sizeof out) break;
                ++room;
            }
        }
    }
    if (Status s = reset(); !s) return s.error();
    if (Status s = set_behavior(*word); !s) return s.error();
    return length;
}

Result<int> Conversion::control(Request request, int value) {
    if (handle_ == nullptr) return closed_error();
    // The module reads its argument from this variable and writes a get request's answer back into
    // it.
    int arg = value;
    errno = 0;
    if (library_->iconvctl(handle_, static_cast<int>(request), &arg) != 0) {
        int code = errno != 0 ? errno : ENOTSUP;
        return Error{code,
                     "control request " + std::to_string(static_cast<int>(request)) + " failed: " + errno_text(code)};
    }
    // Set requests give 0, so the value just passed in is not mistaken for an answer.
    switch (request) {
        case Request::set_behavior:
        case Request::set_drop:
        case Request::set_translit: return 0;
        default: return arg;
    }
}

Result<std::uint32_t> Conversion::behavior() {
    Result<int> word = control(Request::get_behavior);
    if (!word) return word.error();
    // The word travels as an int, and the cast restores its bits: 0x80000000 goes through as a
    // negative number and comes back unchanged.
    return static_cast<std::uint32_t>(*word);
}

Status Conversion::set_behavior(std::uint32_t word) {
    Result<int> done = control(Request::set_behavior, static_cast<int>(word));
    if (!done) return done.error();
    return {};
}

// Judges modules by file name and type alone and loads none, so a listed pair may still fail to
// load.
Result<std::vector<ConversionName>> list_conversions(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        return Error{ec.value(), "cannot read module directory " + dir.string() + ": " + ec.message()};
    }
    std::vector<ConversionName> found;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        // A file called just ".so" has no stem and is skipped.
        if (name.size() <= 3 || !name.ends_with(".so")) continue;
        std::string_view stem(name.data(), name.size() - 3);
        // Splits at the first '%'. In "A%B%C.so" the second half is "B%C", which the name check
        // below refuses; it also drops empty halves, as in "%B.so".
        auto sep = stem.find('%');
        if (sep == std::string_view::npos) continue;
        std::string_view from = stem.substr(0, sep);
        std::string_view to = stem.substr(sep + 1);
        if (!check_encoding_name(from) || !check_encoding_name(to)) continue;
        // An entry whose type cannot be read counts as not regular and is skipped without failing
        // the listing.
        if (!entry.is_regular_file(ec)) continue;
        found.push_back({std::string(from), std::string(to), entry.path()});
    }
    // Directory order is unspecified, so sorting by source and then target name makes the result
    // repeatable.
    std::sort(found.begin(), found.end(), [](const ConversionName& a, const ConversionName& b) {
        return std::tie(a.from, a.to) < std::tie(b.from, b.to);
    });
    return found;
}

}  // namespace icv
