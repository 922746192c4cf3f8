// Every one- and two-byte input, alone and followed by "A", against the
// reference model: in a normal conversion under each way of handling
// illegal input, and in the one-shot string conversion under each flag
// combination. Result, errno, the state's code, output bytes and counts.
#include <sstream>

#include "tests/reliability/support.h"

namespace reliability {
namespace {

// The pair that the reference model writes.
const module& modelled() { return module_named("BIG5+", "UCS-2LE"); }

// Calls f with every input of one or two bytes, alone and followed by "A",
// until it reports a mismatch.
template <class F>
void for_every_short_input(F f) {
    test_support::for_every_short_input(text("A"), [&](const bytes& in) {
        if (f(in) && !::testing::Test::HasFailure()) return true;
        ADD_FAILURE() << "input " << show(in);
        return false;
    });
}

void expect_model_reads_the_table_by_grid_slot() {
    const code_pair* tab = modelled().forward.data();
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            ASSERT_EQ(tab[(lead - 0x81) * 191 + (trail - 0x40)].key, lead << 8 | trail);
        }
    }
}

class normal_conversion : public ::testing::TestWithParam<uint32_t> {};

TEST_P(normal_conversion, every_short_input_matches_the_model) {
    expect_model_reads_the_table_by_grid_slot();
    const uint32_t word = GetParam();
    handle h(modelled(), word);
    for_every_short_input([&](const bytes& in) {
        const reference::result m = reference::convert(word, in.data(), in.size(), modelled().forward.data());
        bytes out;
        const call_result c = h.call(in, 64, out);
        const size_t flushed = h.flush(64, out).ret;
        // The call has compared errno with the state's code already.
        return c.ret == (m.failed ? FAIL : 0) && (!m.failed || c.err == m.err) && c.used == m.consumed &&
               out == m.out && flushed == 0;
    });
}

INSTANTIATE_TEST_SUITE_P(illegal_input_choices, normal_conversion,
                         ::testing::Values(0u, DROP_ILLEGAL, STR_REPLACE_ILLEGAL, HEX_ILLEGAL, 0xFFFFu),
                         [](const auto& info) {
                             switch (info.param) {
                                 case 0: return std::string("stop");
                                 case DROP_ILLEGAL: return std::string("drop");
                                 case STR_REPLACE_ILLEGAL: return std::string("replace");
                                 case HEX_ILLEGAL: return std::string("hex");
                                 default: return std::string("every_bit");
                             }
                         });

class string_conversion : public ::testing::TestWithParam<int> {};

TEST_P(string_conversion, every_short_input_matches_the_model) {
    const int flags = GetParam();
    // Every one-shot conversion opens the module, which loads its
    // transliteration library: held loaded by this open conversion, each
    // load is a reference count, not the mapping and unmapping that would
    // cost the test many times the conversions.
    const handle held(modelled(), 0);
    for_every_short_input([&](const bytes& in) {
        // Room for all of it, and room for a single character.
        for (size_t room : {size_t{64}, size_t{2}}) {
            const reference::result m = reference::convert(static_cast<uint32_t>(flags) & 0x3, in.data(), in.size(),
                                                           modelled().forward.data(), /*string_mode=*/true, room);
            bytes src = in;
            bytes buf(room + GUARD, GUARD_BYTE);
            size_t inlen = in.size();
            size_t outlen = room;
            errno = JUNK_ERRNO;
            const size_t ret = api().iconvstr(reinterpret_cast<char*>(src.data()), &inlen,
                                              reinterpret_cast<char*>(buf.data()), &outlen, flags);
            const int err = errno;
            const bool ok = (ret == FAIL) == m.failed && ret == (m.failed ? FAIL : 0) && (!m.failed || err == m.err) &&
                            inlen == in.size() - m.consumed && outlen == room - m.out.size() &&
                            std::equal(m.out.begin(), m.out.end(), buf.begin()) &&
                            std::all_of(buf.begin() + static_cast<long>(room), buf.end(),
                                        [](unsigned char b) { return b == GUARD_BYTE; }) &&
                            src == in;
            if (!ok) return false;
        }
        return true;
    });
}

// The bits above the two lowest must change nothing in a one-shot conversion.
INSTANTIATE_TEST_SUITE_P(flags, string_conversion, ::testing::Values(0, 1, 2, 3, -1), [](const auto& info) {
    std::ostringstream s;
    s << "flags_" << std::hex << static_cast<unsigned>(info.param);
    return s.str();
});

}  // namespace
}  // namespace reliability

namespace reliability {
namespace {

// A caller may pass more room than its address space could hold; only the
// room the input can fill may be used to compute positions.
TEST(huge_room, converts_as_with_exact_room) {
    const bytes in = {'a', 0xA4, 0x40, 'b', 0xA4, 0x0A};
    for (size_t room : {SIZE_MAX / 2, SIZE_MAX - 64, SIZE_MAX}) {
        handle h(modelled(), 0);
        unsigned char out[64];
        char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in.data()));
        char* op = reinterpret_cast<char*>(out);
        size_t inleft = in.size();
        size_t outleft = room;
        EXPECT_EQ(api().iconv(h.cd(), &ip, &inleft, &op, &outleft), FAIL);
        EXPECT_EQ(errno, EILSEQ);
        EXPECT_EQ(inleft, 2u);
        EXPECT_EQ(room - outleft, 6u);
        EXPECT_EQ(bytes(out, out + 6), (bytes{'a', 0, 0x00, 0x4E, 'b', 0}));
    }
}

}  // namespace
}  // namespace reliability
