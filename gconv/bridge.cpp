// A glibc gconv module that hands Big5+ input to the BIG5+%UCS-2LE module,
// so that iconv(3) and the iconv command can convert BIG5PLUS text.
//
// glibc calls gconv() with pieces of the input and expects whole characters
// converted, the input and output positions moved, and a status. The module
// keeps nothing between its calls that the bridge uses (no restore bits are
// ever set), so every gconv() call can start from a reset state: one state
// per thread, reset at each call, serves every descriptor of that thread.
#include <dlfcn.h>
#include <gconv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "icv/loader.h"

// The three names glibc looks up; everything else stays hidden.
#define ICV_GCONV_EXPORT __attribute__((visibility("default")))
extern "C" {
ICV_GCONV_EXPORT int gconv_init(__gconv_step* step);
ICV_GCONV_EXPORT void gconv_end(__gconv_step* step);
ICV_GCONV_EXPORT int gconv(__gconv_step* step, __gconv_step_data* data,
                           const unsigned char** inptrp, const unsigned char* inend,
                           unsigned char** outbufstart, std::size_t* irreversible, int do_flush,
                           int consume_incomplete);
}

namespace {

// What the bridge writes: the module's UCS-2LE as it is, or glibc's INTERNAL
// (UCS-4 in host order), from which glibc's own steps reach other targets.
enum class Target { ucs2, internal };

constexpr const char* kModuleFrom = "BIG5+";
constexpr const char* kModuleTo = "UCS-2LE";

struct Direction {
  Target target;
  int unit;  // output bytes per character
};

constexpr Direction kToUcs2{Target::ucs2, 2};
constexpr Direction kToInternal{Target::internal, 4};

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

std::atomic<bool> reported_load{false};
std::atomic<bool> reported_next{false};
std::atomic<bool> reported_state{false};

struct Loaded {
  std::optional<icv::Module> module;
  std::string error;
};

// The module is looked for beside this bridge: the installed layout first,
// then the build tree's. Symbolic links to the bridge are followed, so that
// it can be linked into another gconv folder.
Loaded load_module() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&gconv_init), &info) == 0 || info.dli_fname == nullptr) {
    return Loaded{std::nullopt, "cannot tell where the bridge itself was loaded from"};
  }
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) self = info.dli_fname;
  const std::filesystem::path here = self.parent_path();
  const std::string file = icv::module_file_name(kModuleFrom, kModuleTo);
  std::string tried;
  for (const char* rel : {ICV_GCONV_INSTALLED_MODULE_DIR, ICV_GCONV_BUILD_MODULE_DIR}) {
    std::filesystem::path dir = (here / rel).lexically_normal();
    if (!std::filesystem::exists(dir / file, ec)) {
      tried += (tried.empty() ? "" : ", ") + (dir / file).string();
      continue;
    }
    auto module = icv::Module::load(dir, kModuleFrom, kModuleTo);
    if (!module) return Loaded{std::nullopt, module.error().message};
    return Loaded{std::move(*module), {}};
  }
  return Loaded{std::nullopt, "conversion module not found (looked for " + tried +
                                  "); keep the bridge where cmake --install put it, beside "
                                  "the module's folder, or link to it from elsewhere"};
}

// Never destroyed: a destructor would unload the module at exit under
// threads that may still convert, from inside the bridge.
const Loaded& loaded() {
  static const Loaded* const instance = new Loaded(load_module());
  return *instance;
}

// This thread's conversion. Opened on first use and closed when the thread
// ends; the loader keeps the module loaded for as long as it lives.
icv::Conversion* thread_conversion() {
  thread_local std::optional<icv::Conversion> conversion;
  if (!conversion) {
    const Loaded& lib = loaded();
    if (!lib.module) return nullptr;
    auto opened = lib.module->open();
    if (!opened) {
      report_once(reported_state, opened.error().message);
      return nullptr;
    }
    conversion.emplace(std::move(*opened));
  }
  return &*conversion;
}

