// Hex restoration when the input ends inside a character. A character that
// can still become one of a group's characters keeps the group held; any
// other (a Big5+ lead, a UTF-8 lead) breaks it: the held characters are
// written before the call reports the incomplete one. Each case runs through
// the descriptors and through the loop compiled for its pair, whole and
// split at every byte.
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "tests/engine/engine_fixture.h"

namespace {

using namespace generic_iconv_detail;

struct side_pair {
    const char* name;
    const encoding_desc* from;
    const encoding_desc* to;
    generic_iconv_loop_fn compiled;
};

const side_pair kBig5pToUcs2le{"BIG5+ to UCS-2LE", &big5p_desc, &ucs2le_desc,
                               compiled_loop<big5p_source, ucs2le_target>};
const side_pair kUtf8ToBig5p{"UTF-8 to BIG5+", &utf8_desc, &big5p_desc, compiled_loop<utf8_source, big5p_target>};
const side_pair kUcs2leToBig5p{"UCS-2LE to BIG5+", &ucs2le_desc, &big5p_desc,
                               compiled_loop<ucs2le_source, big5p_target>};

struct cut_case {
    const char* name;
    const side_pair* pair;
    bytes in;
    bytes out;      // written before the call fails or ends
    int err;        // of the last call
    size_t inleft;  // left by the last call
};

bytes ucs2le(const std::string& s) {
    bytes b;
    for (char c : s) b.insert(b.end(), {static_cast<unsigned char>(c), 0});
    return b;
}

bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const cut_case kCases[] = {
    {"a Big5+ lead after a group's start", &kBig5pToUcs2le, cat(text("IL-"), {0xA4}), ucs2le("IL-"), EINVAL, 1},
    {"a Big5+ lead after a whole prefix", &kBig5pToUcs2le, cat(text("xNI--4"), {0x81}), ucs2le("xNI--4"), EINVAL, 1},
    {"a UTF-8 lead after a group's start", &kUtf8ToBig5p, cat(text("IL-"), {0xE4, 0xB8}), text("IL-"), EINVAL, 2},
    // Half a code unit may still be the group's next character.
    {"half a UCS-2LE unit completes the group", &kUcs2leToBig5p, ucs2le("IL--41"), bytes{0x41}, 0, 0},
    {"half a UCS-2LE unit at the end", &kUcs2leToBig5p, cat(ucs2le("IL-"), {0x2D}), bytes{}, EINVAL, 1},
};

struct outcome {
    bytes out;
    int err = 0;
    size_t inleft = 0;
};

// Converts in as two calls, the first given `split` bytes, carrying what the
// first leaves unconsumed into the second.
outcome convert_split(const cut_case& c, bool compiled, size_t split) {
    engine_state st(c.pair->from, c.pair->to, UNHEX_ILLEGAL | UNHEX_NON_ID);
    if (compiled) st->compiled_loop = c.pair->compiled;
    outcome o;
    bytes first(c.in.begin(), c.in.begin() + static_cast<long>(split));
    const auto a = st.convert(first, 64);
    o.out = a.out;
    if (a.ret == FAIL && a.err != EINVAL) {
        ADD_FAILURE() << "first call failed with " << a.err;
        return o;
    }
    bytes rest(c.in.end() - static_cast<long>(c.in.size() - split + a.inleft), c.in.end());
    const auto b = st.convert(rest, 64);
    o.out.insert(o.out.end(), b.out.begin(), b.out.end());
    o.err = b.ret == FAIL ? b.err : 0;
    o.inleft = b.inleft;
    return o;
}

TEST(restore_at_a_cut_character, writes_a_broken_group_before_reporting_and_holds_only_what_may_continue) {
    for (const cut_case& c : kCases) {
        for (const bool compiled : {false, true}) {
            for (size_t split = 0; split <= c.in.size(); ++split) {
                SCOPED_TRACE(testing::Message() << c.name << " (" << c.pair->name << ", "
                                                << (compiled ? "compiled" : "descriptors") << "), split at " << split);
                const outcome o = convert_split(c, compiled, split);
                EXPECT_EQ(o.out, c.out);
                EXPECT_EQ(o.err, c.err);
                EXPECT_EQ(o.inleft, c.inleft);
            }
        }
    }
}

}  // namespace
