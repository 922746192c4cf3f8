// The codec operations and shared helpers, called through the descriptors
// as the engine calls them.
#include <array>
#include <tuple>

#include "tests/engine/engine_fixture.h"

namespace {

// The packed form is big-endian: the first byte lands in the highest position, so A4 40 becomes
// 0xA440. mb_to_inc both returns the value and stores it, and the two are checked separately; the
// starting 99 shows that the store happens.
TEST(inc_helpers, pack_and_unpack) {
    const unsigned char a440[] = {0xA4, 0x40};
    const unsigned char del[] = {0x7F};
    uint32_t inc = 99;
    EXPECT_EQ(mb_to_inc(a440, 2, &inc), 0xA440u);
    EXPECT_EQ(inc, 0xA440u);
    EXPECT_EQ(mb_to_inc(del, 1, &inc), 0x7Fu);
    EXPECT_EQ(mb_to_inc(nullptr, 0, &inc), 0u);

    // The byte count follows from the value alone. Leading zero bytes are dropped, zero itself
    // still takes one byte, and inner zeros are kept, so 0x10000 unpacks to 01 00 00.
    const std::vector<std::pair<uint32_t, bytes>> unpacked = {{0, {0x00}},
                                                              {0x41, {0x41}},
                                                              {0xA440, {0xA4, 0x40}},
                                                              {0x10000, {0x01, 0x00, 0x00}},
                                                              {0x01000041, {0x01, 0x00, 0x00, 0x41}},
                                                              {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const auto& [value, expected] : unpacked) {
        unsigned char mb[4];
        const int n = inc_to_mb(value, mb);
        EXPECT_EQ(bytes(mb, mb + n), expected) << std::hex << value;
    }
    // Values on both sides of the points where the length grows, such as 0xFF and 0x100, must
    // survive unpacking and packing again.
    for (uint32_t v : {0u, 1u, 0x80u, 0xFFu, 0x100u, 0xA440u, 0xFFFFu, 0x123456u, 0x01000000u, 0xFFFFFFFFu}) {
        unsigned char mb[4];
        const int n = inc_to_mb(v, mb);
        EXPECT_EQ(mb_to_inc(mb, static_cast<size_t>(n), &inc), v);
    }
}

TEST(inc_helpers, hex_digit_values) {
    // The refused values include the direct neighbours of each digit range: '/' and ':' around 0
    // to 9, 0x40 and 'G', 0x60 and 'g'. 0x130 has the low byte of '0', so a helper that looked at
    // that byte alone would wrongly return 0.
    const std::vector<std::pair<uint32_t, int>> cases = {{'0', 0},   {'9', 9},   {'A', 10},    {'a', 10},  {'F', 15},
                                                         {'f', 15},  {'G', -1},  {'g', -1},    {'/', -1},  {':', -1},
                                                         {0x40, -1}, {0x60, -1}, {0xA440, -1}, {0x130, -1}};
    for (const auto& [inc, value] : cases) EXPECT_EQ(ascii_hex_to_int(inc), value) << inc;
    for (const auto& [inc, value] : cases) {
        EXPECT_EQ(big5p_desc.hex_to_int(inc), value) << inc;
        EXPECT_EQ(ucs2le_desc.hex_to_int(inc), value) << inc;
    }
}

// On success ret is the number of bytes consumed. With EILSEQ it is the length of the illegal
// sequence to step over, and with EINVAL it is 0, because the character is cut short and more
// input is needed.
struct read_case {
    bytes in;
    int ret;
    int err;
    uint32_t inc;  // INC_NONE: not stored
};

TEST(big5p_codec, reads_one_character) {
    // The second byte decides how much is illegal. A4 0A gives up only the lead, so the newline is
    // read again as a character of its own, while A4 FF is refused as a pair. A4 7F reads well
    // although the table has no character for it: reading checks the form, mapping the assignment.
    const std::vector<read_case> cases = {
        {{0x41}, 1, 0, 0x41},
        {{0x00}, 1, 0, 0},
        {{0xA4, 0x40}, 2, 0, 0xA440},
        {{0xA4, 0x7F}, 2, 0, 0xA47F},
        {{0x81, 0xA0}, 2, 0, 0x81A0},
        {{0xFE, 0xFE}, 2, 0, 0xFEFE},
        {{0x80, 0x41}, 1, EILSEQ, INC_NONE},
        {{0xFF}, 1, EILSEQ, INC_NONE},
        {{0xA4}, 0, EINVAL, INC_NONE},
        {{0xA4, 0x0A}, 1, EILSEQ, INC_NONE},
        {{0xA4, 0x3F}, 1, EILSEQ, INC_NONE},
        {{0xFE, 0x00}, 1, EILSEQ, INC_NONE},
        {{0xA4, 0xFF}, 2, EILSEQ, INC_NONE},
    };
    for (const read_case& c : cases) {
        // A fresh state for each case, since read_char aborts when _errno is still set from an
        // earlier failure.
        generic_iconv_state st{};
        uint32_t inc = INC_NONE;
        const int r = big5p_desc.read_char(&st, reinterpret_cast<const char*>(c.in.data()), c.in.size(), &inc);
        EXPECT_EQ(std::tie(r, st._errno, inc), std::tie(c.ret, c.err, c.inc)) << std::hex << int(c.in[0]);
    }
}

TEST(big5p_codec, maps_to_ucs4) {
    // A code inside the grid without a character gives U+FFFD and still returns 4. A2CC and A451
    // both give U+5341, so the mapping cannot be inverted one to one. With FFFF in its low half,
    // 0xA440FFFF maps as A440 alone and yields a single value.
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0x41, 0x41},     {0, 0},           {0xA440, 0x4E00}, {0xA140, 0x3000}, {0x8140, 0x8488}, {0xFEFE, 0xFFFD},
        {0xA47F, 0xFFFD}, {0x8440, 0xFFFD}, {0x8480, 0x4E21}, {0xA2CC, 0x5341}, {0xA451, 0x5341}, {0xA440FFFF, 0x4E00}};
    for (const auto& [inc, value] : cases) {
        uint32_t u = 0;
        size_t len = 0;
        EXPECT_EQ(big5p_desc.inc_to_ucs4(&u, &len, inc), 4) << std::hex << inc;
        EXPECT_EQ(u, value) << std::hex << inc;
        EXPECT_EQ(len, 4u);
    }
    // Codes outside the grid are in no table.
    for (uint32_t inc : {0x8030u, 0xFF40u, 0xA4FFu}) {
        // The sevens show that a return of 0 leaves both outputs untouched.
        uint32_t u = 7;
        size_t len = 7;
        EXPECT_EQ(big5p_desc.inc_to_ucs4(&u, &len, inc), 0) << std::hex << inc;
        EXPECT_EQ(std::tie(u, len), std::make_tuple(7u, size_t{7}));
    }
}