// UCS-2LE code units written at the end of a buffer are widened to UCS-4
// from its start. Unit i goes to [4i, 4i+4) and is read from 2n + 2i with n
// units of room, so every write ends at or before the next unread unit.
void widen_in_place(unsigned char* out, const unsigned char* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = static_cast<std::uint32_t>(units[2 * i]) |
                          static_cast<std::uint32_t>(units[2 * i + 1]) << 8;
    std::memcpy(out + 4 * i, &value, 4);
  }
}

struct Run {
  const unsigned char* in_end;  // first input byte not consumed
  unsigned char* out_end;       // first output byte not written
  int status;                   // a __GCONV_* status
  std::size_t skipped = 0;      // illegal bytes dropped
};

int status_of(int error) {
  switch (error) {
    case 0:
      return __GCONV_EMPTY_INPUT;
    case E2BIG:
      return __GCONV_FULL_OUTPUT;
    case EILSEQ:
      return __GCONV_ILLEGAL_INPUT;
    case EINVAL:
      return __GCONV_INCOMPLETE_INPUT;
    default:
      // glibc's iconv() aborts on statuses it does not expect (no memory,
      // internal error); a bad descriptor is the one it reports as an error.
      return __GCONV_ILLEGAL_DESCRIPTOR;
  }
}

// How many illegal bytes start at in: the module drops them and stops at the
// next character, which does not fit into one byte of room.
std::size_t illegal_length(icv::Conversion& conv, std::span<const char> in) {
  if (!conv.set_behavior(icv::behavior::drop_illegal)) return 0;
  char room[1];
  icv::Step step = conv.convert(in, room);
  if (!conv.set_behavior(0)) return 0;
  return step.written == 0 ? step.consumed : 0;
}

// Converts [in, in_end) into [out, out_end) with the thread's conversion.
Run convert(const Direction& dir, const unsigned char* in, const unsigned char* in_end,
            unsigned char* out, unsigned char* out_end, bool ignore) {
  icv::Conversion* conv = thread_conversion();
  if (conv == nullptr || !conv->reset()) return Run{in, out, __GCONV_ILLEGAL_DESCRIPTOR};
  Run run{in, out, __GCONV_EMPTY_INPUT};
  while (run.in_end < in_end) {
    std::span<const char> src(reinterpret_cast<const char*>(run.in_end),
                              static_cast<std::size_t>(in_end - run.in_end));
    std::size_t room = static_cast<std::size_t>(out_end - run.out_end);
    icv::Step step;
    if (dir.target == Target::ucs2) {
      step = conv->convert(src, std::span<char>(reinterpret_cast<char*>(run.out_end), room));
      run.out_end += step.written;
    } else {
      std::size_t chars = room / 4;
      unsigned char* units = run.out_end + 2 * chars;
      step = conv->convert(src, std::span<char>(reinterpret_cast<char*>(units), 2 * chars));
      widen_in_place(run.out_end, units, step.written / 2);
      run.out_end += 2 * step.written;
    }
    run.in_end += step.consumed;
    run.status = status_of(step.error);
    if (run.status != __GCONV_ILLEGAL_INPUT || !ignore) break;
    // Always move on: glibc's iconv -c calls again until the input is used.
    std::size_t skip = std::max<std::size_t>(illegal_length(*conv, src.subspan(step.consumed)), 1);
    run.in_end += skip;
    run.skipped += skip;
    run.status = __GCONV_EMPTY_INPUT;
  }
  return run;
}

// glibc mangles the function pointers of steps that live in shared objects
// and offers no way to unmangle them; only its built-in steps can be called.
bool next_is_callable(const __gconv_step* next) { return next->__shlib_handle == nullptr; }

