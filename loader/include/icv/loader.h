// Loads a conversion module (a shared object named FROM%TO.so that exports
// the six _icv_ entry points) and drives its conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "icv/api.h"
#include "icv/encodings.h"
#include "icv/module.h"
#include "icv/result.h"

namespace icv {

// Bits of the behaviour word that a module reads (icv/module.h).
namespace behavior {
inline constexpr std::uint32_t str_skip_nul = STR_SKIP_NUL;
inline constexpr std::uint32_t str_replace_illegal = STR_REPLACE_ILLEGAL;
inline constexpr std::uint32_t drop_illegal = DROP_ILLEGAL;
inline constexpr std::uint32_t hex_illegal = HEX_ILLEGAL;
inline constexpr std::uint32_t unhex_illegal = UNHEX_ILLEGAL;
inline constexpr std::uint32_t drop_non_id = DROP_NON_ID;
inline constexpr std::uint32_t hex_non_id = HEX_NON_ID;
inline constexpr std::uint32_t unhex_non_id = UNHEX_NON_ID;
inline constexpr std::uint32_t translit_non_id = TRANSLIT_NON_ID;

inline constexpr std::uint32_t illegal_handling = drop_illegal | str_replace_illegal | hex_illegal;
inline constexpr std::uint32_t non_id_handling = drop_non_id | hex_non_id | translit_non_id;
inline constexpr std::uint32_t restore_hex = unhex_illegal | unhex_non_id;
}  // namespace behavior

// Control request codes of _icv_iconvctl.
enum class Request : int {
    get_behavior = REQ_GET_BEHAVIOR,
    get_drop = REQ_GET_DROP,
    get_translit = REQ_GET_TRANSLIT,
    set_behavior = REQ_SET_BEHAVIOR,
    set_drop = REQ_SET_DROP,
    set_translit = REQ_SET_TRANSLIT,
    get_aux_flag = REQ_GET_AUX_FLAG,
};

// The outcome of one conversion call. Conversion stops at whole characters,
// so a failed call may still have consumed and written a prefix.
struct Step {
    std::size_t consumed = 0;       // input bytes used
    std::size_t written = 0;        // output bytes produced
    int error = 0;                  // 0, or E2BIG, EILSEQ, EINVAL, EBADF ...
    std::size_t non_identical = 0;  // the module's count, on success only

    bool ok() const noexcept { return error == 0; }
};

namespace detail {
struct Library;
}

class Module;

// One open conversion; closes itself. Movable, not copyable. It keeps its
// module loaded for as long as it lives.
class ICV_API Conversion {
public:
    Conversion(Conversion&& other) noexcept;
    Conversion& operator=(Conversion&& other) noexcept;
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion();

    bool is_open() const noexcept { return handle_ != nullptr; }

    // Converts whole characters of in into out, as iconv(3) does. error is
    // E2BIG when out is full, EILSEQ at illegal input (not consumed), EINVAL
    // when in ends inside a character (those bytes are not consumed).
    Step convert(std::span<const char> in, std::span<char> out);

    // End of input: writes what the module still holds into out and resets
    // the conversion for a new text. E2BIG: nothing written, call again with
    // more room.
    Step flush(std::span<char> out);

    // Resets without writing; anything held stays held.
    Status reset();

    // The length in bytes of the illegal sequence that in starts with, as
    // this conversion's module reads it (where a conversion call stopped with
    // EILSEQ); 0 when in starts with a character, ends inside one, or holds
    // no sequence of up to 64 bytes. The module is asked with a few trial
    // calls on this conversion: it is reset first (what it held is dropped;
    // flush before) and keeps its behaviour word.
    Result<std::size_t> illegal_sequence_length(std::span<const char> in);

    // A control request. Get requests ignore value and return what they
    // read; set requests return 0.
    Result<int> control(Request request, int value = 0);
    Result<std::uint32_t> behavior();
    Status set_behavior(std::uint32_t word);

    // Closes now rather than at destruction.
    void close() noexcept;

private:
    friend class Module;
    Conversion(std::shared_ptr<const detail::Library> library, void* handle) noexcept;

    std::shared_ptr<const detail::Library> library_;
    void* handle_ = nullptr;
};

// A loaded module. Copies share the loaded library, which is unloaded when
// the last copy and the last conversion opened from it are gone.
class ICV_API Module {
public:
    // Loads DIR/FROM%TO.so, FROM and TO the canonical names of the names
    // given (icv/encodings.h). Refuses names that are empty, "." or "..", or
    // hold a '/' or a NUL, so a name can never reach outside dir.
    static Result<Module> load(const std::filesystem::path& dir, std::string_view from, std::string_view to);
    // Loads a module file by path.
    static Result<Module> load_file(const std::filesystem::path& file);

    const std::filesystem::path& file() const noexcept;

    Result<Conversion> open() const;                        // behaviour word 0
    Result<Conversion> open(std::uint32_t behavior) const;  // with a behaviour word

    // One-shot conversion of a whole string with a private state; only the
    // two lowest bits of flags count (skip NUL, replace illegal input).
    Step convert_string(std::span<const char> in, std::span<char> out, int flags) const;

private:
    explicit Module(std::shared_ptr<const detail::Library> library) noexcept;
    Result<Conversion> opened(void* handle) const;

    std::shared_ptr<const detail::Library> library_;
};

// The file name that holds the conversion from one encoding to another.
ICV_API std::string module_file_name(std::string_view from, std::string_view to);

// Refuses an encoding name that could not be part of a module file name.
ICV_API Status check_encoding_name(std::string_view name);

struct ConversionName {
    std::string from;
    std::string to;
    std::filesystem::path file;
};

// The conversions that dir offers (files named FROM%TO.so), sorted by name.
// Files are only looked at by name, not loaded.
ICV_API Result<std::vector<ConversionName>> list_conversions(const std::filesystem::path& dir);

}  // namespace icv
