// Every instruction set's kernels against the scalar ones on the same
// inputs: the Big5 decode itself (bytes taken, units, every byte of the
// output buffer, so also what lies past the units), with the Big5+ index
// and with indexes that hold escapes, whole conversion calls
// through the engine with the instruction set forced (result, errno, both
// counts and the output buffer), and the UTF-8 kernel. Valid text, every
// kind of bad byte at every position of a block, every output room near
// block boundaries, and the restore bits, under which the engine runs no
// fast path at all.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "encodings/BIG5+.h"
#include "encodings/UCS-2.h"
#include "fuzz/kernels_fuzz.h"
#include "generic_iconv/iconv_common_impl.h"
#include "kernels/isa.h"
#include "tests/reliability/support.h"

// Names an instruction set in test reports.
void PrintTo(isa set, std::ostream* os) { *os << isa_name(set); }

namespace {

using kernels_fuzz::call;
using kernels_fuzz::escape_index;
using kernels_fuzz::ESCAPE_INDEXES;
using kernels_fuzz::exact_copy;
using kernels_fuzz::GUARD;
using kernels_fuzz::GUARD_BYTE;
using reliability::api;
using reliability::bytes;

constexpr size_t BLOCK = 64;

std::string show(const bytes& b) {
    std::ostringstream s;
    s << std::hex;
    for (unsigned char c : b) s << (c < 16 ? "0" : "") << unsigned{c} << ' ';
    return s.str();
}

struct decoded {
    size_t in_bytes;
    size_t chars;
    bytes out;  // the whole buffer: room for max_chars units and a guard
    bool operator==(const decoded&) const = default;
};

decoded decode(isa set, const uint16_t* index, const bytes& in, size_t max_chars, bool nul_plain) {
    const auto src = exact_copy(in.data(), in.size());
    bytes out(2 * max_chars + GUARD, GUARD_BYTE);
    const big5_decoded d =
        isa_kernels(set).big5_decode(index, src.get(), in.size(), out.data(), max_chars, nul_plain, false);
    return {d.in_bytes, d.chars, out};
}

call convert(isa set, uint32_t behavior, const bytes& in, size_t room, bool string_mode) {
    return kernels_fuzz::convert(set, behavior, string_mode, in.data(), in.size(), room);
}

struct held_outcome {
    std::vector<size_t> rets;
    bytes out;
};

constexpr uint32_t NORMAL_WORDS[] = {0, DROP_ILLEGAL, STR_REPLACE_ILLEGAL, HEX_ILLEGAL};
constexpr uint32_t STRING_FLAGS[] = {0, STR_SKIP_NUL, STR_REPLACE_ILLEGAL};

class kernels : public ::testing::TestWithParam<isa> {
protected:
    void SetUp() override {
        if (!isa_supported(GetParam()))
            GTEST_SKIP() << "instruction set " << isa_name(GetParam()) << ": this CPU cannot run it";
    }
    void TearDown() override { isa_force(isa_best()); }

    isa under_test() const { return GetParam(); }

    // The decode as the instruction set and as the scalar kernel give it;
    // and where it may leave ASCII to its caller, what it converts up to
    // there.
    bool same_decode(const bytes& in, size_t max_chars, bool nul_plain, const uint16_t* index = big5p_ucs2_index) {
        const decoded got = decode(under_test(), index, in, max_chars, nul_plain);
        const decoded want = decode(isa::scalar, index, in, max_chars, nul_plain);
        EXPECT_EQ(got.in_bytes, want.in_bytes);
        EXPECT_EQ(got.chars, want.chars);
        EXPECT_TRUE(got.out == want.out) << "output buffers differ";
        const auto src = exact_copy(in.data(), in.size());
        const bool leaving = kernels_fuzz::leaves_ascii_as_the_scalar_kernel_allows(under_test(), index, src.get(),
                                                                                    in.size(), max_chars, nul_plain);
        EXPECT_TRUE(leaving) << "leaving ASCII, the decode differs from the scalar kernel's";
        return got == want && leaving;
    }