TEST(big5p_codec, write_side) {
    uint32_t inc = 0;
    const uint32_t a = 0x41, cjk = 0x4E00;
    EXPECT_EQ(big5p_desc.ucs4_to_inc(&inc, &a, 4), 4);
    EXPECT_EQ(inc, 0x41u);
    inc = 7;
    EXPECT_EQ(big5p_desc.ucs4_to_inc(&inc, &cjk, 4), 0) << "placeholder reverse table";
    EXPECT_EQ(inc, 7u);

    generic_iconv_state st{};
    char out[4] = {9, 9, 9, 9};
    // A two-byte code with room for one byte writes nothing, not even its lead, so the caller can
    // retry with a larger buffer.
    EXPECT_EQ(big5p_desc.output_char(&st, 0xA440, out, 1), 0);
    EXPECT_EQ(st._errno, E2BIG);
    EXPECT_EQ(out[0], 9);
    st._errno = 0;
    EXPECT_EQ(big5p_desc.output_char(&st, 0xA440, out, 2), 2);
    EXPECT_EQ(bytes(out, out + 2), (bytes{0xA4, 0x40}));
    EXPECT_EQ(big5p_desc.output_char(&st, 0x41, out, 4), 1);
    EXPECT_EQ(big5p_desc.output_char(&st, 0, out + 1, 3), 1);
    EXPECT_EQ(bytes(out, out + 2), (bytes{0x41, 0x00}));
}

TEST(ucs2_codec, maps_from_ucs4) {
    // The limits of a single 16-bit unit: surrogates D800 to DFFF, the noncharacters FFFE and
    // FFFF, and values from 0x10000 up return 0 and leave inc as it was.
    const std::vector<std::pair<uint32_t, int>> cases = {{0x0000, 4}, {0x0041, 4}, {0xFFFD, 4}, {0xD7FF, 4},
                                                         {0xE000, 4}, {0xFFFE, 0}, {0xFFFF, 0}, {0xD800, 0},
                                                         {0xDFFF, 0}, {0x10000, 0}};
    for (const auto& [value, ret] : cases) {
        uint32_t inc = 0xABCD;
        EXPECT_EQ(ucs2le_desc.ucs4_to_inc(&inc, &value, 4), ret) << std::hex << value;
        EXPECT_EQ(inc, ret ? value : 0xABCDu);
    }
}

