// A glibc gconv module that hands text of the Big5 family to the icv
// conversion modules, so that iconv(3) and the iconv command convert it both
// ways: for each variant with a gconv name in encodings/big5_variants.h,
// NAME%UCS-2LE reads it and UCS-2LE%NAME writes it. On glibc's side the
// bridge speaks INTERNAL (UCS-4 in host order), which glibc's own steps
// carry to and from every other encoding, and UCS-2 directly. The step's
// own name tells which variant it is.
//
// glibc calls gconv() with pieces of the input and expects whole characters
// converted, the input and output positions moved, and a status. The modules
// keep nothing from one call to the next when no restore bits are set (the
// bridge never sets them), so one state per thread and module serves every
// descriptor of that thread, with no reset between calls. The build
// registers only variants of one BMP value per code (gconv/CMakeLists.txt),
// so each character read is one UCS-2 unit.
#include <dlfcn.h>
#include <gconv.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "encodings/big5_family.h"
#include "encodings/UTF-8.h"
#include "icv/loader.h"

// The three names glibc looks up; everything else stays hidden.
#define ICV_GCONV_EXPORT __attribute__((visibility("default")))
extern "C" {
ICV_GCONV_EXPORT int gconv_init(__gconv_step* step);
ICV_GCONV_EXPORT void gconv_end(__gconv_step* step);
ICV_GCONV_EXPORT int gconv(__gconv_step* step, __gconv_step_data* data, const unsigned char** inptrp,
                           const unsigned char* inend, unsigned char** outbufstart, std::size_t* irreversible,
                           int do_flush, int consume_incomplete);
}

namespace {

// The variants of the list, by the name of glibc's steps; those with no
// gconv name ("//" alone) are glibc's own and never served.
struct Variant {
    std::string_view step_name;  // the gconv name, as glibc names the step
    const char* name;            // the name of its modules
};
#define ICV_GCONV_VARIANT(id, name, gconv, ...) {gconv "//", name},
constexpr Variant kVariants[] = {ICV_BIG5_VARIANTS(ICV_GCONV_VARIANT)};
#undef ICV_GCONV_VARIANT
constexpr std::size_t kVariantCount = std::size(kVariants);

// Which module a step drives: the one that reads its variant or the one
// that writes it.
enum class Way { read, write };

// A step: its variant and way, and the bytes of one character on glibc's
// side, 2 for UCS-2 (host order, which the bridge reads into on
// little-endian hosts only) or 4 for INTERNAL.
struct Direction {
    std::size_t variant;
    Way way;
    int unit;
};

constexpr std::string_view kInternal = "INTERNAL";
constexpr std::string_view kUcs2 = "ISO-10646/UCS2/";

// The flag of a step's data that says it met illegal input, skipped or
// not: glibc's internal __GCONV_ENCOUNTERED_ILLEGAL_INPUT, which its own
// converters set from 2.41 on and earlier versions never read.
constexpr int kEncounteredIllegalInput = 1 << 30;

// A lead byte with no trail yet, kept in the step's state for callers that
// ask the step to consume a cut character (mbrtowc and friends).
constexpr int kHeldCountMask = 7;

// Writes one line to standard error the first time a kind of refusal
// happens in this process, so that a person sees why iconv failed; the
// host's own message only says "illegal descriptor" or "unsupported".
void report_once(std::atomic<bool>& done, const std::string& text) {
    if (done.exchange(true)) return;
    std::string line = "icv gconv bridge: " + text + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

std::atomic<bool> reported_load[kVariantCount][2];
std::atomic<bool> reported_next{false};
std::atomic<bool> reported_state{false};

// The modules the bridge drives per variant: one reads it; one writes it
// from UCS-2, and for characters above U+FFFF, which only a
// transliteration can give a form in the variant, one from UTF-8.
enum class Use { read, write, write_wide };
constexpr std::size_t kUses = 3;

struct Pair {
    const char* from;
    const char* to;
};

Pair pair_of(std::size_t variant, Use use) {
    const char* name = kVariants[variant].name;
    switch (use) {
        case Use::read: return {name, "UCS-2LE"};
        case Use::write: return {"UCS-2LE", name};
        default: return {"UTF-8", name};
    }
}

std::size_t index(Use use) { return static_cast<std::size_t>(use); }
Use use_of(Way way) { return way == Way::read ? Use::read : Use::write; }

struct Loaded {
    std::optional<icv::Module> module;
    std::string error;
};

// A module is looked for beside this bridge: the installed layout first,
// then the build tree's. Symbolic links to the bridge are followed, so that
// it can be linked into another gconv folder.
Loaded load_module(const Pair& pair) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&gconv_init), &info) == 0 || info.dli_fname == nullptr) {
        return Loaded{std::nullopt, "cannot tell where the bridge itself was loaded from"};
    }
    std::error_code ec;
    std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) self = info.dli_fname;
    const std::filesystem::path here = self.parent_path();
    const std::string file = icv::module_file_name(pair.from, pair.to);
    std::string tried;
    for (const char* rel : {ICV_GCONV_INSTALLED_MODULE_DIR, ICV_GCONV_BUILD_MODULE_DIR}) {
        std::filesystem::path dir = (here / rel).lexically_normal();
        if (!std::filesystem::exists(dir / file, ec)) {
            tried += (tried.empty() ? "" : ", ") + (dir / file).string();
            continue;
        }
        auto module = icv::Module::load(dir, pair.from, pair.to);
        if (!module) return Loaded{std::nullopt, module.error().message};
        return Loaded{std::move(*module), {}};
    }
    return Loaded{std::nullopt, "conversion module not found (looked for " + tried +
                                    "); keep the bridge where cmake --install put it, beside "
                                    "the module's folder, or link to it from elsewhere"};
}