    bool same_call(uint32_t behavior, const bytes& in, size_t room, bool string_mode) {
        const call got = convert(under_test(), behavior, in, room, string_mode);
        const call want = convert(isa::scalar, behavior, in, room, string_mode);
        EXPECT_EQ(got.ret, want.ret);
        EXPECT_EQ(got.err, want.err);
        EXPECT_EQ(got.inleft, want.inleft);
        EXPECT_EQ(got.outleft, want.outleft);
        EXPECT_TRUE(got.out == want.out) << "output buffers differ";
        return got == want;
    }

    // Everything this file compares, for one input with ample room.
    bool same_everywhere(const bytes& in) {
        bool same = same_decode(in, in.size(), true) && same_decode(in, in.size(), false);
        for (uint32_t word : NORMAL_WORDS) same = same && same_call(word, in, 12 * in.size() + 16, false);
        for (uint32_t flags : STRING_FLAGS) same = same && same_call(flags, in, 12 * in.size() + 16, true);
        return same;
    }
};

// Three blocks of text: ASCII and double-byte characters mixed so that
// leads fall at both parities and across block boundaries; double-byte
// characters only, with trails from every part of their range (40-7E is
// ASCII, 80-A0 and A1-FE are high); ASCII only.
bytes mixed_text() {
    const bytes& fortunes = reliability::samples()[0].big5p;
    return bytes(fortunes.begin(), fortunes.begin() + 3 * BLOCK);
}
bytes double_byte_text() {
    bytes t;
    for (unsigned j = 0; t.size() < 3 * BLOCK; ++j) {
        t.push_back(static_cast<unsigned char>(0x81 + (j * 37) % 126));
        t.push_back(static_cast<unsigned char>(0x40 + (j * 53) % 191));
    }
    return t;
}
bytes ascii_text() {
    bytes t;
    for (unsigned j = 0; j < 3 * BLOCK; ++j) t.push_back(static_cast<unsigned char>(' ' + j % 95));
    return t;
}
const std::vector<bytes>& texts() {
    static const std::vector<bytes> all = {mixed_text(), double_byte_text(), ascii_text()};
    return all;
}

TEST_P(kernels, decodes_the_samples_as_the_scalar_kernel) {
    for (const reliability::sample& s : reliability::samples()) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(same_decode(s.big5p, s.big5p.size(), true));
        ASSERT_TRUE(same_call(0, s.big5p, s.ucs2le.size(), false));
        const call got = convert(under_test(), 0, s.big5p, s.ucs2le.size(), false);
        EXPECT_TRUE(std::equal(s.ucs2le.begin(), s.ucs2le.end(), got.out.begin()));
        // Every start within a block, so that blocks meet the text anywhere.
        for (size_t from = 1; from < BLOCK; ++from) {
            ASSERT_TRUE(
                same_decode(bytes(s.big5p.begin() + static_cast<long>(from), s.big5p.end()), s.big5p.size(), true))
                << "from byte " << from;
        }
    }
}

// Runs of ASCII that a vector kernel may leave to its caller, after blocks of
// every kind: few or many double-byte characters, a lead as a block's last
// byte, at every offset of the run.
TEST_P(kernels, leaves_ascii_runs_as_the_scalar_kernel_allows) {
    const bytes& mixed = texts()[0];
    const bytes& doubles = texts()[1];
    const bytes& ascii = texts()[2];
    bytes few(ascii.begin(), ascii.begin() + BLOCK);
    for (size_t at : {5, 30, 62}) {
        few[at] = 0xA4;
        few[at + 1] = 0x40;
    }
    for (const bytes& before : {mixed, doubles, bytes(doubles.begin(), doubles.begin() + BLOCK - 1), few}) {
        for (size_t run = BLOCK - 2; run <= 2 * BLOCK + 2; ++run) {
            bytes in = before;
            in.insert(in.end(), ascii.begin(), ascii.begin() + static_cast<long>(run));
            in.insert(in.end(), doubles.begin(), doubles.end());
            ASSERT_TRUE(same_decode(in, in.size(), true)) << run << " ASCII bytes";
            ASSERT_TRUE(same_decode(in, in.size(), false)) << run << " ASCII bytes";
        }
    }
}

