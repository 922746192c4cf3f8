// In every module, the loop compiled for its pair and the loop that reaches
// the same codecs through their descriptors must agree on everything.
#include <random>

#include "tests/support/encodings.h"
#include "tests/support/module.h"

namespace {

using namespace test_support;

// One handle of the module, on its compiled loop or, with that taken away,
// on the engine's loop through the descriptors.
struct loop_handle {
    handle h;
    loop_handle(const module& m, uint32_t behavior, bool compiled, bool one_shot) : h(m, behavior) {
        if (!compiled) h.st().compiled_loop = nullptr;
        h.st().via_iconvstr = one_shot;
    }
};

// Bytes that make up every kind of input of a source encoding, and the
// behaviour's ASCII group text.
bytes alphabet(const std::string& from) {
    const bytes groups = text("IL-N4fG");
    if (from == "BIG5+") return cat({groups, {0x00, 0x0A, 0x80, 0xA4, 0x40, 0xFF, 0x81, 0x7F, 0xFE}});
    if (from == "UCS-2LE") return cat({groups, {0x00, 0x00, 0x0A, 0x4E, 0xD8, 0xDC, 0xFE, 0xFF, 0xE9, 0x20, 0xAC}});
    return cat({groups, {0x00, 0x0A, 0x80, 0xBF, 0xC3, 0xA9, 0xE4, 0xB8, 0xEF, 0xBB, 0xF0, 0x9F, 0xFF, 0xED, 0xA0}});
}

class descriptor_path : public ::testing::TestWithParam<size_t> {
protected:
    const module& m() const { return modules_under_test()[GetParam()]; }
};

TEST_P(descriptor_path, agrees_with_the_compiled_pair) {
    ASSERT_NE(handle(m(), 0).st().compiled_loop, nullptr);
    const bytes letters = alphabet(m().from);
    const bytes plain = ascii(m().from, "abc");
    const size_t w = ascii(m().from, "a").size();
    std::mt19937 rng(42);
    const uint32_t behaviours[] = {0,
                                   DROP_ILLEGAL,
                                   STR_REPLACE_ILLEGAL,
                                   HEX_ILLEGAL,
                                   UNHEX_ILLEGAL,
                                   UNHEX_NON_ID | UNHEX_ILLEGAL | HEX_ILLEGAL,
                                   UNHEX_ILLEGAL | DROP_ILLEGAL,
                                   DROP_NON_ID,
                                   HEX_NON_ID | UNHEX_NON_ID};
    for (int round = 0; round < 3000; ++round) {
        // Short inputs over the whole alphabet, and longer ones with runs of
        // ASCII long enough for the bulk paths.
        const bool runs = round % 2 == 1;
        bytes in;
        for (size_t n = rng() % (runs ? 80 : 24); in.size() < n;) {
            if (runs && rng() % 8 != 0) {
                const size_t c = rng() % 3;
                in.insert(in.end(), plain.begin() + static_cast<long>(c * w),
                          plain.begin() + static_cast<long>(c * w + w));
            } else {
                in.push_back(letters[rng() % letters.size()]);
            }
        }
        const bool one_shot = rng() % 4 == 0;
        const uint32_t behavior = behaviours[rng() % std::size(behaviours)];
        const size_t room = rng() % (runs ? 200 : 40);
        loop_handle fast(m(), behavior, true, one_shot);
        loop_handle slow(m(), behavior, false, one_shot);
        for (int call = 0; call < 2; ++call) {
            bytes a_out, b_out;
            const call_result a = fast.h.call(in, room, a_out);
            const call_result b = slow.h.call(in, room, b_out);
            ASSERT_EQ(a.ret, b.ret) << round;
            ASSERT_EQ(a.err, b.err) << round;
            ASSERT_EQ(a_out, b_out) << round << ": " << show(in);
            ASSERT_EQ(a.used, b.used) << round;
            ASSERT_EQ(fast.h.st().pending_len, slow.h.st().pending_len) << round;
            ASSERT_EQ(fast.h.st()._errno, slow.h.st()._errno) << round;
            ASSERT_EQ(fast.h.st().non_id_count, slow.h.st().non_id_count) << round;
        }
    }
}

// Every input of one or two bytes, alone and followed by ASCII, through
// both loops on one handle each: once per codec, so every byte and byte
// pair the source can begin with.
TEST_P(descriptor_path, agrees_on_every_short_input) {
    const bytes after = ascii(m().from, "A");
    for (uint32_t behavior : {0u, STR_REPLACE_ILLEGAL, HEX_ILLEGAL | HEX_NON_ID, 0xFFFFu}) {
        loop_handle fast(m(), behavior, true, false);
        loop_handle slow(m(), behavior, false, false);
        for_every_short_input(after, [&](const bytes& in) {
            bytes a_out, b_out;
            const call_result a = fast.h.call(in, 64, a_out);
            const call_result b = slow.h.call(in, 64, b_out);
            const call_result af = fast.h.flush(64, a_out);
            const call_result bf = slow.h.flush(64, b_out);
            if (a.ret == b.ret && a.err == b.err && a.used == b.used && a_out == b_out && af.ret == bf.ret &&
                !HasFailure()) {
                return true;
            }
            ADD_FAILURE() << "word 0x" << std::hex << behavior << ", input " << show(in) << ": " << show(a_out)
                          << " instead of " << show(b_out);
            return false;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(every_module, descriptor_path, each_module(), param_name);

}  // namespace