// Loaded at the first use. Never destroyed: a destructor would unload the
// modules at exit under threads that may still convert, from inside the
// bridge.
const Loaded& loaded(std::size_t variant, Use use) {
    static std::once_flag once[kVariantCount][kUses];
    static const Loaded* modules[kVariantCount][kUses];
    std::call_once(once[variant][index(use)],
                   [&] { modules[variant][index(use)] = new Loaded(load_module(pair_of(variant, use))); });
    return *modules[variant][index(use)];
}

struct ThreadConversion {
    std::optional<icv::Conversion> conversion;
    std::uint32_t behavior = 0;
};

// This thread's conversion of a module, with the behaviour word given.
// Opened on first use and closed when the thread ends; the loader keeps the
// module loaded for as long as it lives.
icv::Conversion* thread_conversion(std::size_t variant, Use use, std::uint32_t behavior) {
    thread_local ThreadConversion conversions[kVariantCount][kUses];
    ThreadConversion& mine = conversions[variant][index(use)];
    if (!mine.conversion) {
        const Loaded& lib = loaded(variant, use);
        if (!lib.module) return nullptr;
        auto opened = lib.module->open();
        if (!opened) {
            report_once(reported_state, opened.error().message);
            return nullptr;
        }
        mine.conversion.emplace(std::move(*opened));
        mine.behavior = 0;
    }
    if (mine.behavior != behavior) {
        if (!mine.conversion->set_behavior(behavior)) return nullptr;
        mine.behavior = behavior;
    }
    return &*mine.conversion;
}

// How glibc asked a descriptor to treat what it cannot convert.
struct Mode {
    bool ignore;    // //IGNORE or -c: skip it, count it, fail with EILSEQ at the end
    bool translit;  // //TRANSLIT: write a substitute, or "?" where there is none
};

struct Run {
    const unsigned char* in_end;  // first input byte not consumed
    unsigned char* out_end;       // first output byte not written
    int status;                   // a __GCONV_* status
    std::size_t skipped = 0;      // input dropped: illegal bytes, characters the variant lacks
    std::size_t substituted = 0;  // characters transliterated or written "?"
};

int status_of(int error) {
    switch (error) {
        case 0: return __GCONV_EMPTY_INPUT;
        case E2BIG: return __GCONV_FULL_OUTPUT;
        case EILSEQ: return __GCONV_ILLEGAL_INPUT;
        case EINVAL: return __GCONV_INCOMPLETE_INPUT;
        default:
            // glibc's iconv() aborts on statuses it does not expect (no memory,
            // internal error); a bad descriptor is the one it reports as an error.
            return __GCONV_ILLEGAL_DESCRIPTOR;
    }
}

// ---- Reading a variant ----

// Characters widened from UCS-2LE to INTERNAL per module call.
constexpr std::size_t kWidenChars = 4096;

// UCS-2LE code units to INTERNAL, eight at a time where the host is
// little-endian, as the units are.
void widen(unsigned char* __restrict out, const unsigned char* __restrict units, std::size_t count) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        typedef std::uint16_t Units __attribute__((vector_size(16)));
        typedef std::uint32_t Values __attribute__((vector_size(32)));
        for (; i + 8 <= count; i += 8) {
            Units u;
            std::memcpy(&u, units + 2 * i, sizeof u);
            const Values v = __builtin_convertvector(u, Values);
            std::memcpy(out + 4 * i, &v, sizeof v);
        }
    }
    for (; i < count; ++i) {
        std::uint32_t value = static_cast<std::uint32_t>(units[2 * i]) | static_cast<std::uint32_t>(units[2 * i + 1])
                                                                             << 8;
        std::memcpy(out + 4 * i, &value, 4);
    }
}