// Each kind of bad input, written over the texts at every position of their
// three blocks: 80 and FF; a lead followed by each byte 00-3F and by FF; a
// NUL (plain unless the conversion is a string); and each text cut after
// every length with a lead as the last byte.
const std::vector<bytes>& bad_inputs() {
    static const std::vector<bytes> all = [] {
        std::vector<bytes> bad = {{0x80}, {0xFF}, {0x00}, {0xA4, 0xFF}, {0x81, 0xFF}, {0xFE, 0x0A}, {0x81, 0x3F}};
        for (unsigned t = 0; t < 0x40; ++t) bad.push_back({0xA4, static_cast<unsigned char>(t)});
        std::vector<bytes> inputs;
        for (const bytes& text : texts()) {
            for (size_t at = 0; at < text.size(); ++at) {
                for (const bytes& b : bad) {
                    bytes in = text;
                    std::copy(b.begin(), b.begin() + static_cast<long>(std::min(b.size(), in.size() - at)),
                              in.begin() + static_cast<long>(at));
                    inputs.push_back(in);
                }
                for (unsigned char lead : {0x81, 0xA4, 0xFE}) {
                    bytes in(text.begin(), text.begin() + static_cast<long>(at));
                    in.push_back(lead);
                    inputs.push_back(in);
                }
            }
        }
        return inputs;
    }();
    return all;
}

TEST_P(kernels, stops_at_every_bad_byte_where_the_scalar_kernel_does) {
    for (const bytes& in : bad_inputs()) ASSERT_TRUE(same_everywhere(in)) << show(in);
}

// Every lead and trail byte pair, at the start of a block, across a block
// boundary and as the block's last two bytes, inside double-byte text.
TEST_P(kernels, takes_every_byte_pair_as_the_scalar_kernel) {
    const bytes& text = texts()[1];
    for (size_t at : {size_t{0}, BLOCK - 2, BLOCK - 1, BLOCK, 2 * BLOCK - 1}) {
        for (unsigned pair = 0; pair < 0x10000; ++pair) {
            bytes in = text;
            in[at] = static_cast<unsigned char>(pair >> 8);
            in[at + 1] = static_cast<unsigned char>(pair);
            ASSERT_TRUE(same_decode(in, in.size(), true)) << "pair " << std::hex << pair << " at " << std::dec << at;
        }
    }
}

// Output room for every number of units up to four blocks' worth, in the
// decode and in a call (an odd byte count too).
TEST_P(kernels, stops_at_every_output_room_where_the_scalar_kernel_does) {
    for (const bytes& text : texts()) {
        bytes in = text;
        in.insert(in.end(), text.begin(), text.end());
        for (size_t units = 0; units <= 4 * BLOCK + 2; ++units) {
            ASSERT_TRUE(same_decode(in, units, true)) << units << " units";
            for (size_t room : {2 * units, 2 * units + 1}) {
                ASSERT_TRUE(same_call(0, in, room, false)) << room << " bytes of room";
                ASSERT_TRUE(same_call(0, in, room, true)) << room << " bytes of room";
            }
        }
    }
}

