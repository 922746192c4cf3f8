/*
 * Turns argv into an Options value, or into an EINVAL error with a message ready to print.
 * parse_options lets getopt_long walk the arguments and passes values that need checking to small
 * parsers, each of which returns a value or a usage error. The behaviour options are gathered in a
 * BehaviorParts and merged into one word after the loop, so --behavior may come before or after
 * the options that refine it. Checks that involve several options also wait for the end of the
 * loop. getopt_long keeps its position in globals, which the error helpers read too, so two parses
 * must not run at once.
 */
#include "options.h"

#include <getopt.h>
#include <sched.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <string_view>
#include <thread>

#include "icv/loader.h"

namespace icvconv {

namespace {

namespace bits = icv::behavior;

// Codes for long options without a short letter. They start at 256, above every letter, so that
// none can equal a short option or the ':' and '?' that getopt_long returns for errors.
enum LongOnly : int {
    kIllegal = 256,
    kUnmappable,
    kRestoreHex,
    kBehavior,
    kProgress,
    kBufferSize,
    kChunkSize,
    kDetect,
};

// An optional argument counts only when joined by '=': in "--restore-hex il" the word il is an
// input file. The row of nulls ends the table both for getopt_long and for the loop in
// refusal_message.
const option kLongOptions[] = {
    {"from-code", required_argument, nullptr, 'f'},
    {"to-code", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"module-dir", required_argument, nullptr, 'M'},
    {"list", no_argument, nullptr, 'l'},
    {"detect", no_argument, nullptr, kDetect},
    {"illegal", required_argument, nullptr, kIllegal},
    {"unmappable", required_argument, nullptr, kUnmappable},
    {"restore-hex", optional_argument, nullptr, kRestoreHex},
    {"behavior", required_argument, nullptr, kBehavior},
    {"progress", no_argument, nullptr, kProgress},
    {"buffer-size", required_argument, nullptr, kBufferSize},  // for tests; not in --help
    {"chunk-size", required_argument, nullptr, kChunkSize},    // for tests; not in --help
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The message carries no program name, because the caller in main puts "icvconv: " before it.
icv::Error usage(std::string message) { return icv::Error{EINVAL, std::move(message)}; }

// Accepts the text only as a whole. from_chars stops at the first character that is no digit, so
// for "12k" end points at the k and the result is nullopt; an empty text, a sign, a leading blank
// and a value beyond 64 bits are refused too.
std::optional<std::uint64_t> parse_number(std::string_view text, int base) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

icv::Result<std::uint32_t> parse_behavior_word(std::string_view text) {
    std::optional<std::uint64_t> value;
    // from_chars knows no 0x prefix, so it is cut off here; a bare "0x" leaves an empty text,
    // which is refused. A leading zero does not mean octal: "010" is ten.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        value = parse_number(text.substr(2), 16);
    } else {
        value = parse_number(text, 10);
    }
    // The number is read in 64 bits, so 0x100000000 is seen as too large here instead of being cut
    // to 0 by the cast below.
    if (!value || *value > 0xFFFFFFFFu) {
        return usage("invalid --behavior value '" + std::string(text) +
                     "': give a number up to 0xFFFFFFFF, decimal or 0x hex");
    }
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

// The 0 for stop is a choice like the others, not a missing value: BehaviorParts::word() then
// clears the illegal-input bits of a --behavior word and sets none.
icv::Result<std::uint32_t> parse_illegal_mode(std::string_view text) {
    if (text == "stop") return 0u;
    if (text == "drop") return bits::drop_illegal;
    if (text == "replace") return bits::str_replace_illegal;
    if (text == "hex") return bits::hex_illegal;
    return usage("invalid --illegal value '" + std::string(text) + "': choose stop, drop, replace or hex");
}

icv::Result<std::uint32_t> parse_unmappable_mode(std::string_view text) {
    if (text == "replace") return 0u;  // the module writes "?" when no bit says otherwise
    if (text == "drop") return bits::drop_non_id;
    if (text == "hex") return bits::hex_non_id;
    if (text == "translit") return bits::translit_non_id;
    return usage("invalid --unmappable value '" + std::string(text) + "': choose replace, drop, hex or translit");
}

namespace {

icv::Result<std::uint32_t> parse_restore_kind(const char* arg) {
    // getopt_long leaves optarg null when --restore-hex comes without "=KIND".
    std::string_view text = arg != nullptr ? arg : "all";
    if (text == "all") return bits::restore_hex;
    if (text == "il") return bits::unhex_illegal;
    if (text == "ni") return bits::unhex_non_id;
    return usage("invalid --restore-hex value '" + std::string(text) + "': choose il, ni or all");
}

// Zero is refused because 0 in Options::buffer_size and chunk_size means that no size was given.
// max also keeps the result within the type the caller stores it in: with kMaxJobs, "1024" passes
// and "1025" is an error.
icv::Result<std::size_t> parse_count(const char* option, std::string_view text, std::uint64_t max) {
    std::optional<std::uint64_t> value = parse_number(text, 10);
    if (!value || *value == 0 || *value > max) {
        return usage("invalid " + std::string(option) + " value '" + std::string(text) + "': give 1 to " +
                     std::to_string(max));
    }
    return static_cast<std::size_t>(*value);
}

// Counts the CPUs this process may run on, which can be fewer than the machine has: under taskset
// with two CPUs the result is 2. If the affinity cannot be read, the library's figure is used, and
// since that may be 0 when unknown, the result is held to at least 1.
unsigned available_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The option getopt refused, as the user wrote it.
std::string refused_option(int argc, char** argv) {
    std::string_view last = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    // getopt_long has moved optind past a refused long option, so the element before optind is the
    // option as typed. Its value is cut off: "--list=x" gives "--list".
    if (last.starts_with("--")) return std::string(last.substr(0, last.find('=')));
    // For a short option optopt holds the letter alone, so that x refused in "-lx" is named as
    // "-x". The range keeps out control characters and the LongOnly codes.
    if (optopt > ' ' && optopt < 127) return std::string("-") + static_cast<char>(optopt);
    return std::string(last);
}

// getopt_long returns '?' both for an unknown option and for a value given to an option that takes
// none. The table tells them apart: "--list=x" has a '=' and its name is a no_argument entry, so
// the message says it takes no value.
std::string refusal_message(int argc, char** argv) {
    std::string name = refused_option(argc, argv);
    std::string_view last = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (last.starts_with("--") && last.find('=') != std::string_view::npos) {
        for (const option* o = kLongOptions; o->name != nullptr; ++o) {
            if (o->has_arg == no_argument && name == std::string("--") + o->name) {
                return "option '" + name + "' takes no value";
            }
        }
    }
    return "unknown option '" + name + "'";
}

// Options that pick the illegal-input handling, the handling of characters
// without a counterpart or the restoration replace those bits of a
// --behavior word; the last of each kind wins.
struct BehaviorParts {
    std::uint32_t base = 0;
    // Empty means that no such option was given, which differs from a stored 0: the empty one
    // leaves the bits of base alone, the 0 clears them.
    std::optional<std::uint32_t> illegal;
    std::optional<std::uint32_t> unmappable;
    std::optional<std::uint32_t> restore;

    std::uint32_t word() const {
        std::uint32_t w = base;
        // Clears the whole group before setting the new bits, so that no bit of another mode in
        // base stays beside the chosen one. The order of the options does not matter: with "-c
        // --behavior=N" drop still replaces N's illegal-input bits.
        if (illegal) w = (w & ~bits::illegal_handling) | *illegal;
        if (unmappable) w = (w & ~bits::non_id_handling) | *unmappable;
        if (restore) w = (w & ~bits::restore_hex) | *restore;
        return w;
    }
};

// -t NAME//IGNORE and NAME//TRANSLIT, as iconv(1) takes them; suffixes may
// be joined by "//" or ",". Returns NAME.
icv::Result<std::string> parse_target(std::string_view arg, BehaviorParts& behavior) {
    std::size_t slashes = arg.find("//");
    if (slashes == std::string_view::npos) return std::string(arg);
    std::string_view rest = arg.substr(slashes + 2);
    // Cuts at single '/' or ',' characters, so "//" yields an empty piece that is skipped. For
    // "UTF-8//IGNORE//TRANSLIT" the pieces are IGNORE, an empty one and TRANSLIT.
    while (!rest.empty()) {
        std::size_t end = rest.find_first_of("/,");
        std::string_view suffix = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (suffix.empty()) continue;
        if (icv::same_ignoring_case(suffix, "IGNORE")) {
            // The same field that -c and --illegal set, so whichever comes last on the command
            // line decides.
            behavior.illegal = bits::drop_illegal;
        } else if (icv::same_ignoring_case(suffix, "TRANSLIT")) {
            behavior.unmappable = bits::translit_non_id;
        } else {
            return usage("unknown suffix '//" + std::string(suffix) + "' in -t '" + std::string(arg) +
                         "': use //IGNORE or //TRANSLIT");
        }
    }
    return std::string(arg.substr(0, slashes));
}

icv::Result<std::string> parse_source(std::string_view arg) {
    std::size_t slashes = arg.find("//");
    if (slashes == std::string_view::npos) return std::string(arg);
    // Bare slashes at the end are dropped, so "BIG5//" gives BIG5; any other character after them,
    // as in "BIG5//IGNORE", is an error.
    if (arg.find_first_not_of('/', slashes) != std::string_view::npos) {
        return usage("-f '" + std::string(arg) + "': suffixes such as //IGNORE belong to -t");
    }
    return std::string(arg.substr(0, slashes));
}

}  // namespace

icv::Result<Options> parse_options(int argc, char** argv) {
    Options opts;
    // The default until -j replaces it, held to the limit that -j itself has.
    opts.jobs = std::min(available_cpus(), kMaxJobs);
    BehaviorParts behavior;
    optind = 0;  // restart getopt, which keeps its position in globals
    opterr = 0;  // messages of our own, in one style
    for (;;) {
        // A missing required argument comes back as ':'.
        int opt = getopt_long(argc, argv, ":f:t:o:M:j:clhV", kLongOptions, nullptr);
        if (opt == -1) break;
        switch (opt) {
            case 'f': {
                auto name = parse_source(optarg);
                if (!name) return name.error();
                opts.from = *name;
                break;
            }
            case 't': {
                auto name = parse_target(optarg, behavior);
                if (!name) return name.error();
                opts.to = *name;
                break;
            }
            case 'o': opts.output = optarg; break;
            case 'M': opts.module_dir = optarg; break;
            case 'l': opts.list = true; break;
            case 'c': behavior.illegal = bits::drop_illegal; break;
            case 'h': opts.help = true; break;
            case 'V': opts.version = true; break;
            case kProgress: opts.progress = true; break;
            case kDetect: opts.detect = true; break;
            case kIllegal: {
                auto mode = parse_illegal_mode(optarg);
                if (!mode) return mode.error();
                behavior.illegal = *mode;
                break;
            }
            case kUnmappable: {
                auto mode = parse_unmappable_mode(optarg);
                if (!mode) return mode.error();
                behavior.unmappable = *mode;
                break;
            }
            case kRestoreHex: {
                auto kind = parse_restore_kind(optarg);
                if (!kind) return kind.error();
                behavior.restore = *kind;
                break;
            }
            case kBehavior: {
                auto word = parse_behavior_word(optarg);
                if (!word) return word.error();
                // Sets the base alone; choices already made by -c, --illegal, --unmappable or
                // --restore-hex stay in their own fields.
                behavior.base = *word;
                break;
            }
            case kBufferSize: {
                auto size = parse_count("--buffer-size", optarg, kMaxBufferSize);
                if (!size) return size.error();
                opts.buffer_size = *size;
                break;
            }
            case kChunkSize: {
                // The 1 must be 64 bits wide, since a shift by 40 does not fit an int.
                auto size = parse_count("--chunk-size", optarg, std::uint64_t{1} << 40);
                if (!size) return size.error();
                opts.chunk_size = *size;
                break;
            }
            case 'j': {
                auto jobs = parse_count("-j", optarg, kMaxJobs);
                if (!jobs) return jobs.error();
                // The cast loses nothing: parse_count has let through 1024 at most.
                opts.jobs = static_cast<unsigned>(*jobs);
                break;
            }
            case ':': return usage("option '" + refused_option(argc, argv) + "' needs a value");
            default: return usage(refusal_message(argc, argv));
        }
    }
    // getopt_long by default moves file names behind the options, so "a.txt -t UTF-8 b.txt" leaves
    // a.txt and b.txt here in that order. A lone "-" counts as a file name, and so does whatever
    // follows "--".
    for (int i = optind; i < argc; ++i) opts.inputs.emplace_back(argv[i]);
    opts.behavior = behavior.word();
    // An empty name, as from -o "" in a shell, still sets the optional, so it is refused here
    // before any file is created.
    if (opts.output && opts.output->empty()) return usage("option -o needs a file name");
    // Options that merely tune a conversion, such as -c or -j, are let through, because main
    // returns from --detect before it uses them.
    if (opts.detect && (!opts.from.empty() || !opts.to.empty() || opts.output)) {
        return usage("--detect converts nothing: give it files alone, without -f, -t or -o");
    }
    return opts;
}

std::string help_text() {
    // The text starts right after the opening parenthesis, so that no blank line comes first. The
    // modes and defaults it names are written out by hand and must change together with the
    // parsers above.
    return R"(Usage: icvconv -f FROM -t TO [OPTION...] [FILE...]
       icvconv --detect [FILE...]
Converts text from one encoding to another through a loadable conversion
module. Reads each FILE in turn, or standard input when there is none or the
FILE is '-', and writes standard output unless -o is given.

  -f, --from-code=NAME   encoding of the input; BIG5-AUTO (or auto) picks
                         the Big5 variant of each input from its start,
                         says which on standard error, and converts with it
      --detect           say which Big5 variant (or UTF-8, ASCII, no text)
                         each FILE is, with the evidence, and convert
                         nothing; exit status 1 when one is read whole by no
                         variant, or is no text
  -t, --to-code=NAME     encoding of the output; NAME//IGNORE is the same as
                         -c, NAME//TRANSLIT transliterates characters without
                         a counterpart
  -o, --output=FILE      write FILE; it is replaced only when the whole
                         conversion succeeds, and may be one of the inputs
  -l, --list             list the conversions the module directory offers,
                         and the names of each encoding (any case)
  -M, --module-dir=DIR   look for modules (files FROM%TO.so) in DIR
  -j, --jobs=N           convert a large file on N threads (default: one per
                         CPU); -j 1 converts in one stream

Illegal input (bytes that are no character of the input encoding):
      --illegal=stop     stop with an error and exit status 1 (the default)
      --illegal=drop     leave it out of the output
      --illegal=replace  write '?' in its place
      --illegal=hex      write IL--XX in its place, one group per byte, where
                         XX are the byte's two hex digits
  -c                     same as --illegal=drop

Characters without a counterpart in the output encoding:
      --unmappable=replace  write '?' in their place (the default)
      --unmappable=drop     leave them out of the output
      --unmappable=hex      write NI--XX in their place, one group per input
                            byte of the character
      --unmappable=translit write a transliteration where the library has
                            one, else '?'

      --restore-hex[=all|il|ni]
                         turn IL--XX (il) or NI--XX (ni) groups in the input,
                         or both kinds (all, the default), back into the raw
                         byte they name, as written by a hex conversion the
                         other way; the byte goes into the output as is
      --behavior=WORD    set the module's behaviour word directly (decimal or
                         0x hex); --illegal, -c, --unmappable and
                         --restore-hex then replace their own bits in it
      --progress         show bytes done, rate and time left on standard error
                         when it is a terminal
  -h, --help             show this help and exit
  -V, --version          show the version and exit

Exit status: 0 when all input was converted, 1 when the conversion stopped at
bad input (illegal or incomplete) or an input could not be read, 2 for usage
and module errors and when the output cannot be written.
)";
}

}  // namespace icvconv