// How many bytes the illegal sequence at the start of in is long, as the
// variant's module reads it.
std::size_t illegal_length(std::size_t variant, std::span<const char> in) {
    icv::Conversion* conv = thread_conversion(variant, Use::read, 0);
    if (conv == nullptr) return 0;
    icv::Result<std::size_t> length = conv->illegal_sequence_length(in);
    return length ? *length : 0;
}

// A module call. Where the input ends inside a character, what the module
// still holds comes out before that is reported: glibc may never give the
// rest, and this thread's conversion goes on to serve other descriptors.
icv::Step convert_flushed(icv::Conversion& conv, std::span<const char> in, std::span<char> out) {
    icv::Step step = conv.convert(in, out);
    if (step.error != EINVAL) return step;
    const icv::Step held = conv.flush(out.subspan(step.written));
    step.written += held.written;
    if (!held.ok()) step.error = held.error;
    return step;
}

Run read_variant(const Direction& dir, const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                 unsigned char* out_end, Mode mode) {
    Run run{in, out, __GCONV_EMPTY_INPUT};
    while (run.in_end < in_end) {
        icv::Conversion* conv = thread_conversion(dir.variant, Use::read, 0);
        if (conv == nullptr) return Run{in, out, __GCONV_ILLEGAL_DESCRIPTOR};
        std::span<const char> src(reinterpret_cast<const char*>(run.in_end),
                                  static_cast<std::size_t>(in_end - run.in_end));
        std::size_t room = static_cast<std::size_t>(out_end - run.out_end);
        icv::Step step;
        if (dir.unit == 2) {
            step = convert_flushed(*conv, src, std::span<char>(reinterpret_cast<char*>(run.out_end), room));
            run.out_end += step.written;
        } else {
            alignas(16) unsigned char units[2 * kWidenChars];
            const bool capped = room / 4 > kWidenChars;
            step = convert_flushed(
                *conv, src, std::span<char>(reinterpret_cast<char*>(units), 2 * std::min(room / 4, kWidenChars)));
            widen(run.out_end, units, step.written / 2);
            run.out_end += 2 * step.written;
            // Full only in the bridge's own buffer: go on.
            if (capped && step.error == E2BIG && step.consumed != 0) {
                run.in_end += step.consumed;
                continue;
            }
        }
        run.in_end += step.consumed;
        run.status = status_of(step.error);
        if (run.status != __GCONV_ILLEGAL_INPUT || !mode.ignore) break;
        // Always move on: glibc's iconv -c calls again until the input is used.
        std::size_t skip = std::max<std::size_t>(illegal_length(dir.variant, src.subspan(step.consumed)), 1);
        run.in_end += skip;
        run.skipped += skip;
        run.status = __GCONV_EMPTY_INPUT;
    }
    return run;
}

// ---- Writing a variant ----

// The most the module writes for one character: a double-byte code, or a
// transliteration of up to eight of them.
constexpr std::size_t kMaxCharBytes = 2;
constexpr std::size_t kMaxTranslitBytes = 16;

// Characters narrowed to UCS-2LE per module call.
constexpr std::size_t kRoundChars = 1024;

// Values the bridge does not hand to the module's UCS-2 reader: those
// outside UCS-2 (surrogates, U+FFFE, U+FFFF and above, none of which a
// variant the bridge serves has) and U+FEFF, which the reader would drop as a byte-order mark where
// glibc's converters stop.
bool outside_ucs2(std::uint32_t value) {
    return value >= 0xFFFE || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFEFF;
}