// Groups and their starts under the restore bits, at every position of a
// block, whole and broken off, and text after bits that were cleared while
// incs were held.
TEST_P(kernels, leaves_the_restore_bits_to_the_engine) {
    const char* groups[] = {"IL--41", "NI--A4", "IL--4", "IL-", "NI", "IL--4G", "IL--\xA4\x40"};
    for (const char* g : groups) {
        for (size_t at = 0; at <= BLOCK; ++at) {
            bytes in(texts()[0].begin(), texts()[0].begin() + static_cast<long>(at));
            in.insert(in.end(), g, g + std::char_traits<char>::length(g));
            in.insert(in.end(), texts()[1].begin(), texts()[1].begin() + 70);
            for (uint32_t word : {UNHEX_ILLEGAL, UNHEX_NON_ID, UNHEX_ILLEGAL | UNHEX_NON_ID | DROP_ILLEGAL}) {
                ASSERT_TRUE(same_call(word, in, 12 * in.size(), false)) << show(in);
                // Ending inside the group: its start is held.
                ASSERT_TRUE(same_call(word, bytes(in.begin(), in.begin() + static_cast<long>(at) + 3), 64, false));
            }
        }
    }
    const auto held_then_cleared = [&](isa set) {
        EXPECT_TRUE(isa_force(set));
        held_outcome result;
        void* cd = api().open_attr(static_cast<int>(UNHEX_ILLEGAL), nullptr);
        reliability::bytes out;
        for (const bytes& piece : {bytes{'a', 'b', 'I', 'L', '-'}, texts()[0]}) {
            bytes buf(4096, GUARD_BYTE);
            char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(piece.data()));
            char* op = reinterpret_cast<char*>(buf.data());
            size_t inleft = piece.size();
            size_t outleft = buf.size();
            result.rets.push_back(api().iconv(cd, &ip, &inleft, &op, &outleft));
            out.insert(out.end(), buf.begin(), buf.end() - static_cast<long>(outleft));
            int cleared = 0;
            api().iconvctl(cd, REQ_SET_BEHAVIOR, &cleared);
        }
        bytes buf(64, GUARD_BYTE);
        char* op = reinterpret_cast<char*>(buf.data());
        size_t outleft = buf.size();
        result.rets.push_back(api().iconv(cd, nullptr, nullptr, &op, &outleft));
        out.insert(out.end(), buf.begin(), buf.end() - static_cast<long>(outleft));
        api().close(cd);
        result.out = out;
        return result;
    };
    const held_outcome got = held_then_cleared(under_test());
    const held_outcome want = held_then_cleared(isa::scalar);
    EXPECT_EQ(got.rets, want.rets);
    EXPECT_TRUE(got.out == want.out);
}

// The decode of the indexes with escapes, as the engine drives it: from
// where a call stopped, past the character or byte it stopped before, to
// the next call, through the whole input. Each call sees a window of a few
// chunks' worth of the text.
TEST_P(kernels, stops_at_every_escape_of_the_samples_as_the_scalar_kernel) {
    constexpr size_t window = 40 * BLOCK + 3;
    for (unsigned which = 1; which < ESCAPE_INDEXES; ++which) {
        const uint16_t* index = escape_index(which);
        for (const reliability::sample& s : reliability::samples()) {
            SCOPED_TRACE(s.name + ", index " + std::to_string(which));
            size_t stops = 0;
            for (size_t at = 0; at < s.big5p.size(); ++stops) {
                const auto from = s.big5p.begin() + static_cast<long>(at);
                const bytes rest(from, from + static_cast<long>(std::min(window, s.big5p.size() - at)));
                ASSERT_TRUE(same_decode(rest, rest.size(), true, index)) << "from byte " << at;
                at += decode(isa::scalar, index, rest, rest.size(), true).in_bytes;
                at += at + 1 < s.big5p.size() && s.big5p[at] >= MSB ? 2 : 1;
            }
            EXPECT_GT(stops, 1u);
        }
    }
}

// Text in which the first index with escapes has none, of three kinds: runs
// of ASCII and of double-byte characters of varying lengths; double-byte
// characters only; ASCII with a double-byte character every 50 bytes (the
// blocks that the AVX-512 kernel patches). Of `blocks` blocks: 40 hold every
// size of chunk that the lookups grow through, more go on by whole chunks.
std::vector<bytes> texts_without_escapes(size_t blocks = 40) {
    const uint16_t* index = escape_index(1);
    unsigned next = 0;
    const auto add_code = [&](bytes& t) {
        for (;; ++next) {
            const auto lead = static_cast<unsigned char>(0x81 + (next * 37) % 126);
            const auto trail = static_cast<unsigned char>(0x40 + (next * 53) % 191);
            if (index[lead << 8 | trail] == BIG5_INDEX_ESCAPE) continue;
            t.push_back(lead);
            t.push_back(trail);
            ++next;
            return;
        }
    };
    const size_t size = blocks * BLOCK;
    bytes runs, doubles, sparse;
    for (unsigned j = 0; runs.size() < size; ++j) {
        for (unsigned a = 0; a < j * 7 % 11; ++a) runs.push_back(static_cast<unsigned char>('a' + a));
        for (unsigned d = 0; d < j * 5 % 9; ++d) add_code(runs);
    }
    while (doubles.size() < size) add_code(doubles);
    while (sparse.size() < size) {
        if (sparse.size() % 50 == 0) add_code(sparse);
        sparse.push_back(static_cast<unsigned char>(' ' + sparse.size() % 95));
    }
    return {runs, doubles, sparse};
}

