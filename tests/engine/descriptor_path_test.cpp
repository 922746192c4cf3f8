// The loop compiled for this module's pair and the loop that reaches the
// codecs through their descriptors must agree on everything.
#include <random>

#include "generic_iconv/iconv_common_impl.h"
#include "tests/engine/engine_fixture.h"

namespace {

// The loop that the module's open gives its states.
generic_iconv_loop_fn module_loop() {
    void* cd = _icv_open(nullptr);
    const generic_iconv_loop_fn loop = static_cast<generic_iconv_state*>(cd)->compiled_loop;
    _icv_close(cd);
    return loop;
}

TEST(descriptor_path, agrees_with_the_compiled_pair) {
    const generic_iconv_loop_fn loop = module_loop();
    ASSERT_NE(loop, nullptr);
    std::mt19937 rng(42);
    const uint32_t behaviours[] = {0,
                                   DROP_ILLEGAL,
                                   STR_REPLACE_ILLEGAL,
                                   HEX_ILLEGAL,
                                   UNHEX_ILLEGAL,
                                   UNHEX_NON_ID | UNHEX_ILLEGAL | HEX_ILLEGAL,
                                   UNHEX_ILLEGAL | DROP_ILLEGAL};
    const char alphabet[] = {'I', 'L', '-', 'N', '4', 'f', 'G', 0x00, 0x0A, char(0x80), char(0xA4), char(0x40),
                             char(0xFF), char(0x81), char(0x7F), char(0xFE)};
    for (int round = 0; round < 3000; ++round) {
        // Short inputs over the whole alphabet, and longer ones with runs of
        // ASCII long enough for the bulk paths.
        const bool runs = round % 2 == 1;
        bytes in(rng() % (runs ? 80 : 24));
        for (auto& b : in) {
            b = static_cast<unsigned char>(runs && rng() % 8 != 0 ? 'a' + rng() % 3 : alphabet[rng() % sizeof alphabet]);
        }
        const bool one_shot = rng() % 4 == 0;
        const uint32_t behavior = behaviours[rng() % std::size(behaviours)];
        const size_t room = rng() % (runs ? 200 : 40);
        engine_state fast(&big5p_desc, &ucs2le_desc, behavior);
        engine_state slow(&big5p_desc, &ucs2le_desc, behavior);
        fast->compiled_loop = loop;
        fast->via_iconvstr = slow->via_iconvstr = one_shot;
        for (int call = 0; call < 2; ++call) {
            const auto a = fast.convert(in, room);
            const auto b = slow.convert(in, room);
            ASSERT_EQ(a.ret, b.ret) << round;
            ASSERT_EQ(a.err, b.err) << round;
            ASSERT_EQ(a.out, b.out) << round;
            ASSERT_EQ(a.inleft, b.inleft) << round;
            ASSERT_EQ(fast->pending_len, slow->pending_len) << round;
            ASSERT_EQ(fast->_errno, slow->_errno) << round;
        }
    }
}

}  // namespace
