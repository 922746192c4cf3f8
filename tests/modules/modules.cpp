/*
 * Works out what Big5+ bytes should become on a round trip, from the tables of the UTF-8 to BIG5+
 * module. The facts are built once by looking up each forward value in the reverse table. The
 * round-trip prediction then walks the input with the reference model and swaps in the code those
 * facts give.
 */
#include "tests/modules/modules.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/reliability/reference_model.h"

namespace modules {

const big5p_facts& facts() {
    // Built on the first call only, so a failure added inside is reported in whichever test calls
    // first.
    static const big5p_facts f = [] {
        const module& m = module_named("UTF-8", "BIG5+");
        big5p_facts r;
        for (const code_pair& e : m.forward) {
            if (e.value == 0xFFFD) {
                r.no_char.push_back(e.key);
                continue;
            }
            // The search relies on the reverse table being sorted by key, and it may land on a
            // larger key, hence the equality check that follows.
            const auto back = std::lower_bound(m.reverse.begin(), m.reverse.end(), e.value,
                                               [](const code_pair& p, uint32_t v) { return p.key < v; });
            if (back == m.reverse.end() || back->key != e.value) {
                ADD_FAILURE() << "value " << std::hex << e.value << " of code " << e.key << " has no way back";
            } else if (back->value != e.key) {
                // If F9FA and F9DD share a value whose reverse entry is F9DD, F9FA is stored here
                // and F9DD counts as a round-trip code.
                r.twins[e.key] = back->value;
            } else {
                r.round_trip.push_back(e.key);
            }
        }
        return r;
    }();
    return f;
}

bytes after_round_trip(const bytes& b, size_t* no_char) {
    const big5p_facts& f = facts();
    const code_pair* grid = module_named("UTF-8", "BIG5+").forward.data();
    bytes out;
    size_t lost = 0;
    for (size_t i = 0; i < b.size();) {
        const reference::sequence s = reference::next(b.data() + i, b.size() - i, grid);
        // A length of zero would keep i in place and loop forever.
        const size_t len = std::max<size_t>(s.len, 1);
        if (s.k == reference::kind::character) {
            const uint32_t code = uint32_t{b[i]} << 8 | b[i + 1];
            const auto twin = f.twins.find(code);
            if (s.value == 0xFFFD) {
                out.push_back('?');
                ++lost;
            } else if (twin != f.twins.end()) {
                out.push_back(static_cast<unsigned char>(twin->second >> 8));
                out.push_back(static_cast<unsigned char>(twin->second));
            } else {
                out.insert(out.end(), b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + 2));
            }
        } else {
            // Bytes that form no two-byte character are expected back unchanged.
            out.insert(out.end(), b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + len));
        }
        i += len;
    }
    if (no_char != nullptr) *no_char = lost;
    return out;
}

std::string word_name(uint32_t behavior) {
    // Eight hex digits at most make 7 + 8 characters plus the terminator, exactly 16.
    char buf[16];
    std::snprintf(buf, sizeof buf, "word 0x%04X", behavior);
    return buf;
}

}  // namespace modules