std::uint32_t read_value(const unsigned char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// INTERNAL values to UCS-2LE units, up to count of them or the first that
// the module is not given. Returns how many.
std::size_t narrow(const unsigned char* __restrict in, std::size_t count, char* __restrict units) {
    std::size_t n = 0;
#if defined(__SSE2__)
    // Four at a time while all four lie below the surrogates (CJK, Latin,
    // punctuation but the full-width forms), the rest one by one.
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i below = _mm_set1_epi32(static_cast<int>(0x80000000u + 0xD800u));
    const __m128i half = _mm_set1_epi32(0x8000);
    const __m128i back = _mm_set1_epi16(static_cast<short>(0x8000));
    while (n + 4 <= count) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * n));
        if (_mm_movemask_epi8(_mm_cmplt_epi32(_mm_xor_si128(v, bias), below)) == 0xFFFF) {
            // Below 0xD800, so below 0x10000: shifted into int16 range, packed
            // without saturation, and shifted back.
            const __m128i packed = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v, half), _mm_setzero_si128()), back);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(units + 2 * n), packed);
            n += 4;
            continue;
        }
        const std::size_t block_end = n + 4;
        for (; n < block_end; ++n) {
            const std::uint32_t value = read_value(in + 4 * n);
            if (outside_ucs2(value)) return n;
            units[2 * n] = static_cast<char>(value & 0xFF);
            units[2 * n + 1] = static_cast<char>(value >> 8);
        }
    }
#endif
    for (; n < count; ++n) {
        const std::uint32_t value = read_value(in + 4 * n);
        if (outside_ucs2(value)) break;
        units[2 * n] = static_cast<char>(value & 0xFF);
        units[2 * n + 1] = static_cast<char>(value >> 8);
    }
    return n;
}

// The outcome of one module call on UCS-2LE characters.
struct Piece {
    std::size_t chars = 0;    // characters consumed
    std::size_t written = 0;  // bytes written
    std::size_t skipped = 0;
    std::size_t substituted = 0;
    int status = __GCONV_EMPTY_INPUT;
};

// Converts one character at a time, so that each one's count of
// non-identical characters says what became of it.
Piece write_one_by_one(icv::Conversion& conv, std::span<const char> units, std::span<char> out, Mode mode) {
    Piece piece;
    for (std::size_t i = 0; i < units.size(); i += 2) {
        icv::Step one = conv.convert(units.subspan(i, 2), out.subspan(piece.written));
        if (!one.ok()) {
            piece.status = status_of(one.error);
            return piece;
        }
        if (one.non_identical != 0) {
            if (mode.translit) {
                ++piece.substituted;
            } else if (mode.ignore) {
                ++piece.skipped;
            } else {
                // As glibc's own converters do: stop at it.
                piece.status = __GCONV_ILLEGAL_INPUT;
                return piece;
            }
        }
        piece.written += one.written;
        ++piece.chars;
    }
    return piece;
}

// Converts UCS-2LE characters that all fit into out. The module counts two
// input bytes for each character the variant lacks, and writes its
// transliteration or "?" (//TRANSLIT, which is what glibc writes for a
// character its tables do not know), nothing (//IGNORE), or "?" (neither).
// A call without such characters, or with one of the first two modes, is
// taken whole; otherwise the characters are converted again one at a time
// to find the first, where the call must stop.
Piece write_units(icv::Conversion& conv, std::span<const char> units, std::span<char> out, Mode mode) {
    icv::Step step = conv.convert(units, out);
    if (step.ok()) {
        Piece whole{units.size() / 2, step.written};
        const std::size_t lacking = step.non_identical / 2;
        if (lacking == 0) return whole;
        if (mode.translit) {
            whole.substituted = lacking;
            return whole;
        }
        if (mode.ignore) {
            whole.skipped = lacking;
            return whole;
        }
    } else if (step.error != E2BIG || step.consumed == 0) {
        // Room for not even the first character, or a module fault.
        Piece none;
        none.status = status_of(step.error);
        return none;
    }
    return write_one_by_one(conv, units, out, mode);
}

// What //TRANSLIT writes for a value the UCS-2 module is not given: a value
// above U+FFFF through the module that reads UTF-8, which transliterates it
// or writes "?"; nothing for U+FEFF, as glibc's tables; "?" for the others,
// which are no characters. Returns the bytes written, or 0 with *full set.
std::size_t substitute(std::size_t variant, std::uint32_t value, std::span<char> out, bool* full) {
    *full = false;
    if (value == 0xFEFF) return 0;
    if (value >= 0x10000 && value <= 0x10FFFF) {
        icv::Conversion* conv = thread_conversion(variant, Use::write_wide, icv::behavior::translit_non_id);
        if (conv != nullptr) {
            unsigned char utf8[4];
            const int n = inc_to_mb(utf8_encode(value), utf8);
            icv::Step step = conv->convert(
                std::span<const char>(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n)), out);
            if (step.ok()) return step.written;
            *full = step.error == E2BIG;
            if (*full) return 0;
        }
    }
    if (out.empty()) {
        *full = true;
        return 0;
    }
    out[0] = '?';
    return 1;
}