// An escape code written over such text at every position (the even and
// odd positions of double-byte text pair it differently), so at every
// position of a block, across block and chunk boundaries, beside ASCII
// runs and as the last two bytes; with the room for the units before it
// and near that, and in longer text with ample room.
TEST_P(kernels, stops_before_an_escape_anywhere_as_the_scalar_kernel) {
    const uint16_t* index = escape_index(1);
    for (const bytes& text : texts_without_escapes()) {
        for (size_t at = 0; at + 1 < text.size(); ++at) {
            bytes in = text;
            in[at] = 0xA4;
            in[at + 1] = 0x40;
            const size_t before = decode(isa::scalar, index, in, in.size(), true).chars;
            for (size_t units : {before - 1, before, before + 1, before + 2, before + 65, in.size()}) {
                ASSERT_TRUE(same_decode(in, std::min(units, in.size()), true, index))
                    << "escape at " << at << ", " << units << " units";
            }
            ASSERT_TRUE(same_decode(in, in.size(), false, index)) << "escape at " << at;
        }
    }
    // Past those chunks, where the lookups go by whole ones.
    for (const bytes& text : texts_without_escapes(100)) {
        for (size_t at = 40 * BLOCK; at + 1 < text.size(); ++at) {
            bytes in = text;
            in[at] = 0xA4;
            in[at + 1] = 0x40;
            ASSERT_TRUE(same_decode(in, in.size(), true, index)) << "escape at " << at;
        }
    }
}

// UTF-8 by its definition, to check the scalar kernel by.
bytes utf8_of(const std::vector<uint16_t>& values) {
    bytes out;
    for (uint32_t v : values) {
        if (v < 0x80) {
            out.push_back(static_cast<unsigned char>(v));
        } else if (v < 0x800) {
            out.push_back(static_cast<unsigned char>(0xC0 | v >> 6));
            out.push_back(static_cast<unsigned char>(0x80 | (v & 0x3F)));
        } else {
            out.push_back(static_cast<unsigned char>(0xE0 | v >> 12));
            out.push_back(static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (v & 0x3F)));
        }
    }
    return out;
}

// Units of the UTF-8 encoder: runs of ASCII (NUL too), of two- and of
// three-byte values (the class edges, surrogate halves, U+FFFD) and of
// mixed ones, the runs' lengths around the kernels' group sizes.
std::vector<uint16_t> encoder_units(std::mt19937& rng, size_t n) {
    static constexpr uint16_t edges[] = {0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xD800, 0xDFFF, 0xFFFD};
    std::vector<uint16_t> v;
    while (v.size() < n) {
        const unsigned kind = rng() % 5;
        const size_t run = std::min<size_t>(n - v.size(), rng() % 2 ? 1 + rng() % 7 : 8 + rng() % 33);
        for (size_t j = 0; j < run; ++j) {
            const unsigned k = kind == 4 ? rng() % 4 : kind;
            v.push_back(k == 0   ? static_cast<uint16_t>(rng() % 0x80)
                        : k == 1 ? static_cast<uint16_t>(0x80 + rng() % 0x780)
                        : k == 2 ? static_cast<uint16_t>(0x800 + rng() % 0xF7FE)
                                 : edges[rng() % std::size(edges)]);
        }
    }
    return v;
}

TEST_P(kernels, encodes_utf8_as_the_scalar_kernel_within_its_room) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 400; ++round) {
        const size_t n = round < 100 ? static_cast<size_t>(round) : 1 + rng() % 300;
        const std::vector<uint16_t> values = encoder_units(rng, n);
        bytes units;
        for (uint16_t v : values) {
            units.push_back(static_cast<unsigned char>(v));
            units.push_back(static_cast<unsigned char>(v >> 8));
        }
        const auto src = exact_copy(units.data(), units.size());
        const bytes want = utf8_of(values);
        const size_t room = 3 * n + 1;
        for (isa set : {isa::scalar, under_test()}) {
            SCOPED_TRACE(std::string(isa_name(set)) + ", " + std::to_string(n) + " units");
            bytes out(room + GUARD, GUARD_BYTE);
            const unsigned char* end = isa_kernels(set).utf8_encode_units(src.get(), n, out.data());
            ASSERT_EQ(static_cast<size_t>(end - out.data()), want.size()) << show(units);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << show(units);
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                                    [](unsigned char c) { return c == GUARD_BYTE; }))
                << "written past the room of " << n << " units";
        }
    }
}

