// Every instruction set's Big5 encode kernels against the scalar ones on the
// same inputs, with every variant's index: bytes taken and written, the
// output they report, and nothing written past the room. Real text of each
// variant, every kind of bad input at every position of a block (values
// without a code, values that begin a sequence, each ill-formed UTF-8 form,
// lone surrogates, byte-order marks, NUL where it is not plain, input cut
// inside a character), every output room near block boundaries; and whole
// calls through the UTF-8%BIG5+ module linked in, with the instruction set
// forced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "encodings/UTF-8.h"
#include "fuzz/encode_kernels_fuzz.h"
#include "kernels/isa.h"
#include "tests/support/bytes.h"

// Names an instruction set in test reports.
void PrintTo(isa set, std::ostream* os) { *os << isa_name(set); }

namespace {

using encode_kernels_fuzz::encoded_with;
using encode_kernels_fuzz::GUARD;
using encode_kernels_fuzz::GUARD_BYTE;
using test_support::bytes;
using test_support::show;
using values = std::vector<uint32_t>;

constexpr size_t BLOCK = 64;

struct variant_index {
    const char* id;
    const uint16_t* bmp;
};
#define ICV_TEST_INDEX(id, ...) {#id, id##_variant::reverse().bmp},
const variant_index INDEXES[] = {ICV_BIG5_VARIANTS(ICV_TEST_INDEX)};
#undef ICV_TEST_INDEX

// The two sources, each with its kernel and the way values are written in it.
struct source {
    const char* name;
    big5_encode_kernel* kernel_set::*kernel;
    std::function<bytes(const values&)> write;
};

// UTF-8 by the codec's own writer; a value beyond the BMP in UCS-2LE as its
// two surrogate halves, which are lone units to a UCS-2 reader.
bytes utf8_of(const values& v) {
    bytes out;
    for (uint32_t c : v) {
        unsigned char mb[4];
        const int n = inc_to_mb(utf8_encode(c), mb);
        out.insert(out.end(), mb, mb + n);
    }
    return out;
}
bytes ucs2le_of(const values& v) {
    bytes out;
    const auto unit = [&](uint32_t u) {
        out.push_back(static_cast<unsigned char>(u));
        out.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (uint32_t c : v) {
        if (c > 0xFFFF) {
            unit(0xD7C0 + (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}
const source SOURCES[] = {{"UTF-8", &kernel_set::big5_from_utf8, utf8_of},
                          {"UCS-2LE", &kernel_set::big5_from_ucs2le, ucs2le_of}};

// The values of UTF-8 text, read by the codec.
values values_of(const bytes& utf8) {
    values v;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t inc = INC_NONE;
        int err = 0;
        const int n = utf8_read(utf8.data() + i, utf8.size() - i, &inc, &err);
        if (err == 0 && inc != INC_NONE) v.push_back(utf8_decode(inc));
        i += n > 0 ? static_cast<size_t>(n) : 1;
    }
    return v;
}

// Each variant's real text: the UTF-8 samples of its folder, and Big5+'s
// UCS-2LE ones.
values sample_values(const std::string& id) {
    values all;
    const std::filesystem::path dir = std::filesystem::path(ICV_SAMPLES_DIR) / (id == "big5p" ? "" : id);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string ext = e.path().extension().string();
        if (ext != (id == "big5p" ? ".ucs2le" : ".utf8")) continue;
        const bytes b = test_support::read_file(e.path());
        if (ext == ".utf8") {
            const values v = values_of(b);
            all.insert(all.end(), v.begin(), v.end());
        } else {
            for (size_t i = 0; i + 1 < b.size(); i += 2) all.push_back(b[i] | uint32_t{b[i + 1]} << 8);
        }
    }
    return all;
}

// Values the variant writes as one code, from every part of its table.
values plain_codes(const uint16_t* bmp, size_t n, unsigned seed) {
    values v;
    for (uint32_t c = 0x80 + seed; v.size() < n; c = 0x80 + (c * 7919 + 13) % 0xFF80) {
        if (bmp[c] > BIG5_CODE_ESCAPE) v.push_back(c);
    }
    return v;
}

// Three blocks' worth of text: ASCII and codes mixed in runs of varying
// length, codes only, ASCII only.
std::vector<values> texts(const uint16_t* bmp) {
    const values codes = plain_codes(bmp, 3 * BLOCK, 1);
    values mixed;
    for (size_t j = 0, c = 0; mixed.size() < 3 * BLOCK; ++j) {
        for (size_t a = 0; a < j * 7 % 11; ++a) mixed.push_back('a' + a);
        for (size_t d = 0; d < j * 5 % 9; ++d) mixed.push_back(codes[c++ % codes.size()]);
    }
    values ascii;
    for (uint32_t j = 0; j < 3 * BLOCK; ++j) ascii.push_back(' ' + j % 95);
    return {mixed, codes, ascii};
}

class encode_kernels : public ::testing::TestWithParam<isa> {
protected:
    void SetUp() override {
        if (!isa_supported(GetParam()))
            GTEST_SKIP() << "instruction set " << isa_name(GetParam()) << ": this CPU cannot run it";
    }
    void TearDown() override { isa_force(isa_best()); }

    // The kernel as the instruction set and as the scalar kernel give it.
    bool same(const source& s, const uint16_t* bmp, const bytes& in, size_t room, bool nul_plain) {
        const encoded_with got =
            encode_kernels_fuzz::encode(isa_kernels(GetParam()).*s.kernel, bmp, in, room, nul_plain);
        const encoded_with want =
            encode_kernels_fuzz::encode(isa_kernels(isa::scalar).*s.kernel, bmp, in, room, nul_plain);
        EXPECT_EQ(got.in_bytes, want.in_bytes) << s.name;
        EXPECT_EQ(got.out, want.out) << s.name << ": the output differs";
        EXPECT_TRUE(got.guard_intact) << s.name << ": written past the room of " << room;
        return got.in_bytes == want.in_bytes && got.out == want.out && got.guard_intact;
    }
    bool same_both_ways(const source& s, const uint16_t* bmp, const bytes& in) {
        return same(s, bmp, in, in.size(), true) && same(s, bmp, in, in.size(), false);
    }
};

// Through all of each variant's text, as the engine drives the kernel: from
// where it stopped, past the character it stopped before, in windows of a
// few blocks, from every start within a block.
TEST_P(encode_kernels, encodes_each_variants_text_as_the_scalar_kernel) {
    constexpr size_t window = 20 * BLOCK + 5;
    for (const variant_index& v : INDEXES) {
        const values text = sample_values(v.id);
        ASSERT_GT(text.size(), 1000u) << v.id;
        for (const source& s : SOURCES) {
            SCOPED_TRACE(std::string(v.id) + " from " + s.name);
            const bytes in = s.write(text);
            size_t stops = 0;
            for (size_t at = 0; at < in.size(); ++stops) {
                const auto from = in.begin() + static_cast<long>(at);
                const bytes rest(from, from + static_cast<long>(std::min(window, in.size() - at)));
                ASSERT_TRUE(same(s, v.bmp, rest, rest.size(), true)) << "from byte " << at;
                const encoded_with e =
                    encode_kernels_fuzz::encode(isa_kernels(isa::scalar).*s.kernel, v.bmp, rest, rest.size(), true);
                at += e.in_bytes + (e.in_bytes == rest.size() ? 0 : 1);
            }
            EXPECT_GT(stops, in.size() / window);
            for (size_t from = 1; from < BLOCK; ++from) {
                const bytes rest(in.begin() + static_cast<long>(from), in.begin() + static_cast<long>(from + window));
                ASSERT_TRUE(same(s, v.bmp, rest, rest.size(), true)) << "from byte " << from;
            }
        }
    }
}

// Bad input of every kind written over three blocks of text at every byte
// position, for each variant: what the UTF-8 reader takes as ill-formed or
// cut, values beyond the BMP, byte-order marks, NUL, and in UCS-2LE lone
// surrogates, a reversed mark and an odd last byte. The values without a
// code and those that begin a sequence are the next tests'.
TEST_P(encode_kernels, stops_at_every_bad_input_where_the_scalar_kernel_does) {
    const std::vector<bytes> utf8_bad = {{0x80},
                                         {0xBF},
                                         {0xC0, 0x80},
                                         {0xC1, 0xBF},
                                         {0xC2},
                                         {0xC2, 0x41},
                                         {0xE0, 0x80, 0x80},
                                         {0xE0, 0x9F, 0xBF},
                                         {0xE4, 0xB8},
                                         {0xE4, 0x41},
                                         {0xED, 0xA0, 0x80},
                                         {0xED, 0xBF, 0xBF},
                                         {0xEF, 0xBB, 0xBF},
                                         {0xF0, 0x9F, 0x98, 0x80},
                                         {0xF0, 0x80, 0x80, 0x80},
                                         {0xF4, 0x90, 0x80, 0x80},
                                         {0xF5, 0x80},
                                         {0xFE},
                                         {0xFF},
                                         {0x00}};
    const std::vector<bytes> ucs2le_bad = {{0x00, 0xD8}, {0xFF, 0xDB}, {0x00, 0xDC}, {0xFF, 0xDF},
                                           {0xFF, 0xFE}, {0xFE, 0xFF}, {0x00, 0x00}, {0xFF, 0xFF}};
    for (const variant_index& v : INDEXES) {
        for (const source& s : SOURCES) {
            const std::vector<bytes>& bad = s.kernel == &kernel_set::big5_from_utf8 ? utf8_bad : ucs2le_bad;
            for (const values& t : texts(v.bmp)) {
                const bytes text = s.write(t);
                for (size_t at = 0; at < 3 * BLOCK && at < text.size(); ++at) {
                    for (const bytes& b : bad) {
                        bytes in = text;
                        std::copy(b.begin(), b.begin() + static_cast<long>(std::min(b.size(), in.size() - at)),
                                  in.begin() + static_cast<long>(at));
                        ASSERT_TRUE(same_both_ways(s, v.bmp, in)) << v.id << " " << show(in);
                    }
                    // Cut after `at` bytes, with the start of a character
                    // that the input ends in.
                    for (const bytes& cut : {bytes{0xE4}, bytes{0xE4, 0xB8}, bytes{0xC3}, bytes{0x41}}) {
                        bytes in(text.begin(), text.begin() + static_cast<long>(at));
                        in.insert(in.end(), cut.begin(), cut.end());
                        ASSERT_TRUE(same_both_ways(s, v.bmp, in)) << v.id << " " << show(in);
                    }
                }
            }
        }
    }
}

// Values the variant lacks, and those whose code only the exact step
// writes: all of them for Big5+, every 29th for the others (and every
// escape), at positions of every kind in a block; and a few of them at every
// position of three blocks.
// Runs of three-byte characters broken by one shorter character at every
// position near a block's end: a block that is nearly all three-byte
// characters is no such block, whatever its starts look like.
TEST_P(encode_kernels, takes_one_shorter_character_among_three_byte_ones_anywhere) {
    const source& utf8 = SOURCES[0];
    for (const variant_index& v : INDEXES) {
        SCOPED_TRACE(v.id);
        const values codes = plain_codes(v.bmp, 4 * BLOCK, 3);
        values three;
        for (uint32_t c : codes) {
            if (c >= 0x800) three.push_back(c);
        }
        values two;
        for (uint32_t c = 0x80; c < 0x800; ++c) {
            if (v.bmp[c] > BIG5_CODE_ESCAPE) two.push_back(c);
        }
        ASSERT_FALSE(two.empty());
        ASSERT_GE(three.size(), 2 * BLOCK);
        for (uint32_t shorter : {uint32_t{'a'}, two[0], two[two.size() / 2]}) {
            for (size_t n = 0; n < 2 * BLOCK / 3 + 2; ++n) {
                values text(three.begin(), three.begin() + static_cast<long>(n));
                text.push_back(shorter);
                text.insert(text.end(), three.begin() + static_cast<long>(n),
                            three.begin() + static_cast<long>(n + 60));
                ASSERT_TRUE(same_both_ways(utf8, v.bmp, utf8_of(text)))
                    << n << " characters before U+" << std::hex << shorter;
            }
        }
    }
}

TEST_P(encode_kernels, stops_before_every_value_without_a_plain_code) {
    for (const variant_index& v : INDEXES) {
        const bool all = std::string(v.id) == "big5p";
        const values text = texts(v.bmp)[0];
        values lacking;
        for (uint32_t c = 0x80, n = 0; c <= 0xFFFF; ++c) {
            if (v.bmp[c] > BIG5_CODE_ESCAPE || (0xD800 <= c && c <= 0xDFFF)) continue;
            if (all || n++ % 29 == 0 || v.bmp[c] == BIG5_CODE_ESCAPE) lacking.push_back(c);
        }
        EXPECT_GT(lacking.size(), 100u) << v.id;
        // Both writers write value by value: the text with one value changed
        // is the text written once with that value's bytes spliced in, which
        // costs the test a fraction of writing it again for each of the
        // hundreds of thousands of cases.
        struct written {
            bytes text;
            std::vector<size_t> start;  // of each value, and the end
        };
        std::vector<written> by_source;
        for (const source& s : SOURCES) {
            written w{s.write(text), {0}};
            for (size_t k = 1; k <= text.size(); ++k)
                w.start.push_back(s.write(values(text.begin(), text.begin() + static_cast<long>(k))).size());
            by_source.push_back(std::move(w));
        }
        const auto same_with = [&](uint32_t c, size_t at) {
            for (size_t i = 0; i < std::size(SOURCES); ++i) {
                const source& s = SOURCES[i];
                const written& w = by_source[i];
                const bytes value = s.write({c});
                bytes with(w.text.begin(), w.text.begin() + static_cast<long>(w.start[at]));
                with.insert(with.end(), value.begin(), value.end());
                with.insert(with.end(), w.text.begin() + static_cast<long>(w.start[at + 1]), w.text.end());
                if (!same(s, v.bmp, with, 4 * text.size(), true)) {
                    ADD_FAILURE() << v.id << " from " << s.name << ": U+" << std::hex << c << " at " << std::dec << at;
                    return false;
                }
            }
            return true;
        };
        for (uint32_t c : lacking) {
            for (size_t at : {size_t{0}, size_t{9}, size_t{15}, size_t{40}, size_t{63}, size_t{100}}) {
                ASSERT_TRUE(same_with(c, at));
            }
        }
        for (size_t k = 0; k < lacking.size(); k += lacking.size() / 5) {
            for (size_t at = 0; at < text.size(); ++at) ASSERT_TRUE(same_with(lacking[k], at));
        }
    }
}

// Every output room up to four blocks' worth of output.
TEST_P(encode_kernels, stops_at_every_output_room_where_the_scalar_kernel_does) {
    for (const variant_index& v : INDEXES) {
        for (const values& t : texts(v.bmp)) {
            values twice = t;
            twice.insert(twice.end(), t.begin(), t.end());
            for (const source& s : SOURCES) {
                const bytes in = s.write(twice);
                for (size_t room = 0; room <= 4 * BLOCK + 3; ++room) {
                    ASSERT_TRUE(same(s, v.bmp, in, room, true)) << v.id << " from " << s.name << ", room " << room;
                }
            }
        }
    }
}

// Whole calls through the UTF-8%BIG5+ code linked in, with the instruction
// set forced and the scalar one: bad input of each kind at every position
// of a block under each way of handling it, one-shot strings, every room
// near block boundaries, and the restore bits, under which the engine runs
// no fast path.
class encode_calls : public encode_kernels {
protected:
    bool same_call(uint32_t behavior, const bytes& in, size_t room, bool string_mode) {
        const kernels_fuzz::call got = encode_kernels_fuzz::convert(GetParam(), behavior, string_mode, in, room);
        const kernels_fuzz::call want = encode_kernels_fuzz::convert(isa::scalar, behavior, string_mode, in, room);
        EXPECT_EQ(got.ret, want.ret);
        EXPECT_EQ(got.err, want.err);
        EXPECT_EQ(got.inleft, want.inleft);
        EXPECT_EQ(got.outleft, want.outleft);
        EXPECT_EQ(got.out, want.out) << "the output differs";
        return got == want;
    }
};

TEST_P(encode_calls, convert_bad_input_as_the_scalar_kernels) {
    const uint16_t* bmp = big5p_variant::reverse().bmp;
    uint32_t lacking = 0x80;
    while (bmp[lacking] != 0) ++lacking;
    const std::vector<bytes> bad = {{0x80},
                                    {0xC0, 0x80},
                                    {0xE4, 0xB8},
                                    {0xED, 0xA0, 0x80},
                                    {0xEF, 0xBB, 0xBF},
                                    {0xF0, 0x9F, 0x98, 0x80},
                                    {0xF4, 0x90, 0x80, 0x80},
                                    {0x00},
                                    utf8_of({lacking})};
    const uint32_t words[] = {0, DROP_ILLEGAL, STR_REPLACE_ILLEGAL, HEX_ILLEGAL | HEX_NON_ID, DROP_NON_ID};
    for (const values& t : texts(bmp)) {
        const bytes text = utf8_of(t);
        for (size_t at = 0; at < 2 * BLOCK; ++at) {
            for (const bytes& b : bad) {
                bytes in = text;
                std::copy(b.begin(), b.end(), in.begin() + static_cast<long>(at));
                for (uint32_t w : words) ASSERT_TRUE(same_call(w, in, 8 * in.size(), false)) << w << ": " << show(in);
                for (uint32_t flags : {uint32_t{0}, STR_SKIP_NUL, STR_REPLACE_ILLEGAL}) {
                    ASSERT_TRUE(same_call(flags, in, 8 * in.size(), true)) << flags << ": " << show(in);
                }
            }
            // Cut inside a character: incomplete, or illegal in a string.
            const bytes cut = test_support::cat({bytes(text.begin(), text.begin() + static_cast<long>(at)), {0xE4}});
            ASSERT_TRUE(same_call(0, cut, 8 * cut.size(), false)) << show(cut);
            ASSERT_TRUE(same_call(STR_REPLACE_ILLEGAL, cut, 8 * cut.size(), true)) << show(cut);
        }
    }
}

TEST_P(encode_calls, stop_at_every_output_room_as_the_scalar_kernels) {
    for (const values& t : texts(big5p_variant::reverse().bmp)) {
        const bytes in = utf8_of(t);
        for (size_t room = 0; room <= 4 * BLOCK + 3; ++room) {
            ASSERT_TRUE(same_call(0, in, room, false)) << room << " bytes of room";
            ASSERT_TRUE(same_call(0, in, room, true)) << room << " bytes of room";
        }
    }
}

TEST_P(encode_calls, leave_the_restore_bits_to_the_engine) {
    const bytes text = utf8_of(texts(big5p_variant::reverse().bmp)[0]);
    for (const char* g : {"IL--41", "NI--A4", "IL--4", "IL-", "IL--4G"}) {
        for (size_t at = 0; at <= BLOCK; ++at) {
            const bytes in = test_support::cat({bytes(text.begin(), text.begin() + static_cast<long>(at)),
                                                test_support::text(g), bytes(text.begin(), text.begin() + 70)});
            for (uint32_t word : {UNHEX_ILLEGAL, UNHEX_NON_ID | DROP_ILLEGAL}) {
                ASSERT_TRUE(same_call(word, in, 8 * in.size(), false)) << show(in);
            }
        }
    }
}

// The committed inputs of the encode kernels' fuzz targets.
TEST_P(encode_calls, keep_the_invariants_on_every_committed_fuzz_input) {
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(ENCODE_FUZZ_CORPUS_DIR)) {
        const bytes data = test_support::read_file(e.path());
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(encode_kernels_fuzz::one(GetParam(), data.data(), data.size()), 0);
        ++files;
    }
    EXPECT_GT(files, 0u);
}

// The vector kernels take an entry as a code by its top bit, and leave the
// byte-order mark and the surrogates to the index: every entry must be no
// code, the escape, or a code of the grid, and those values no code.
TEST(encode_indexes, hold_only_grid_codes_and_no_code_for_marks_and_surrogates) {
    for (const variant_index& v : INDEXES) {
        SCOPED_TRACE(v.id);
        for (uint32_t c = 0; c <= 0xFFFF; ++c) {
            const uint16_t e = v.bmp[c];
            EXPECT_TRUE(e == 0 || e == BIG5_CODE_ESCAPE || big5_code_in_grid(e)) << std::hex << c;
            if (c < MSB || (0xD800 <= c && c <= 0xDFFF) || c >= 0xFFFE || c == 0xFEFF) {
                EXPECT_EQ(e, 0) << std::hex << c;
            }
        }
    }
}

std::string name_of(const ::testing::TestParamInfo<isa>& info) { return isa_name(info.param); }

static_assert(ISAS[0] == isa::scalar);
INSTANTIATE_TEST_SUITE_P(isa, encode_kernels, ::testing::ValuesIn(std::begin(ISAS) + 1, std::end(ISAS)), name_of);
INSTANTIATE_TEST_SUITE_P(isa, encode_calls, ::testing::ValuesIn(std::begin(ISAS) + 1, std::end(ISAS)), name_of);

}  // namespace