Run write_variant(std::size_t variant, const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                  unsigned char* out_end, Mode mode) {
    const std::uint32_t word = mode.translit ? icv::behavior::translit_non_id
                               : mode.ignore ? icv::behavior::drop_non_id
                                             : 0;
    icv::Conversion* conv = thread_conversion(variant, Use::write, word);
    if (conv == nullptr) return Run{in, out, __GCONV_ILLEGAL_DESCRIPTOR};
    // Feeding no more characters than surely fit keeps every module call
    // whole, so its count of non-identical characters is always known.
    const std::size_t most = mode.translit ? kMaxTranslitBytes : kMaxCharBytes;
    constexpr std::size_t unit = 4;  // INTERNAL
    char units[2 * kRoundChars];
    Run run{in, out, __GCONV_EMPTY_INPUT};
    while (run.in_end < in_end) {
        const std::size_t whole = static_cast<std::size_t>(in_end - run.in_end) / unit;
        const std::size_t room = static_cast<std::size_t>(out_end - run.out_end);
        if (whole == 0) {
            run.status = __GCONV_INCOMPLETE_INPUT;
            break;
        }
        if (room == 0) {
            run.status = __GCONV_FULL_OUTPUT;
            break;
        }
        const std::size_t want = std::min({whole, kRoundChars, std::max<std::size_t>(room / most, 1)});
        const std::size_t n = narrow(run.in_end, want, units);
        if (n == 0) {
            // A value the bridge handles itself; the variant has none of them.
            if (mode.translit) {
                bool full = false;
                const std::size_t written =
                    substitute(variant, read_value(run.in_end),
                               std::span<char>(reinterpret_cast<char*>(run.out_end), room), &full);
                if (full) {
                    run.status = __GCONV_FULL_OUTPUT;
                    break;
                }
                run.out_end += written;
                ++run.substituted;
            } else if (mode.ignore) {
                ++run.skipped;
            } else {
                run.status = __GCONV_ILLEGAL_INPUT;
                break;
            }
            run.in_end += unit;
            continue;
        }
        Piece piece = write_units(*conv, std::span<const char>(units, 2 * n),
                                  std::span<char>(reinterpret_cast<char*>(run.out_end), room), mode);
        run.in_end += piece.chars * unit;
        run.out_end += piece.written;
        run.skipped += piece.skipped;
        run.substituted += piece.substituted;
        run.status = piece.status;
        if (piece.status != __GCONV_EMPTY_INPUT) break;
    }
    return run;
}

Run convert(const Direction& dir, const unsigned char* in, const unsigned char* in_end, unsigned char* out,
            unsigned char* out_end, Mode mode) {
    return dir.way == Way::read ? read_variant(dir, in, in_end, out, out_end, mode)
                                : write_variant(dir.variant, in, in_end, out, out_end, mode);
}

// ---- The step after the bridge's ----

// What the bridge keeps per step, from gconv_init to gconv_end.
struct StepData {
    Direction dir;
    std::atomic<__gconv_fct> next{nullptr};  // the next step's function, once found
};

// The file of the shared object a step lives in. glibc names it in the
// step's __modname when it found the step through the gconv-modules files,
// but not when it found it through iconvconfig's cache; there the one place
// is the loaded-object record the step points to, which glibc allocates
// with the file name right after it and whose first member points to that
// name. That layout is checked before the name is read.
const char* object_file(const __gconv_step* next) {
    if (next->__modname != nullptr) return next->__modname;
    const auto* record = reinterpret_cast<const unsigned char*>(next->__shlib_handle);
    const char* name = nullptr;
    std::memcpy(&name, record, sizeof name);
    const auto offset = reinterpret_cast<std::uintptr_t>(name) - reinterpret_cast<std::uintptr_t>(record);
    // The record holds a name, a count, a handle and three functions.
    if (offset < 4 * sizeof(void*) || offset > 16 * sizeof(void*)) return nullptr;
    return name[0] == '/' ? name : nullptr;
}