int refuse_next(const __gconv_step* next) {
  report_once(reported_next,
              std::string("cannot pass BIG5PLUS text on to glibc's loaded converter for ") +
                  (next->__to_name != nullptr ? next->__to_name : "the target") +
                  "; convert to UTF-8 or UCS-2LE instead, or remove the INTERNAL line from the "
                  "bridge's gconv-modules file");
  return __GCONV_ILLEGAL_DESCRIPTOR;
}

int flush(__gconv_step* step, __gconv_step_data* data, std::size_t* irreversible, int do_flush,
          int consume_incomplete) {
  // The module holds nothing at the end of a text; a reset drops a lead byte
  // kept for a cut character, as the reset of a multibyte state does.
  std::memset(data->__statep, 0, sizeof *data->__statep);
  if (data->__flags & __GCONV_IS_LAST) return __GCONV_OK;
  __gconv_step* next = step + 1;
  if (!next_is_callable(next)) return refuse_next(next);
  return next->__fct(next, data + 1, nullptr, nullptr, nullptr, irreversible, do_flush,
                     consume_incomplete);
}

// A lead byte kept by an earlier call meets its trail byte. Returns a status
// to stop with, or __GCONV_OK with *inptrp and *out moved past the character;
// the held byte stays in the state until the caller commits the round.
int finish_held(const Direction& dir, const __mbstate_t& state, const unsigned char** inptrp,
                const unsigned char* inend, unsigned char** out, unsigned char* out_end,
                bool ignore, std::size_t* skipped) {
  if (*inptrp == inend) return __GCONV_INCOMPLETE_INPUT;
  unsigned char pair[2] = {static_cast<unsigned char>(state.__value.__wchb[0]), **inptrp};
  Run run = convert(dir, pair, pair + 2, *out, out_end, ignore);
  if (run.in_end != pair + 2) return run.status;
  *skipped += run.skipped;
  *inptrp += 1;
  *out = run.out_end;
  return __GCONV_OK;
}

void hold_lead_byte(__mbstate_t& state, unsigned char lead) {
  state.__value.__wchb[0] = static_cast<char>(lead);
  state.__count = (state.__count & ~kHeldCountMask) | 1;
}

int convert_step(__gconv_step* step, __gconv_step_data* data, const unsigned char** inptrp,
                 const unsigned char* inend, unsigned char** outbufstart, std::size_t* irreversible,
                 int consume_incomplete) {
  const Direction& dir = *static_cast<const Direction*>(step->__data);
  const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
  // With outbufstart glibc wants output in its own buffer and no next step.
  const bool pass_on = !last && outbufstart == nullptr;
  const bool ignore = (data->__flags & __GCONV_IGNORE_ERRORS) != 0 && irreversible != nullptr;
  __gconv_step* next = step + 1;
  if (pass_on && !next_is_callable(next)) return refuse_next(next);

  __mbstate_t& state = *data->__statep;
  unsigned char* const out_begin = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  unsigned char* const out_end = data->__outbufend;
  ++data->__invocation_counter;

  std::size_t skipped = 0;
  int status = __GCONV_OK;
  while (status == __GCONV_OK) {
    const unsigned char* round_in = *inptrp;
    unsigned char* out = out_begin;
    std::size_t held_skipped = 0;
    const bool held = (state.__count & kHeldCountMask) != 0;
    const unsigned char held_lead = static_cast<unsigned char>(state.__value.__wchb[0]);
    bool newly_held = false;
    if (held) {
      status = finish_held(dir, state, inptrp, inend, &out, out_end, ignore, &held_skipped);
      if (status != __GCONV_OK) break;
      state.__count &= ~kHeldCountMask;
    }
    const unsigned char* rest_in = *inptrp;
    unsigned char* rest_out = out;
    Run run = convert(dir, rest_in, inend, rest_out, out_end, ignore);
    status = run.status;
    if (status == __GCONV_INCOMPLETE_INPUT && consume_incomplete && inend - run.in_end == 1) {
      // The caller will not give these bytes again: keep the lead byte.
      hold_lead_byte(state, *run.in_end);
      ++run.in_end;
      newly_held = true;
    }
    *inptrp = run.in_end;
    std::size_t round_skipped = held_skipped + run.skipped;

    if (!pass_on || run.out_end == out_begin) {
      skipped += round_skipped;
      if (outbufstart != nullptr) {
        *outbufstart = run.out_end;
      } else if (last) {
        data->__outbuf = run.out_end;
      }
      break;
    }

    const unsigned char* taken = out_begin;
    int result = next->__fct(next, data + 1, &taken, run.out_end, nullptr, irreversible, 0,
                             consume_incomplete);
    if (result == __GCONV_EMPTY_INPUT) {
      skipped += round_skipped;
      // Our output was full and the next step took all of it: go on.
      if (status == __GCONV_FULL_OUTPUT) status = __GCONV_OK;
      continue;
    }
    if (taken != run.out_end) {
      // The next step stopped early. Convert again up to exactly what it
      // took, so that our input position matches its output position; it
      // stops before a lead byte kept at the end of this round.
      if (newly_held) state.__count &= ~kHeldCountMask;
      if (taken < rest_out) {
        // It did not take the character finished from a held lead byte.
        if (held) hold_lead_byte(state, held_lead);
        *inptrp = round_in;
        round_skipped = 0;
      } else {
        Run again =
            convert(dir, rest_in, inend, rest_out, const_cast<unsigned char*>(taken), ignore);
        *inptrp = again.in_end;
        round_skipped = held_skipped + again.skipped;
      }
    }
    skipped += round_skipped;
    status = result;
  }
  if (irreversible != nullptr) *irreversible += skipped;
  // As glibc's own converters do: a call that dropped input and used all of
  // it fails with EILSEQ, so that a //IGNORE caller learns of the loss.
  if (skipped != 0 && status == __GCONV_EMPTY_INPUT) status = __GCONV_ILLEGAL_INPUT;
  return status;
}

}  // namespace