std::string name_of(const ::testing::TestParamInfo<isa>& info) { return isa_name(info.param); }

// Every instruction set but the scalar one, the reference, which the table
// lists first.
static_assert(ISAS[0] == isa::scalar);
// The tally of the detector's pass, with every code counted alone, every
// third one, or codes as the detector asks for them: whole rows, a few
// codes of other rows, and a column counted in every row (the kernels that
// filter leads by row and column skip the rest).
std::vector<uint64_t> sparse_codes() {
    std::vector<uint64_t> bits(BIG5_TALLY_CODES / 64, 0);
    auto set = [&bits](unsigned code) { bits[(code - BIG5_TALLY_FIRST_CODE) / 64] |= uint64_t{1} << (code % 64); };
    for (unsigned lead = 0x81; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail < 0x100; ++trail) {
            if (lead == 0xA1 || lead == 0xC6 || lead == 0xFE || (trail >= 0x7F && trail <= 0xA0))
                set(lead << 8 | trail);
        }
    }
    for (unsigned code : {0xA440u, 0xA4A1u, 0xB0FEu, 0xF9FEu, 0x8140u}) set(code);
    return bits;
}

// One kernel's tally, into count and first arrays of its own, count
// cleared before the call: whole arrays compare with one memcmp each, where
// a scan for the codes counted would cost the test far more than the
// kernels.
struct tallied {
    std::vector<uint32_t> count = std::vector<uint32_t>(BIG5_TALLY_CODES);
    std::vector<uint64_t> first = std::vector<uint64_t>(BIG5_TALLY_CODES);
    struct totals {
        uint64_t codes, illegal, first_illegal, first_nul;
        bool cut;
        bool operator==(const totals&) const = default;
    } totals;
};

void tally(isa set, const bytes& in, int asked, tallied& r) {
    static const std::vector<uint64_t> codes[] = {std::vector<uint64_t>(BIG5_TALLY_CODES / 64, ~uint64_t{0}),
                                                  std::vector<uint64_t>(BIG5_TALLY_CODES / 64, 0x9249249249249249u),
                                                  sparse_codes()};
    // memset: a loop of stores is a loop of checked stores under a sanitizer.
    // first means something only where count is not 0: it is left as the
    // calls before wrote it, alike in both kernels' arrays while they agree.
    std::memset(r.count.data(), 0, r.count.size() * sizeof r.count[0]);
    big5_tally t{codes[asked].data(), r.count.data(), r.first.data()};
    const auto src = exact_copy(in.data(), in.size());
    isa_kernels(set).big5_tally(src.get(), in.size(), &t);
    r.totals = {t.codes, t.illegal, t.illegal == 0 ? 0 : t.first_illegal, t.first_nul, t.cut};
}

// The same counts, and the same first positions where a code was counted.
bool same_codes_counted(const tallied& a, const tallied& b) {
    if (a.count != b.count) return false;
    if (a.first == b.first) return true;
    for (size_t i = 0; i < BIG5_TALLY_CODES; ++i) {
        if (a.count[i] != 0 && a.first[i] != b.first[i]) return false;
    }
    return true;
}

bool same_tally(isa set, const bytes& in) {
    static tallied got, want;
    for (int asked = 0; asked < 3; ++asked) {
        tally(set, in, asked, got);
        tally(isa::scalar, in, asked, want);
        EXPECT_EQ(got.totals.codes, want.totals.codes);
        EXPECT_EQ(got.totals.illegal, want.totals.illegal);
        EXPECT_EQ(got.totals.first_illegal, want.totals.first_illegal);
        EXPECT_EQ(got.totals.first_nul, want.totals.first_nul);
        EXPECT_EQ(got.totals.cut, want.totals.cut);
        const bool counted = same_codes_counted(got, want);
        EXPECT_TRUE(counted) << "the codes counted alone differ";
        if (!counted || !(got.totals == want.totals)) return false;
    }
    return true;
}

