// Every module of the build, loaded from the module folder as a host loads
// it, and driven through its exported entry points: one checked call, a
// streaming host that hands over input and room in pieces, the Big5+ facts
// that the modules' own exported tables give, and a small UTF-8 encoder
// written apart from the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encodings/encoding_common.h"
#include "tests/behaviour/entry_points.h"
#include "tests/support/checked_call.h"

namespace modules {

using namespace test_support;

struct module {
    std::string from;
    std::string to;
    std::string name;  // FROM%TO
    entry_points api;
    // The exported Big5+ tables, with the lengths their symbols give.
    std::span<const code_pair> forward;
    std::span<const code_pair> reverse;
};

// Every module the build registers, loaded once.
const std::vector<module>& all();
// The module of one pair; a missing one fails the test that asks for it.
const module& of(std::string_view from, std::string_view to);

// One open conversion of a module, closed on destruction.
class handle {
public:
    handle(const module& m, uint32_t behavior);
    ~handle();
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    void* cd() const { return cd_; }
    // The engine's error code and non-identical count behind the handle.
    int state_errno() const;
    size_t state_non_id() const;

private:
    const module& m_;
    void* cd_;
};

// One checked call (test_support::checked_call) on h.
call_result call(const module& m, const handle& h, const unsigned char* in, size_t window, size_t room, bytes& out);

struct run {
    bytes out;
    size_t consumed = 0;
    int err = 0;  // the error the conversion stopped with, or 0
    // The non-identical count over all calls; unknown once a call ran out of
    // room, as such a call counts the character that did not fit and is
    // read again.
    std::optional<size_t> count = 0;
    // The counts are compared where both are known.
    bool operator==(const run& o) const {
        return out == o.out && consumed == o.consumed && err == o.err && (!count || !o.count || *count == *o.count);
    }
};

// Room for whatever n input bytes become in any module.
inline size_t ample(size_t n) { return 12 * n + 64; }

// A streaming host: call i sees the input up to cuts[i] (then all of it)
// and `room` bytes of output, more when a call could do nothing; it goes on
// after E2BIG and after EINVAL inside the input, stops at EILSEQ, and ends
// with the end-of-input call.
run convert(const module& m, uint32_t behavior, const bytes& in, const std::vector<size_t>& cuts, size_t room);
// All of it in one call.
inline run convert(const module& m, uint32_t behavior, const bytes& in) {
    return convert(m, behavior, in, {}, ample(in.size()));
}
// Pieces of `step` bytes of input, with `step` bytes of room.
run convert_in_steps(const module& m, uint32_t behavior, const bytes& in, size_t step);

// The shortest UTF-8 form of a scalar value.
bytes utf8(uint32_t v);
// UCS-2LE units to UTF-8.
bytes utf8_of_ucs2le(const bytes& ucs2le);

struct big5p_facts {
    // Codes whose value another code also reaches and whose value's way
    // back is that other code: code -> the code that comes back.
    std::map<uint32_t, uint32_t> twins;
    // Codes without a character (value U+FFFD).
    std::vector<uint32_t> no_char;
    // Grid codes that come back as themselves.
    std::vector<uint32_t> round_trip;
};
// From the forward and reverse tables that UTF-8%BIG5+ exports.
const big5p_facts& facts();

// Big5+ bytes as they come back from a lossless round trip: twins as the
// code that comes back, a code without a character as "?" (their number in
// *no_char).
bytes after_round_trip(const bytes& big5p, size_t* no_char = nullptr);

struct sample {
    std::string name;
    bytes big5p;
    bytes ucs2le;
};
// Every committed Big5+ sample with its expected UCS-2LE form.
const std::vector<sample>& samples();

std::string word_name(uint32_t behavior);

}  // namespace modules