TEST(ucs2_codec, writes_low_byte_first_and_chooses_the_order_once) {
    engine_state st(&big5p_desc, &ucs2le_desc);
    auto* rec = static_cast<unicode_udata*>(st->to_enc_udata);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->endianness_assigned, 0u);
    // Each write returns exactly two bytes, the first included, so no byte order mark is put
    // before it even though bom_written ends up as 1. FEFF passed as a character is written like
    // the others.
    const std::vector<std::pair<uint32_t, bytes>> cases = {
        {0x4E00, {0x00, 0x4E}}, {0x41, {0x41, 0x00}}, {0, {0, 0}}, {0xFFFD, {0xFD, 0xFF}}, {0xFEFF, {0xFF, 0xFE}}};
    for (const auto& [inc, expected] : cases) {
        char out[2];
        EXPECT_EQ(ucs2le_desc.output_char(st.get(), inc, out, 2), 2);
        EXPECT_EQ(bytes(out, out + 2), expected);
    }
    EXPECT_EQ((std::array<unsigned, 3>{rec->endianness_assigned, rec->little_endian, rec->bom_written}),
              (std::array<unsigned, 3>{1, 1, 1}));
    char out[2] = {9, 9};
    EXPECT_EQ(ucs2le_desc.output_char(st.get(), 0x41, out, 1), 0);
    EXPECT_EQ(st->_errno, E2BIG);
    EXPECT_EQ(out[0], 9);

    // Reinitialising reuses the record and clears the order.
    void* before = st->to_enc_udata;
    EXPECT_EQ(ucs2le_desc.init_udata(&st->to_enc_udata), 1);
    // The checks through rec below rely on this: the record must stay at the same address.
    EXPECT_EQ(st->to_enc_udata, before);
    EXPECT_EQ((std::array<unsigned, 3>{rec->endianness_assigned, rec->little_endian, rec->bom_written}),
              (std::array<unsigned, 3>{0, 0, 0}));
}

TEST(ucs2_codec, read_side) {
    engine_state st(&ucs2le_desc, &big5p_desc);  // UCS-2 as a source for once
    ASSERT_EQ(st.opened(), 1);
    // The cases share one state and run in order. FF FE comes first and is consumed as a byte
    // order mark without yielding a character; 00 D8 is the lone surrogate D800, and FE FF is
    // refused as the value FFFE.
    const std::vector<read_case> cases = {{{0xFF, 0xFE}, 2, 0, INC_NONE}, {{0x00, 0xD8}, 2, EILSEQ, 0x1234},
                                          {{0x41}, 0, EINVAL, 0x1234},    {{0x41, 0x00}, 2, 0, 0x41},
                                          {{0x00, 0x4E}, 2, 0, 0x4E00},   {{0xFE, 0xFF}, 2, EILSEQ, 0x1234}};
    for (const read_case& c : cases) {
        st->_errno = 0;
        uint32_t inc = c.inc == INC_NONE ? INC_NONE : 0x1234;
        const int r = ucs2le_desc.read_char(st.get(), reinterpret_cast<const char*>(c.in.data()), c.in.size(), &inc);
        // A successful read must give the case's own value, a failed one must leave the preset.
        // For the single byte 41 that means 0, EINVAL and an inc still at 0x1234.
        const uint32_t expected_inc = c.ret == 2 && c.err == 0 ? c.inc : (c.inc == INC_NONE ? INC_NONE : 0x1234u);
        EXPECT_EQ(std::tie(r, st->_errno, inc), std::tie(c.ret, c.err, expected_inc)) << std::hex << int(c.in[0]);
    }
    uint32_t u = 5;
    size_t len = 5;
    // INC_NONE returns -1, distinct from the 0 that means no mapping.
    EXPECT_EQ(ucs2le_desc.inc_to_ucs4(&u, &len, INC_NONE), -1);
    EXPECT_EQ(ucs2le_desc.inc_to_ucs4(&u, &len, 0x4E00), 4);
    EXPECT_EQ(std::tie(u, len), std::make_tuple(0x4E00u, size_t{4}));
}

// Preconditions abort in every build type, naming what failed.
TEST(preconditions, are_checked_even_without_debug_assertions) {
    // The threadsafe style runs the test binary anew for each death check instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    generic_iconv_state st{};
    st._errno = EILSEQ;
    uint32_t inc = 0;
    EXPECT_DEATH(big5p_desc.read_char(&st, "A", 1, &inc), "st->_errno == 0");
    const uint32_t three[3] = {0x41, 0x42, 0x43};
    // Lengths count bytes: 6 is no whole number of four-byte values, while 12 passes that check
    // and fails on holding three values.
    EXPECT_DEATH(ucs2le_desc.ucs4_to_inc(&inc, three, 6), "map_each_value.*ucs4_len % 4 == 0");
    EXPECT_DEATH(ucs2le_desc.ucs4_to_inc(&inc, three, 12), "map_each_value.*CHAR_VALUES_MAX");
    // Unlike 0x8030, which merely returns 0, a lone byte above ASCII aborts.
    EXPECT_DEATH(big5p_desc.inc_to_ucs4(&inc, nullptr, 0x80), "big5_family_inc_to_ucs4.*two");
    generic_iconv_state open_twice{};
    open_twice.from_enc = &big5p_desc;
    open_twice.to_enc = &ucs2le_desc;
    // A record pointer already set makes the state look opened before, and opening it again must
    // abort.
    open_twice.to_enc_udata = &inc;
    EXPECT_DEATH(_generic_iconv_open(&open_twice), "_generic_iconv_open");
}

}  // namespace