// The function of the step after ours. glibc keeps the function of a step
// that lives in a shared object mangled, with no public way to unmangle it;
// that object's own "gconv" symbol is the same function.
__gconv_fct next_function(StepData& mine, const __gconv_step* next) {
    if (next->__shlib_handle == nullptr) return next->__fct;  // built in: kept plain
    __gconv_fct found = mine.next.load(std::memory_order_acquire);
    if (found != nullptr) return found;
    std::string why;
    const char* file = object_file(next);
    if (file == nullptr) {
        why = "this glibc does not say which file its converter lives in";
    } else if (void* handle = dlopen(file, RTLD_LAZY | RTLD_NOLOAD); handle == nullptr) {
        why = std::string("glibc has not loaded it from ") + file;
    } else {
        // glibc holds the object loaded for as long as this step exists.
        found = reinterpret_cast<__gconv_fct>(dlsym(handle, "gconv"));
        dlclose(handle);
        if (found == nullptr) why = std::string(file) + " has no gconv function";
    }
    if (found == nullptr) {
        report_once(reported_next, std::string("cannot pass the text on to glibc's converter for ") +
                                       (next->__to_name != nullptr ? next->__to_name : "the target") + ": " + why +
                                       "; convert to UTF-8 or UCS-2LE instead");
        return nullptr;
    }
    mine.next.store(found, std::memory_order_release);
    return found;
}

int flush(__gconv_step* step, __gconv_step_data* data, std::size_t* irreversible, int do_flush,
          int consume_incomplete) {
    // The modules hold nothing at the end of a text; a reset drops a lead
    // byte kept for a cut character, as the reset of a multibyte state does.
    std::memset(data->__statep, 0, sizeof *data->__statep);
    if (data->__flags & __GCONV_IS_LAST) return __GCONV_OK;
    __gconv_step* next = step + 1;
    __gconv_fct fct = next_function(*static_cast<StepData*>(step->__data), next);
    if (fct == nullptr) return __GCONV_ILLEGAL_DESCRIPTOR;
    return fct(next, data + 1, nullptr, nullptr, nullptr, irreversible, do_flush, consume_incomplete);
}

// A lead byte kept by an earlier call meets its trail byte. Returns a status to stop with, or
// __GCONV_OK with *inptrp and *out moved past the character; the held byte
// stays in the state until the caller commits the round.
int finish_held(const Direction& dir, const __mbstate_t& state, const unsigned char** inptrp,
                const unsigned char* inend, unsigned char** out, unsigned char* out_end, Mode mode, Run* counts) {
    if (*inptrp == inend) return __GCONV_INCOMPLETE_INPUT;
    unsigned char pair[2] = {static_cast<unsigned char>(state.__value.__wchb[0]), **inptrp};
    Run run = convert(dir, pair, pair + 2, *out, out_end, mode);
    if (run.in_end != pair + 2) return run.status;
    counts->skipped += run.skipped;
    counts->substituted += run.substituted;
    *inptrp += 1;
    *out = run.out_end;
    return __GCONV_OK;
}

void hold_byte(__mbstate_t& state, unsigned char byte) {
    state.__value.__wchb[0] = static_cast<char>(byte);
    state.__count = (state.__count & ~kHeldCountMask) | 1;
}

// The length of the character at p, before end, as the family's byte
// format gives it; 0 where there is none. Inlined: it runs once per
// character of a round that the next step stopped in.
[[gnu::always_inline]] inline std::size_t char_length(const unsigned char* p, const unsigned char* end) {
    std::uint32_t inc = 0;
    int err = 0;
    const int n = big5_read(p, static_cast<std::size_t>(end - p), &inc, &err);
    return err == 0 ? static_cast<std::size_t>(n) : 0;
}

// Where the input of the output [out, taken) ends, when a run that
// dropped and substituted nothing wrote it from in: each character then
// gave one character, whose form in the variant tells its length. A run that did
// drop or substitute is converted again instead (nullptr).
const unsigned char* input_for(const Direction& dir, const unsigned char* in, const unsigned char* out,
                               const unsigned char* taken, const Run& run) {
    if (run.skipped != 0 || run.substituted != 0) return nullptr;
    if (dir.way == Way::read) {
        for (std::size_t k = static_cast<std::size_t>(taken - out) / dir.unit; k != 0; --k) {
            const std::size_t n = char_length(in, run.in_end);
            if (n == 0) return nullptr;
            in += n;
        }
        return in;
    }
    std::size_t chars = 0;
    while (out < taken) {
        const std::size_t n = char_length(out, run.out_end);
        if (n == 0) return nullptr;
        out += n;
        ++chars;
    }
    return out == taken ? in + chars * static_cast<std::size_t>(dir.unit) : nullptr;
}

