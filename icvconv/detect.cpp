/*
 * Judges the encoding of inputs from their bytes, either to print a verdict or to choose what a
 * conversion reads. For a report, an input is weighed whole, mapped if possible and otherwise read
 * into memory. For a conversion, detect_source takes a bounded start off the descriptor, and
 * PrefixReader hands those bytes out again before the rest, so the converter still gets the entire
 * input. Both paths share read_up_to.
 */
#include "detect.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "icv/encodings.h"
#include "icv/loader.h"

namespace icvconv {

namespace {

// The encoding that reads what the detector found, as modules name it.
std::string chosen_encoding(const icv::Detection& d) {
    // A big5 verdict must come with at least one candidate, since the first is taken unchecked.
    switch (d.kind) {
        case icv::TextKind::big5: return std::string(d.candidates[0].name);
        case icv::TextKind::utf8: return "UTF-8";
        case icv::TextKind::ascii: {
            // Every variant reads it alike: the family's first.
            std::vector<std::string_view> names = icv::detectable_variants();
            return names.empty() ? std::string() : std::string(names[0]);
        }
        case icv::TextKind::no_text: break;
    }
    return {};
}

// Appends what the descriptor gives until the end or limit bytes.
icv::Status read_up_to(int fd, std::size_t limit, std::string& into, bool& at_end) {
    // The limit counts bytes already in the string. at_end turns true only when read returns 0, so
    // an input that stops exactly at the limit leaves it false.
    at_end = false;
    constexpr std::size_t kStep = 64 * 1024;
    while (into.size() < limit) {
        std::size_t want = std::min(kStep, limit - into.size());
        std::size_t had = into.size();
        // The string grows before the read and is cut back to what arrived: with 100 bytes held
        // and 20 read, it goes to 65636 and then to 120. An interrupted or failed read restores
        // the old length.
        into.resize(had + want);
        ssize_t n = ::read(fd, into.data() + had, want);
        if (n < 0 && errno == EINTR) {
            into.resize(had);
            continue;
        }
        if (n < 0) {
            int code = errno;
            into.resize(had);
            return icv::Error{code, icv::errno_text(code)};
        }
        into.resize(had + static_cast<std::size_t>(n));
        if (n == 0) {
            at_end = true;
            break;
        }
    }
    return {};
}

// The detection of a whole file: mapped when it is a regular file, else read.
icv::Result<icv::Detection> detect_file(const std::string& arg) {
    int fd = arg == "-" ? STDIN_FILENO : open(arg.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int code = errno;
        return icv::Error{code, arg + ": cannot open: " + icv::errno_text(code)};
    }
    struct Closer {
        int fd;
        bool owned;
        ~Closer() {
            if (owned) close(fd);
        }
    } closer{fd, arg != "-"};
    struct stat st {};
    // mmap refuses a length of 0, and some special files report size 0 yet have content, so these
    // are read instead. So is standard input, which may already stand past its start, where a
    // mapping from offset 0 would not.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && arg != "-") {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // The result outlives the mapping, so a Detection must not point into the text.
            icv::Detection d = icv::detect({static_cast<const char*>(map), size});
            munmap(map, size);
            return d;
        }
    }
    std::string bytes;
    bool at_end = false;
    if (icv::Status s = read_up_to(fd, SIZE_MAX, bytes, at_end); !s) {
        return icv::Error{s.error().code, arg + ": cannot read: " + s.error().message};
    }
    return icv::detect(bytes);
}

bool text_read_whole(const icv::Detection& d) {
    return d.kind == icv::TextKind::utf8 || d.kind == icv::TextKind::ascii || d.read_whole();
}

}  // namespace

bool is_auto_source(std::string_view name) {
    return icv::same_ignoring_case(name, "BIG5-AUTO") || icv::same_ignoring_case(name, "auto");
}

bool detect_files(const std::vector<std::string>& inputs, std::FILE* out, std::FILE* err) {
    bool all = true;
    for (const std::string& arg : inputs) {
        icv::Result<icv::Detection> d = detect_file(arg);
        if (!d) {
            std::fprintf(err, "icvconv: %s\n", d.error().message.c_str());
            all = false;
            continue;
        }
        const std::string name = arg == "-" ? "(standard input)" : arg;
        std::fprintf(out, "%s: %s\n  %s\n", name.c_str(), icv::verdict(*d).c_str(), icv::evidence_line(*d).c_str());
        all = all && text_read_whole(*d);
    }
    return all;
}

icv::Result<AutoSource> detect_source(int fd, const std::string& name) {
    AutoSource s;
    if (icv::Status st = read_up_to(fd, kDetectPrefix, s.prefix, s.whole); !st) {
        return icv::Error{st.error().code, name + ": cannot read: " + st.error().message};
    }
    if (!s.whole) {
        // A prefix that is the whole input after all: one more read says so.
        std::string probe;
        // With exactly 4194304 bytes the first read stops at its limit with whole false; this one
        // gets 0 bytes and sets it true. A longer input yields one more byte, which must join the
        // prefix because it has left the descriptor.
        bool at_end = false;
        if (icv::Status st = read_up_to(fd, 1, probe, at_end); !st) {
            return icv::Error{st.error().code, name + ": cannot read: " + st.error().message};
        }
        s.prefix += probe;
        s.whole = at_end;
    }
    s.detection = icv::detect(s.prefix, s.whole ? icv::DetectInput::whole : icv::DetectInput::prefix);
    s.encoding = chosen_encoding(s.detection);
    return s;
}

std::string choice_message(const std::string& name, const AutoSource& s) {
    std::string where = s.whole ? "" : " (from its first " + std::to_string(s.prefix.size()) + " bytes)";
    if (s.encoding.empty()) {
        return name + ": no text" + where + ": " + icv::evidence_line(s.detection) +
               "; give its encoding with -f NAME if it is text";
    }
    std::string line = name + ": read as " + s.encoding + where;
    if (s.detection.kind == icv::TextKind::ascii) line += " (" + icv::evidence_line(s.detection) + ")";
    if (s.detection.kind == icv::TextKind::big5 && !s.detection.read_whole()) {
        line += "; " + icv::verdict(s.detection) + ": " + icv::evidence_line(s.detection);
    }
    return line;
}

icv::Result<std::size_t> PrefixReader::read(std::span<char> buf) {
    if (prefix_.empty()) return rest_.read(buf);
    // A call never mixes the two sources: with 25 bytes left and buffers of 10, calls give 10, 10
    // and 5, then go on to rest_. The prefix is only viewed, so its owner must outlive the reader.
    std::size_t n = std::min(buf.size(), prefix_.size());
    std::memcpy(buf.data(), prefix_.data(), n);
    prefix_.remove_prefix(n);
    return n;
}

}  // namespace icvconv
