// Every module of the build, loaded from the module folder as a host loads
// it (tests/support), and the Big5+ facts that the modules' own exported
// tables give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/module.h"
#include "tests/support/samples.h"
#include "tests/support/stream.h"

namespace modules {

using namespace test_support;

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

// Pieces of `step` bytes of input, with `step` bytes of room.
inline run in_steps(const module& m, uint32_t behavior, const bytes& in, size_t step) {
    return stream(m, behavior, in, cycled({step}, {step}));
}

std::string word_name(uint32_t behavior);

}  // namespace modules