// Where a round's output ends. Passing text read from the variant on, no more characters
// than the next step has room for at its fewest bytes per character: what
// it cannot take would be converted for nothing. (A last step's room is the
// caller's; a step that drops characters takes all and asks for more.)
unsigned char* round_end(const Direction& dir, unsigned char* begin, unsigned char* end, bool pass_on,
                         const __gconv_step* next, const __gconv_step_data* next_data) {
    if (!pass_on || dir.way != Way::read || next_data->__outbuf == nullptr) return end;
    const auto room = static_cast<std::size_t>(next_data->__outbufend - next_data->__outbuf);
    const std::size_t most = room / static_cast<std::size_t>(std::max(next->__min_needed_to, 1)) + 1;
    const std::size_t unit = static_cast<std::size_t>(dir.unit);
    return most < static_cast<std::size_t>(end - begin) / unit ? begin + most * unit : end;
}

int convert_step(__gconv_step* step, __gconv_step_data* data, const unsigned char** inptrp, const unsigned char* inend,
                 unsigned char** outbufstart, std::size_t* irreversible, int consume_incomplete) {
    StepData& mine = *static_cast<StepData*>(step->__data);
    const Direction& dir = mine.dir;
    const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
    // With outbufstart glibc wants output in its own buffer and no next step.
    const bool pass_on = !last && outbufstart == nullptr;
    const Mode mode{(data->__flags & __GCONV_IGNORE_ERRORS) != 0 && irreversible != nullptr,
                    (data->__flags & __GCONV_TRANSLIT) != 0};
    __gconv_step* next = step + 1;
    __gconv_fct next_fct = nullptr;
    if (pass_on) {
        next_fct = next_function(mine, next);
        if (next_fct == nullptr) return __GCONV_ILLEGAL_DESCRIPTOR;
    }

    __mbstate_t& state = *data->__statep;
    unsigned char* const out_begin = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    unsigned char* const buffer_end = data->__outbufend;
    ++data->__invocation_counter;

    Run total{nullptr, nullptr, __GCONV_OK};
    bool dropped_after = false;  // by the next step
    int status = __GCONV_OK;
    while (status == __GCONV_OK) {
        unsigned char* const out_end = round_end(dir, out_begin, buffer_end, pass_on, next, data + 1);
        const unsigned char* round_in = *inptrp;
        unsigned char* out = out_begin;
        Run held_counts{nullptr, nullptr, __GCONV_OK};
        const bool held = (state.__count & kHeldCountMask) != 0;
        const unsigned char held_byte = static_cast<unsigned char>(state.__value.__wchb[0]);
        bool newly_held = false;
        if (held) {
            status = finish_held(dir, state, inptrp, inend, &out, out_end, mode, &held_counts);
            if (status != __GCONV_OK) break;
            state.__count &= ~kHeldCountMask;
        }
        const unsigned char* rest_in = *inptrp;
        unsigned char* rest_out = out;
        Run run = convert(dir, rest_in, inend, rest_out, out_end, mode);
        status = run.status;
        if (status == __GCONV_INCOMPLETE_INPUT && consume_incomplete && inend - run.in_end == 1 &&
            dir.way == Way::read) {
            // The caller will not give this byte again, and one more completes
            // the character: keep it.
            hold_byte(state, *run.in_end);
            ++run.in_end;
            newly_held = true;
        }
        *inptrp = run.in_end;
        Run round{nullptr, nullptr, __GCONV_OK, held_counts.skipped + run.skipped,
                  held_counts.substituted + run.substituted};

        if (!pass_on || run.out_end == out_begin) {
            total.skipped += round.skipped;
            total.substituted += round.substituted;
            if (outbufstart != nullptr) {
                *outbufstart = run.out_end;
            } else if (last) {
                data->__outbuf = run.out_end;
            }
            break;
        }

        const unsigned char* taken = out_begin;
        int result = next_fct(next, data + 1, &taken, run.out_end, nullptr, irreversible, 0, consume_incomplete);
        // A next step that ignores errors took all of it and dropped some: go
        // on as well, and say so at the end.
        const bool next_dropped = result == __GCONV_ILLEGAL_INPUT && mode.ignore && taken == run.out_end;
        if (result == __GCONV_EMPTY_INPUT || next_dropped) {
            total.skipped += round.skipped;
            total.substituted += round.substituted;
            dropped_after |= next_dropped;
            // Our output was full and the next step took all of it: go on.
            if (status == __GCONV_FULL_OUTPUT) status = __GCONV_OK;
            continue;
        }
        if (taken != run.out_end) {
            // The next step stopped early. Convert again up to exactly what it
            // took, so that our input position matches its output position; it
            // stops before a byte kept at the end of this round.
            if (newly_held) state.__count &= ~kHeldCountMask;
            if (taken < rest_out) {
                // It did not take the character finished from a held byte.
                if (held) hold_byte(state, held_byte);
                *inptrp = round_in;
                round.skipped = round.substituted = 0;
            } else if (const unsigned char* at = input_for(dir, rest_in, rest_out, taken, run)) {
                *inptrp = at;
                round = held_counts;
            } else {
                Run again = convert(dir, rest_in, inend, rest_out, const_cast<unsigned char*>(taken), mode);
                *inptrp = again.in_end;
                round.skipped = held_counts.skipped + again.skipped;
                round.substituted = held_counts.substituted + again.substituted;
            }
        }
        total.skipped += round.skipped;
        total.substituted += round.substituted;
        status = result;
    }
    if (irreversible != nullptr) *irreversible += total.skipped + total.substituted;
    // As glibc's own converters do: a call that dropped input and used all of
    // it fails with EILSEQ, so that a //IGNORE caller learns of the loss.
    if ((total.skipped != 0 || dropped_after) && status == __GCONV_EMPTY_INPUT) {
        status = __GCONV_ILLEGAL_INPUT;
    }
    // And the step remembers it: glibc from 2.41 on reads that, not iconv()'s
    // EILSEQ, for the exit status of iconv -c.
    if (total.skipped != 0 || status == __GCONV_ILLEGAL_INPUT) {
        data->__flags |= kEncounteredIllegalInput;
    }
    return status;
}