extern "C" {

int gconv_init(__gconv_step* step) {
  try {
    const Direction* dir = nullptr;
    if (step->__from_name == nullptr || step->__to_name == nullptr ||
        strcasecmp(step->__from_name, "BIG5PLUS//") != 0) {
      return __GCONV_NOCONV;
    }
    // ISO-10646/UCS2/ is host order in glibc, and the module writes LE.
    if (strcasecmp(step->__to_name, "ISO-10646/UCS2/") == 0 &&
        std::endian::native == std::endian::little) {
      dir = &kToUcs2;
    } else if (strcasecmp(step->__to_name, "INTERNAL") == 0) {
      dir = &kToInternal;
    } else {
      return __GCONV_NOCONV;
    }
    const Loaded& lib = loaded();
    if (!lib.module) {
      report_once(reported_load, lib.error);
      return __GCONV_NOCONV;
    }
    step->__data = const_cast<Direction*>(dir);
    step->__btowc_fct = nullptr;
    step->__min_needed_from = 1;
    step->__max_needed_from = 2;
    step->__min_needed_to = dir->unit;
    step->__max_needed_to = dir->unit;
    step->__stateful = 0;
    return __GCONV_OK;
  } catch (...) {
    return __GCONV_NOCONV;
  }
}

void gconv_end(__gconv_step*) {}

int gconv(__gconv_step* step, __gconv_step_data* data, const unsigned char** inptrp,
          const unsigned char* inend, unsigned char** outbufstart, std::size_t* irreversible,
          int do_flush, int consume_incomplete) {
  // The loader sets errno on every call; iconv(3) sets it from our status.
  const int saved_errno = errno;
  int status = __GCONV_ILLEGAL_DESCRIPTOR;
  try {
    status = do_flush ? flush(step, data, irreversible, do_flush, consume_incomplete)
                      : convert_step(step, data, inptrp, inend, outbufstart, irreversible,
                                     consume_incomplete);
  } catch (...) {
  }
  errno = saved_errno;
  return status;
}

}  // extern "C"