// The samples from every start within a block, and the bad inputs.
TEST_P(kernels, tallies_as_the_scalar_kernel) {
    for (const reliability::sample& s : reliability::samples()) {
        for (size_t from = 0; from < BLOCK; ++from) {
            ASSERT_TRUE(same_tally(under_test(), bytes(s.big5p.begin() + static_cast<long>(from), s.big5p.end())))
                << s.name << " from byte " << from;
        }
    }
    for (const bytes& in : bad_inputs()) ASSERT_TRUE(same_tally(under_test(), in)) << show(in);
}

INSTANTIATE_TEST_SUITE_P(isa, kernels, ::testing::ValuesIn(std::begin(ISAS) + 1, std::end(ISAS)), name_of);

// The committed inputs of the kernels' fuzz targets, through every
// instruction set.
class kernels_fuzz_replay : public kernels {};

TEST_P(kernels_fuzz_replay, every_committed_input_keeps_the_invariants) {
    size_t files = 0;
    for (const char* dir : {KERNELS_FUZZ_CORPUS_DIR, KERNELS_FUZZ_REGRESSIONS_DIR}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            std::ifstream f(e.path(), std::ios::binary);
            const bytes data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
            SCOPED_TRACE(e.path().string());
            EXPECT_EQ(kernels_fuzz::one(under_test(), data.data(), data.size()), 0);
            ++files;
        }
    }
    EXPECT_GT(files, 0u) << "no seed inputs in " KERNELS_FUZZ_CORPUS_DIR;
}

INSTANTIATE_TEST_SUITE_P(isa, kernels_fuzz_replay, ::testing::ValuesIn(ISAS), name_of);

// The decode kernels write the index's values as they are, with no check
// that UCS-2 can hold them: the grid must hold only values it can. Every
// Big5+ code is a character, so none is the escape either.
TEST(big5p_decode_table, every_grid_value_has_a_ucs2_form) {
    for (uint32_t lead = BIG5_LEAD_FIRST; lead < BIG5_LEAD_FIRST + BIG5_LEADS; ++lead) {
        for (uint32_t trail = BIG5_TRAIL_FIRST; trail < BIG5_TRAIL_FIRST + BIG5_TRAILS; ++trail) {
            const uint16_t v = big5p_ucs2_index[lead << 8 | trail];
            EXPECT_TRUE(ucs2_representable(v) && v != BIG5_INDEX_ESCAPE) << std::hex << (lead << 8 | trail);
        }
    }
}

TEST(isa_choice, names_and_forcing_take_exactly_the_instruction_sets_this_cpu_runs) {
    EXPECT_TRUE(isa_supported(isa::scalar));
    EXPECT_TRUE(isa_supported(isa_best()));
    EXPECT_FALSE(isa_named("").has_value());
    EXPECT_FALSE(isa_named("AVX2").has_value());
    for (isa set : ISAS) {
        SCOPED_TRACE(isa_name(set));
        EXPECT_EQ(isa_named(isa_name(set)), set);
        const isa before = isa_chosen();
        EXPECT_EQ(isa_force(set), isa_supported(set));
        EXPECT_EQ(isa_chosen(), isa_supported(set) ? set : before);
        EXPECT_EQ(&chosen_kernels(), &isa_kernels(isa_chosen()));
        if (isa_supported(set)) {
            EXPECT_LE(static_cast<int>(set), static_cast<int>(isa_best()));
        }
    }
    isa_force(isa_best());
}

// Run once as it is and once with ISA_ENV set to each name (and to one no
// row has) by tests/kernels/CMakeLists.txt: the first choice takes the
// instruction set asked for where the CPU runs it, else the best one.
TEST(isa_choice, follows_the_environment) {
    const char* asked = std::getenv(ISA_ENV);
    const std::optional<isa> named = asked != nullptr ? isa_named(asked) : std::nullopt;
    EXPECT_EQ(isa_chosen(), named && isa_supported(*named) ? *named : isa_best())
        << ISA_ENV << "=" << (asked ? asked : "");
}

}  // namespace