bool same_name(const char* name, std::string_view want) {
    return name != nullptr && icv::same_ignoring_case(name, want);
}

// The step that gconv_init is asked for, if the bridge serves it.
std::optional<Direction> direction_of(const __gconv_step* step) {
    // UCS-2 is host order in glibc, and the modules speak UCS-2LE.
    const bool ucs2 = std::endian::native == std::endian::little;
    for (std::size_t v = 0; v < kVariantCount; ++v) {
        const std::string_view name = kVariants[v].step_name;
        if (name == "//") continue;
        if (same_name(step->__from_name, name)) {
            if (same_name(step->__to_name, kInternal)) return Direction{v, Way::read, 4};
            if (ucs2 && same_name(step->__to_name, kUcs2)) return Direction{v, Way::read, 2};
        } else if (same_name(step->__to_name, name)) {
            // Not from UCS-2 directly: glibc gives //TRANSLIT only to steps
            // that read INTERNAL.
            if (same_name(step->__from_name, kInternal)) return Direction{v, Way::write, 4};
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" {

int gconv_init(__gconv_step* step) {
    try {
        std::optional<Direction> dir = direction_of(step);
        if (!dir) return __GCONV_NOCONV;
        const Loaded& lib = loaded(dir->variant, use_of(dir->way));
        if (!lib.module) {
            const std::string_view name = kVariants[dir->variant].step_name;
            report_once(reported_load[dir->variant][index(use_of(dir->way))],
                        std::string(dir->way == Way::read ? "cannot read " : "cannot write ") +
                            std::string(name.substr(0, name.size() - 2)) + ": " + lib.error);
            return __GCONV_NOCONV;
        }
        step->__data = new StepData{*dir};
        step->__btowc_fct = nullptr;
        if (dir->way == Way::read) {
            step->__min_needed_from = 1;
            step->__max_needed_from = 2;
            step->__min_needed_to = dir->unit;
            step->__max_needed_to = dir->unit;
        } else {
            step->__min_needed_from = dir->unit;
            step->__max_needed_from = dir->unit;
            step->__min_needed_to = 1;
            step->__max_needed_to = static_cast<int>(kMaxCharBytes);
        }
        step->__stateful = 0;
        return __GCONV_OK;
    } catch (...) {
        return __GCONV_NOCONV;
    }
}

void gconv_end(__gconv_step* step) {
    delete static_cast<StepData*>(step->__data);
    step->__data = nullptr;
}

int gconv(__gconv_step* step, __gconv_step_data* data, const unsigned char** inptrp, const unsigned char* inend,
          unsigned char** outbufstart, std::size_t* irreversible, int do_flush, int consume_incomplete) {
    // The loader sets errno on every call; iconv(3) sets it from our status.
    const int saved_errno = errno;
    int status = __GCONV_ILLEGAL_DESCRIPTOR;
    try {
        status = do_flush ? flush(step, data, irreversible, do_flush, consume_incomplete)
                          : convert_step(step, data, inptrp, inend, outbufstart, irreversible, consume_incomplete);
    } catch (...) {
    }
    errno = saved_errno;
    return status;
}

}  // extern "C"
