// The UTF-8 codec: its operations called through the descriptor, the loop
// over it both as descriptors and as inlined sides, and its reading checked
// against Python's decoder on random bytes.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv_loop.h"
#include "tests/engine/engine_fixture.h"

namespace {

// Put into output variables before a call, to show afterwards that nothing was stored. It lies far
// above 0x10FFFF, so no scalar value equals it.
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;

// One result of read_char. len is its return value: the bytes of a character or of an ill-formed
// piece, and 0 when the input ends too early.
struct step {
    int len;
    int err;
    uint32_t value;  // the scalar value read; INC_NONE: the byte-order mark
};

// Reads input one unit after another as the engine does, up to an EINVAL.
std::vector<step> read_all(const bytes& in) {
    std::vector<step> steps;
    size_t pos = 0;
    while (pos < in.size()) {
        // A new state for each read, so that the result depends on the bytes alone and no error
        // code carries over.
        generic_iconv_state st{};
        uint32_t inc = UNTOUCHED;
        const int r = utf8_desc.read_char(&st, reinterpret_cast<const char*>(in.data() + pos), in.size() - pos, &inc);
        uint32_t value = inc;
        if (st._errno != 0) {
            EXPECT_EQ(inc, UNTOUCHED) << "an inc stored on error";
        } else if (inc != INC_NONE) {
            // A byte-order mark has no scalar value to convert, so INC_NONE itself is kept as the
            // value.
            size_t len = 0;
            EXPECT_EQ(utf8_desc.inc_to_ucs4(&value, &len, inc), 4);
        }
        steps.push_back({r, st._errno, st._errno != 0 ? 0 : value});
        // EINVAL needs bytes that are not there, and a length of 0 or less would not move pos, so
        // the loop would never end.
        if (st._errno == EINVAL || r <= 0) break;
        pos += static_cast<size_t>(r);
    }
    return steps;
}

// Turns steps into text, so that two lists can be compared and a failure can be read. An
// ill-formed piece of two bytes, an A and a cut character give " 2! 1=41 0?".
std::string describe(const std::vector<step>& steps) {
    std::ostringstream os;
    for (const step& s : steps) {
        os << ' ' << s.len << (s.err == EILSEQ ? "!" : s.err == EINVAL ? "?" : "") << std::hex;
        if (s.err == 0) os << '=' << s.value;
        // Back to decimal, or the next length would be printed in hex.
        os << std::dec;
    }
    return os.str();
}

constexpr step ok1(uint32_t v) { return {1, 0, v}; }
constexpr step bad(int len) { return {len, EILSEQ, 0}; }
constexpr step cut = {0, EINVAL, 0};

struct ill_case {
    const char* what;
    bytes in;
    std::vector<step> steps;
};

// An ill-formed piece ends just before the first byte that cannot continue it. In F0 9F 98 41 the
// first three bytes could begin a character, so they are one piece of 3. In E0 80 80 the byte
// after E0 must be at least A0, so E0 is a piece by itself and each 80 is another.
TEST(utf8_codec, reads_maximal_subparts) {
    const std::vector<ill_case> cases = {
        {"shortest forms", {0x00, 0x7F, 0xC2, 0x80, 0xDF, 0xBF}, {ok1(0), ok1(0x7F), {2, 0, 0x80}, {2, 0, 0x7FF}}},
        {"three and four bytes",
         {0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF},
         {{3, 0, 0x800}, {3, 0, 0xFFFF}, {4, 0, 0x10000}, {4, 0, 0x10FFFF}}},
        {"around the surrogates", {0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}, {{3, 0, 0xD7FF}, {3, 0, 0xE000}}},
        {"overlong two", {0xC0, 0x80, 0xC1, 0xBF}, {bad(1), bad(1), bad(1), bad(1)}},
        {"overlong three", {0xE0, 0x80, 0x80, 0xE0, 0x9F, 0xBF}, {bad(1), bad(1), bad(1), bad(1), bad(1), bad(1)}},
        {"overlong four",
         {0xF0, 0x80, 0x80, 0x80, 0xF0, 0x8F, 0xBF, 0xBF},
         {bad(1), bad(1), bad(1), bad(1), bad(1), bad(1), bad(1), bad(1)}},
        {"old five and six byte forms",
         {0xF8, 0x88, 0x80, 0x80, 0x80, 0xFC, 0x84},
         {bad(1), bad(1), bad(1), bad(1), bad(1), bad(1), bad(1)}},
        {"surrogates",
         {0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF, 0xED, 0xA0},
         {bad(1), bad(1), bad(1), bad(1), bad(1), bad(1), bad(1), bad(1)}},
        {"above U+10FFFF",
         {0xF4, 0x90, 0x80, 0x80, 0xF5, 0x80, 0xF7, 0xBF},
         {bad(1), bad(1), bad(1), bad(1), bad(1), bad(1), bad(1), bad(1)}},
        {"never in UTF-8", {0xFE, 0xFF, 0xC0, 0xC1}, {bad(1), bad(1), bad(1), bad(1)}},
        {"lone continuation bytes", {0x80, 0xBF, 0x41, 0x9F}, {bad(1), bad(1), ok1(0x41), bad(1)}},
        {"cut mid-input",
         {0xC2, 0x41, 0xE0, 0xA0, 0x41, 0xF0, 0x9F, 0x98, 0x41, 0xF4, 0x8F, 0xC2, 0x80},
         {bad(1), ok1(0x41), bad(2), ok1(0x41), bad(3), ok1(0x41), bad(2), {2, 0, 0x80}}},
        {"a lead after a lead", {0xE1, 0x80, 0xE1, 0x80, 0x80}, {bad(2), {3, 0, 0x1000}}},
        {"cut at the end, two", {0x41, 0xC2}, {ok1(0x41), cut}},
        {"cut at the end, three", {0xE0, 0xA0}, {cut}},
        {"cut at the end, four", {0xF4, 0x8F, 0xBF}, {cut}},
        {"cut at the end after a bad byte", {0xE0, 0x80}, {bad(1), bad(1)}},
        {"bad then cut", {0xF0, 0x80, 0xF1}, {bad(1), bad(1), cut}},
        {"byte-order marks anywhere",
         {0xEF, 0xBB, 0xBF, 0x41, 0xEF, 0xBB, 0xBF},
         {{3, 0, INC_NONE}, ok1(0x41), {3, 0, INC_NONE}}},
        {"a cut byte-order mark", {0xEF, 0xBB}, {cut}},
    };
    for (const ill_case& c : cases) EXPECT_EQ(describe(read_all(c.in)), describe(c.steps)) << c.what;
}

// The encoder's output for every scalar value is the one form the reader
// accepts, of the length its range gives; the rest have no form.
TEST(utf8_codec, every_scalar_value_round_trips) {
    // Runs one past 0x10FFFF, so that the first value above the range is refused as well as the
    // surrogates.
    for (uint32_t v = 0; v <= 0x110000; ++v) {
        uint32_t inc = UNTOUCHED;
        const int m = utf8_desc.ucs4_to_inc(&inc, &v, 4);
        if (!((v < 0xD800 || v > 0xDFFF) && v <= 0x10FFFF)) {
            ASSERT_EQ(std::tie(m, inc), std::make_tuple(0, UNTOUCHED)) << std::hex << v;
            continue;
        }
        ASSERT_EQ(m, 4) << std::hex << v;
        const int n = v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
        generic_iconv_state st{};
        char out[5] = {};
        // One byte short of what the character needs: U+20AC takes 3 and gets 2. The encoder must
        // write nothing, not even the first byte, and set E2BIG.
        ASSERT_EQ(utf8_desc.output_char(&st, inc, out, static_cast<size_t>(n - 1)), 0) << std::hex << v;
        ASSERT_EQ(std::tie(st._errno, out[0]), std::make_tuple(E2BIG, '\0')) << std::hex << v;
        // Cleared by hand so that the check after read_char concerns only the calls from here on.
        st._errno = 0;
        ASSERT_EQ(utf8_desc.output_char(&st, inc, out, sizeof out), n) << std::hex << v;
        uint32_t back = UNTOUCHED;
        ASSERT_EQ(utf8_desc.read_char(&st, out, static_cast<size_t>(n), &back), n) << std::hex << v;
        ASSERT_EQ(st._errno, 0) << std::hex << v;
        // U+FEFF is written as EF BB BF, which the reader takes for a byte-order mark, so there is
        // no inc to compare and the trip ends here.
        if (v == 0xFEFF) {
            EXPECT_EQ(back, INC_NONE);
            continue;
        }
        ASSERT_EQ(back, inc) << std::hex << v;
        uint32_t value = UNTOUCHED;
        size_t len = 0;
        ASSERT_EQ(utf8_desc.inc_to_ucs4(&value, &len, back), 4);
        ASSERT_EQ(std::tie(value, len), std::make_tuple(v, size_t{4})) << std::hex << v;
    }
    // Fixed byte forms, because a round trip alone would also pass if writer and reader shared the
    // same mistake.
    const std::vector<std::pair<uint32_t, bytes>> forms = {{0xE9, {0xC3, 0xA9}},
                                                           {0x20AC, {0xE2, 0x82, 0xAC}},
                                                           {0xFEFF, {0xEF, 0xBB, 0xBF}},
                                                           {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
                                                           {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}}};
    for (const auto& [v, expected] : forms) {
        uint32_t inc = 0;
        ASSERT_EQ(utf8_desc.ucs4_to_inc(&inc, &v, 4), 4);
        unsigned char mb[4];
        EXPECT_EQ(bytes(mb, mb + inc_to_mb(inc, mb)), expected) << std::hex << v;
    }
    uint32_t value = UNTOUCHED;
    // A length that no successful call gives, as that would be 4, so it shows that the failed call
    // left len alone.
    size_t len = 5;
    EXPECT_EQ(utf8_desc.inc_to_ucs4(&value, &len, INC_NONE), -1);
    EXPECT_EQ(std::tie(value, len), std::make_tuple(UNTOUCHED, size_t{5}));
}

using loop_fn = size_t (*)(generic_iconv_state*, char**, size_t*, char**, size_t*);

// Runs the loop with both sides known at compile time. The signature is that of _generic_iconv, so
// a test can put both in one list and expect the same results.
template <class Src, class Dst>
size_t inlined(generic_iconv_state* st, char** in, size_t* inleft, char** out, size_t* outleft) {
    return generic_iconv_detail::conversion<Src, Dst>(st).run(in, inleft, out, outleft);
}

// Like engine_state::convert, but with the loop to run as an argument and without the guard byte.
// err is taken from errno only after a failure and is 0 otherwise.
engine_state::result convert_with(loop_fn fn, generic_iconv_state* st, const bytes& in, size_t room) {
    bytes src = in;
    bytes buf(room);
    char* ip = reinterpret_cast<char*>(src.data());
    char* op = reinterpret_cast<char*>(buf.data());
    size_t inleft = in.size();
    size_t outleft = room;
    const size_t ret = fn(st, &ip, &inleft, &op, &outleft);
    buf.resize(room - outleft);
    return {ret, ret == FAIL ? errno : 0, buf, inleft};
}

bytes ucs2le(const std::u16string& s) {
    bytes out;
    for (char16_t c : s) {
        // Low byte first: U+20AC becomes AC 20.
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(static_cast<unsigned char>(c >> 8));
    }
    return out;
}

struct engine_case {
    const char* what;
    const encoding_desc* from;
    const encoding_desc* to;
    uint32_t behavior;
    bytes in;
    size_t room;
    size_t ret;
    int err;
    bytes out;
    size_t inleft;
};

TEST(utf8_codec, through_the_engine) {
    // A mark at the start and another inside the text, with characters of one, two and four bytes
    // between them.
    const bytes mixed = {0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xEF, 0xBB, 0xBF, 'b'};
    // The numbers follow from the bytes. Replacing U+1F600 for UCS-2 returns 4, its length in
    // UTF-8. The illegal case leaves 4 bytes: the three of the broken piece and the b after it. In
    // the last case a uses one of 3 bytes of room, and the three-byte character does not fit in
    // the other 2.
    const std::vector<engine_case> cases = {
        {"no mark written, none kept",
         &utf8_desc,
         &utf8_desc,
         0,
         mixed,
         32,
         0,
         0,
         {'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 'b'},
         0},
        {"marks dropped, beyond UCS-2 replaced", &utf8_desc, &ucs2le_desc, 0, mixed, 32, 4, 0, ucs2le(u"a\u00E9?b"), 0},
        {"UCS-2 to UTF-8", &ucs2le_desc, &utf8_desc, 0, ucs2le(u"\uFEFFA\u20AC"), 32, 0, 0, {'A', 0xE2, 0x82, 0xAC}, 0},
        {"illegal stops the call", &utf8_desc, &utf8_desc, 0, {'a', 0xF0, 0x9F, 0x98, 'b'}, 32, FAIL, EILSEQ, {'a'}, 4},
        {"hex names the subpart",
         &utf8_desc,
         &utf8_desc,
         HEX_ILLEGAL,
         {0xF0, 0x9F, 0x98, 'b', 0xC0},
         32,
         0,
         0,
         text("IL--F0IL--9FIL--98bIL--C0"),
         0},
        {"a replacement per subpart",
         &utf8_desc,
         &ucs2le_desc,
         STR_REPLACE_ILLEGAL,
         {0xED, 0xA0, 0x80, 'x'},
         32,
         0,
         0,
         ucs2le(u"???x"),
         0},
        {"cut at the end", &utf8_desc, &utf8_desc, DROP_ILLEGAL, {'a', 0xE2, 0x82}, 32, FAIL, EINVAL, {'a'}, 2},
        {"a character whole or not at all",
         &utf8_desc,
         &utf8_desc,
         0,
         {'a', 0xE2, 0x82, 0xAC},
         3,
         FAIL,
         E2BIG,
         {'a'},
         3},
    };
    for (const engine_case& c : cases) {
        engine_state st(c.from, c.to, c.behavior);
        ASSERT_EQ(st.opened(), 1);
        const auto r = st.convert(c.in, c.room);
        EXPECT_EQ(std::tie(r.ret, r.err, r.out, r.inleft), std::tie(c.ret, c.err, c.out, c.inleft)) << c.what;
    }
}

// A character cut by the end of one call's input is finished by the next
// call, for a cut at every place; so is the start of an ill-formed sequence,
// which only its next byte shows to be one.
TEST(utf8_codec, streams_across_calls) {
    struct unit {
        bytes b;
        // If the input is cut right after such a unit, the reader cannot yet tell that it is
        // broken and must leave all of it unconsumed.
        bool open;  // a well-formed start that the next unit breaks
    };
    const std::vector<unit> units = {{{'a'}, false},
                                     {{0xC3, 0xA9}, false},
                                     {{0xE2, 0x82, 0xAC}, false},
                                     {{0xF0, 0x9F, 0x98, 0x80}, false},
                                     {{0xEF, 0xBB, 0xBF}, false},
                                     {{0xF0, 0x9F, 0x98}, true},
                                     {{'A'}, false},
                                     {{0xE0}, true},
                                     {{0x80}, false},
                                     {{'z'}, false}};
    bytes whole;
    // Entry k is for a cut after k bytes. The letter a gives entries 0 and 1 the value 0; C3 A9
    // then gives 1 at a cut after C3 and 0 after A9. The open unit F0 9F 98 gives 1, 2 and 3.
    std::vector<size_t> held(1, 0);  // by cut: the bytes the first call must leave
    for (const unit& u : units) {
        for (size_t i = 1; i < u.b.size(); ++i) held.push_back(i);
        held.push_back(u.open ? u.b.size() : 0);
        whole.insert(whole.end(), u.b.begin(), u.b.end());
    }
    // The question mark stands for U+1F600, which UCS-2 cannot hold. The byte-order mark and the
    // ill-formed pieces leave nothing.
    const bytes expected = ucs2le(u"a\u00E9\u20AC?Az");
    for (const loop_fn fn : {loop_fn{_generic_iconv}, loop_fn{inlined<utf8_source, ucs2le_target>}}) {
        for (size_t k = 0; k <= whole.size(); ++k) {
            engine_state st(&utf8_desc, &ucs2le_desc, DROP_ILLEGAL);
            const auto first = convert_with(fn, st.get(), bytes(whole.begin(), whole.begin() + k), 64);
            ASSERT_EQ(first.inleft, held[k]) << k;
            ASSERT_EQ(first.err, held[k] != 0 ? EINVAL : 0) << k;
            // The engine does not keep the bytes it leaves unconsumed, so the second call starts
            // that many bytes before the cut.
            const auto second = convert_with(fn, st.get(), bytes(whole.begin() + (k - held[k]), whole.end()), 64);
            // Only failure is ruled out, because the count for the replaced character is returned
            // by whichever call finishes it.
            ASSERT_NE(second.ret, FAIL) << k;
            bytes out = first.out;
            out.insert(out.end(), second.out.begin(), second.out.end());
            ASSERT_EQ(out, expected) << k;
        }
    }
}

struct reference_case {
    bytes in;
    std::vector<std::string> tokens;  // as the reference script writes them
};

std::vector<reference_case> load_reference() {
    std::ifstream f(UTF8_REFERENCE);
    // Without the file the list stays empty, and the size check in the test that uses it stops
    // there.
    EXPECT_TRUE(f) << UTF8_REFERENCE << ": no reference file; the build writes it with python3";
    std::vector<reference_case> cases;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream is(line);
        std::string hex;
        is >> hex;
        reference_case c;
        // The first field of a line is the input in hex, two digits a byte, with - for an empty
        // input. The fields after it are the tokens.
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
            c.in.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        for (std::string t; is >> t;) c.tokens.push_back(t);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Python's decoder replaces maximal subparts; the reader must find the same
// units, and the loop must drop exactly the bytes that Python replaces.
TEST(utf8_codec, agrees_with_pythons_decoder) {
    const auto cases = load_reference();
    // An empty or cut reference file would otherwise let the loop below pass without checking
    // much.
    ASSERT_GT(cases.size(), 1000u);
    for (const reference_case& c : cases) {
        std::vector<step> steps;
        bytes as_utf8, as_ucs2;
        size_t non_id = 0, tail = 0;
        size_t pos = 0;
        // A token is a head, a colon and a length in bytes. The head is ! for an ill-formed piece,
        // ? for a cut end, or a scalar value in hex, so 41:1 is the letter A.
        for (const std::string& t : c.tokens) {
            const size_t colon = t.find(':');
            const int len = std::stoi(t.substr(colon + 1));
            const std::string head = t.substr(0, colon);
            if (head == "!") {
                steps.push_back(bad(len));
            } else if (head == "?") {
                steps.push_back(cut);
                // The step for a cut has length 0, while the token gives the bytes at the end that
                // the loop must leave unconsumed.
                tail = static_cast<size_t>(len);
            } else {
                const auto v = static_cast<uint32_t>(std::stoul(head, nullptr, 16));
                steps.push_back({len, 0, v == 0xFEFF ? INC_NONE : v});
                if (v != 0xFEFF) {
                    as_utf8.insert(as_utf8.end(), c.in.begin() + pos, c.in.begin() + pos + len);
                    // U+FFFE and U+FFFF count as not representable here, like all values above
                    // them. Each becomes a question mark, 3F 00, and adds its UTF-8 length to the
                    // count, 3 for U+FFFE.
                    const bool fits = v < 0xFFFE;
                    as_ucs2.push_back(static_cast<unsigned char>(fits ? v : '?'));
                    as_ucs2.push_back(static_cast<unsigned char>(fits ? v >> 8 : 0));
                    if (!fits) non_id += static_cast<size_t>(len);
                }
            }
            pos += static_cast<size_t>(len);
        }
        const std::string hex = ::testing::PrintToString(c.in);
        ASSERT_EQ(describe(read_all(c.in)), describe(steps)) << hex;

        // A cut end makes the call return FAIL, so the count of replaced bytes shows only when
        // there is no tail.
        const size_t ret = tail != 0 ? FAIL : non_id;
        const int err = tail != 0 ? EINVAL : 0;
        // Enough for the worst case, in which each input byte is a character that becomes a
        // two-byte unit. UTF-8 output is no longer than its input.
        const size_t room = 2 * c.in.size() + 2;
        // The same input through both targets and both forms of the loop. UTF-8 can hold each
        // scalar value, so its runs return 0 where the UCS-2 runs return the count.
        const struct {
            const encoding_desc* to;
            loop_fn fn;
            const bytes& out;
            size_t ret;
        } runs[] = {{&ucs2le_desc, _generic_iconv, as_ucs2, ret},
                    {&ucs2le_desc, inlined<utf8_source, ucs2le_target>, as_ucs2, ret},
                    {&utf8_desc, _generic_iconv, as_utf8, tail != 0 ? FAIL : 0},
                    {&utf8_desc, inlined<utf8_source, utf8_target>, as_utf8, tail != 0 ? FAIL : 0}};
        for (const auto& run : runs) {
            engine_state st(&utf8_desc, run.to, DROP_ILLEGAL);
            const auto r = convert_with(run.fn, st.get(), c.in, room);
            ASSERT_EQ(std::tie(r.ret, r.err, r.out, r.inleft), std::tie(run.ret, err, run.out, tail)) << hex;
        }
    }
}

}  // namespace
