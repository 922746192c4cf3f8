// glibc's iconv(3) driving the bridge in build/gconv, as any C program does.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::string;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes sample(const std::string& name) { return read_file(std::string(SAMPLES_DIR) + "/" + name); }

class Descriptor {
public:
    Descriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Descriptor() {
        if (ok()) iconv_close(cd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// The outcome of one iconv() call on a whole buffer.
struct Call {
    Bytes out;
    std::size_t left = 0;          // input bytes not consumed
    int error = 0;                 // errno when iconv() returned -1
    std::size_t irreversible = 0;  // what iconv() returned otherwise
};

Call call(iconv_t cd, const Bytes& in, std::size_t room = 1 << 20) {
    Bytes out(room, '\xAA');
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = room;
    errno = 0;
    std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    Call result;
    result.error = r == static_cast<std::size_t>(-1) ? errno : 0;
    if (result.error == 0) result.irreversible = r;
    result.left = il;
    result.out = out.substr(0, room - ol);
    return result;
}

// Converts as a streaming reader does: the input comes in pieces, an
// incomplete character is given again with the next piece, the output goes
// through a buffer of out_room bytes. Stops at the first hard error.
Call stream(iconv_t cd, const Bytes& in, std::size_t piece, std::size_t out_room) {
    Call result;
    std::size_t done = 0, fed = 0;
    bool more = true;
    Bytes buffer(out_room, '\0');
    while (done < in.size()) {
        if (more) fed = std::min(in.size(), fed + piece);
        char* ip = const_cast<char*>(in.data()) + done;
        std::size_t il = fed - done;
        char* op = buffer.data();
        std::size_t ol = out_room;
        errno = 0;
        std::size_t r = iconv(cd, &ip, &il, &op, &ol);
        int error = r == static_cast<std::size_t>(-1) ? errno : 0;
        std::size_t used = static_cast<std::size_t>(ip - (in.data() + done));
        result.out.append(buffer.data(), out_room - ol);
        done += used;
        more = il == 0;
        if (error == 0 || (error == E2BIG && (used != 0 || ol != out_room))) continue;
        if (error == EINVAL && fed < in.size()) {
            more = true;
            continue;
        }
        result.error = error;
        break;
    }
    result.left = in.size() - done;
    return result;
}

// What glibc itself makes of the expected UCS-2LE for another target.
Bytes from_ucs2le(const Bytes& ucs2le, const char* to) {
    Descriptor cd(to, "UCS-2LE");
    EXPECT_TRUE(cd.ok()) << to;
    Call c = call(cd.get(), ucs2le, ucs2le.size() * 4 + 16);
    EXPECT_EQ(c.error, 0);
    return c.out;
}

struct SampleFile {
    const char* input;
    const char* expected;
};

const SampleFile kSamples[] = {
    {"fortunes.big5p", "fortunes.ucs2le"},
    {"big5plus-only.big5p", "big5plus-only.ucs2le"},
    {"ascii-heavy.big5p", "ascii-heavy.ucs2le"},
    {"classic.big5", "classic.ucs2le"},
};

// UCS-2 comes straight from the module; glibc reaches every other target
// from the bridge's INTERNAL, through its built-in steps (UTF-8, UCS-4) or
// through converters in shared objects (UTF-16, UTF-32, GB18030).
const char* const kTargets[] = {"UCS-2LE", "UCS-2", "UTF-8", "UCS-4LE", "UTF-16", "UTF-32", "GB18030"};

TEST(IconvBridge, RealTextIsExactForEveryTarget) {
    for (const SampleFile& s : kSamples) {
        const Bytes in = sample(s.input);
        const Bytes ucs2le = sample(s.expected);
        for (const char* to : kTargets) {
            for (const char* from : {"BIG5PLUS", "BIG5P", "big5plus"}) {
                Descriptor cd(to, from);
                ASSERT_TRUE(cd.ok()) << from << " to " << to << ": " << std::strerror(errno);
                Call c = call(cd.get(), in, in.size() * 4 + 16);
                EXPECT_EQ(c.error, 0) << s.input << " to " << to;
                EXPECT_EQ(c.left, 0u);
                EXPECT_TRUE(c.out == from_ucs2le(ucs2le, to)) << s.input << " from " << from << " to " << to;
            }
        }
    }
}

TEST(IconvBridge, BigFivePlusWithThePlusSignIsGlibcsOwnBig5) {
    // The name loses its '+' in glibc and names a different converter, which
    // does not know the codes outside classic Big5.
    Descriptor cd("UCS-2LE", "BIG5+");
    ASSERT_TRUE(cd.ok());
    Call c = call(cd.get(), sample("big5plus-only.big5p"));
    EXPECT_TRUE(c.error != 0 || c.out != sample("big5plus-only.ucs2le"));
}

TEST(IconvBridge, CharactersCutByPiecesAndSmallOutputConvertWhole) {
    const Bytes in = sample("fortunes.big5p");
    const Bytes ucs2le = sample("fortunes.ucs2le");
    struct Case {
        const char* to;
        std::size_t out_room;
    };
    // Output rooms from one character up make the next steps stop inside our
    // output, which the bridge must match with its input position.
    const Case cases[] = {{"UCS-2LE", 2}, {"UCS-2LE", 3}, {"UCS-2LE", 4096}, {"UTF-8", 3},
                          {"UTF-8", 4},   {"UTF-8", 5},   {"UTF-8", 4096},   {"UTF-16", 7}};
    for (const Case& k : cases) {
        const Bytes expected = from_ucs2le(ucs2le, k.to);
        for (std::size_t piece : {1u, 2u, 3u}) {
            Descriptor cd(k.to, "BIG5PLUS");
            ASSERT_TRUE(cd.ok());
            Call c = stream(cd.get(), in, piece, k.out_room);
            EXPECT_EQ(c.error, 0) << k.to << " piece " << piece << " room " << k.out_room;
            EXPECT_TRUE(c.out == expected) << k.to << " piece " << piece << " room " << k.out_room;
        }
    }
}

// UCS-2LE of ASCII text.
Bytes ucs2le_of(const Bytes& ascii) {
    Bytes out;
    for (char c : ascii) out += Bytes{c, '\0'};
    return out;
}

const Bytes kLongRun(5000, 'x');

struct BadInput {
    const char* name;
    Bytes in;
    Bytes ucs2le;       // what is written before the stop
    std::size_t at;     // input offset of the stop
    int error;          // errno of the stop
    Bytes ucs2le_drop;  // everything written with //IGNORE
};

const BadInput kBadInputs[] = {
    {"byte FF",
     "A\xFF"
     "B",
     ucs2le_of("A"), 1, EILSEQ, ucs2le_of("AB")},
    {"byte 80 first",
     "\x80"
     "AB",
     "", 0, EILSEQ, ucs2le_of("AB")},
    // A broken lead byte is illegal alone; the ASCII byte after it stays.
    {"lead byte before an ASCII byte", "\xA4\x40\xA4 B", Bytes("\0\x4E", 2), 2, EILSEQ,
     Bytes("\0\x4E"
           " \0B\0",
           6)},
    {"lead byte with trail FF",
     "A\x81\xFF"
     "B",
     ucs2le_of("A"), 1, EILSEQ, ucs2le_of("AB")},
    {"illegal after a long run", kLongRun + "\xFF", ucs2le_of(kLongRun), 5000, EILSEQ, ucs2le_of(kLongRun)},
    {"lead byte at the end", "A\xA4", ucs2le_of("A"), 1, EINVAL, ""},
};

TEST(IconvBridge, BadInputStopsAtItsFirstByte) {
    for (const BadInput& b : kBadInputs) {
        for (const char* to : {"UCS-2LE", "UTF-8"}) {
            Descriptor cd(to, "BIG5PLUS");
            ASSERT_TRUE(cd.ok());
            Call c = call(cd.get(), b.in);
            EXPECT_EQ(c.error, b.error) << b.name << " to " << to;
            EXPECT_EQ(b.in.size() - c.left, b.at) << b.name << " to " << to;
            EXPECT_TRUE(c.out == from_ucs2le(b.ucs2le, to)) << b.name << " to " << to;
        }
    }
}

TEST(IconvBridge, IgnoreDropsIllegalInputAndSaysSo) {
    for (const BadInput& b : kBadInputs) {
        if (b.error != EILSEQ) continue;
        for (const char* to : {"UCS-2LE", "UTF-8"}) {
            Descriptor cd((std::string(to) + "//IGNORE").c_str(), "BIG5PLUS");
            ASSERT_TRUE(cd.ok());
            Call c = call(cd.get(), b.in);
            // As with glibc's own converters: all input used, and EILSEQ for the loss.
            EXPECT_EQ(c.error, EILSEQ) << b.name << " to " << to;
            EXPECT_EQ(c.left, 0u) << b.name << " to " << to;
            EXPECT_TRUE(c.out == from_ucs2le(b.ucs2le_drop, to)) << b.name << " to " << to;
        }
    }
}

TEST(IconvBridge, IgnoreReportsLikeGlibcsBig5CallByCall) {
    // 0xFF is illegal in both encodings; with little output room the calls
    // must end alike, E2BIG first and EILSEQ only when all input is used.
    const Bytes in =
        "A\xFF"
        "BCD\xFF"
        "E";
    for (const char* to : {"UCS-2LE//IGNORE", "UTF-8//IGNORE"}) {
        for (std::size_t room : {2u, 4u, 6u, 64u}) {
            Descriptor ours(to, "BIG5PLUS");
            Descriptor glibc(to, "BIG5");
            ASSERT_TRUE(ours.ok() && glibc.ok());
            Bytes left_ours = in, left_glibc = in;
            for (int round = 0; round < 8 && !left_glibc.empty(); ++round) {
                Call a = call(ours.get(), left_ours, room);
                Call b = call(glibc.get(), left_glibc, room);
                EXPECT_EQ(a.error, b.error) << to << " room " << room << " round " << round;
                EXPECT_EQ(a.left, b.left) << to << " room " << room << " round " << round;
                EXPECT_TRUE(a.out == b.out) << to << " room " << room << " round " << round;
                left_ours = left_ours.substr(left_ours.size() - a.left);
                left_glibc = left_glibc.substr(left_glibc.size() - b.left);
            }
            EXPECT_TRUE(left_ours.empty());
        }
    }
}

TEST(IconvBridge, CharactersTheTargetLacksEndLikeWithGlibcsBig5) {
    // Classic Big5, which both read alike; U+4E00 and U+4E59 are in neither
    // target, so the later step stops and the bridge must stop with it.
    const Bytes in =
        "xy\xA4\x40"
        "B\xA4\x41z";
    for (const char* to : {"ISO-8859-1", "ASCII", "ASCII//TRANSLIT", "ASCII//IGNORE"}) {
        for (std::size_t room : {1u, 3u, 64u}) {
            Descriptor ours(to, "BIG5PLUS");
            Descriptor glibc(to, "BIG5");
            ASSERT_TRUE(ours.ok() && glibc.ok());
            Call a = call(ours.get(), in, room);
            Call b = call(glibc.get(), in, room);
            EXPECT_EQ(a.error, b.error) << to << " room " << room;
            EXPECT_EQ(a.left, b.left) << to << " room " << room;
            EXPECT_TRUE(a.out == b.out) << to << " room " << room;
        }
    }
}

TEST(IconvBridge, ResetAfterAnErrorLeavesTheDescriptorUsable) {
    for (const char* to : {"UCS-2LE", "UTF-8"}) {
        Descriptor cd(to, "BIG5PLUS");
        ASSERT_TRUE(cd.ok());
        EXPECT_EQ(call(cd.get(), "A\xA4").error, EINVAL);
        // A flush with room writes nothing: the bridge holds no bytes.
        char out[8];
        char* op = out;
        std::size_t ol = sizeof out;
        EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, &op, &ol), 0u);
        EXPECT_EQ(ol, sizeof out);
        EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, nullptr, nullptr), 0u);
        Call c = call(cd.get(),
                      "\xA4\x40"
                      "B");
        EXPECT_EQ(c.error, 0);
        EXPECT_TRUE(c.out == from_ucs2le(Bytes("\0\x4E"
                                               "B\0",
                                               4),
                                         to))
            << to;
    }
}

TEST(IconvBridge, ThreadsWithTheirOwnDescriptorsDoNotMix) {
    const Bytes in = sample("fortunes.big5p");
    const Bytes ucs2le = sample("fortunes.ucs2le");
    const Bytes utf8 = from_ucs2le(ucs2le, "UTF-8");
    // glibc builds the steps of a pair at its first iconv_open, under a lock
    // that thread sanitizers cannot see; building them here first keeps
    // their reports to the bridge's own data.
    Descriptor warm_ucs2("UCS-2LE", "BIG5PLUS"), warm_utf8("UTF-8", "BIG5PLUS"), warm_back("BIG5PLUS", "UTF-8");
    ASSERT_TRUE(warm_ucs2.ok() && warm_utf8.ok() && warm_back.ok());
    // Each thread one way: to UCS-2LE, to UTF-8, or from UTF-8 back.
    struct Way {
        const char* to;
        const char* from;
        const Bytes* in;
        const Bytes* out;
    };
    const Way ways[] = {
        {"UCS-2LE", "BIG5PLUS", &in, &ucs2le}, {"UTF-8", "BIG5PLUS", &in, &utf8}, {"BIG5PLUS", "UTF-8", &utf8, &in}};
    constexpr int kThreads = 9;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Way& way = ways[t % 3];
            for (int round = 0; round < 4; ++round) {
                Descriptor cd(way.to, way.from);
                if (!cd.ok()) {
                    ++wrong[t];
                    continue;
                }
                // Different pieces and small output rooms per thread put cut
                // characters and full outputs in different places, so a state
                // shared between threads would show.
                const std::size_t piece = 1 + static_cast<std::size_t>(t + round) % 5;
                const std::size_t room = 5 + static_cast<std::size_t>(t) % 3;
                Call c = stream(cd.get(), *way.in, piece, room);
                if (c.error != 0 || c.out != *way.out) ++wrong[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Sources that glibc reads into INTERNAL with built-in steps (UTF-8, UCS-4)
// and with converters in shared objects (UTF-16, UTF-32, GB18030), and
// UCS-2, which goes straight to the module.
const char* const kSources[] = {"UCS-2LE", "UCS-2", "UTF-8", "UCS-4LE", "UTF-16", "UTF-32", "GB18030"};

TEST(IconvBridgeWriting, RealTextComesBackExactFromEverySource) {
    for (const SampleFile& s : kSamples) {
        const Bytes original = sample(s.input);
        const Bytes ucs2le = sample(s.expected);
        for (const char* from : kSources) {
            const Bytes in = from_ucs2le(ucs2le, from);
            for (const char* to : {"BIG5PLUS", "BIG5P", "big5plus"}) {
                Descriptor cd(to, from);
                ASSERT_TRUE(cd.ok()) << from << " to " << to << ": " << std::strerror(errno);
                Call c = call(cd.get(), in, original.size() + 16);
                EXPECT_EQ(c.error, 0) << s.input << " from " << from;
                EXPECT_EQ(c.left, 0u) << s.input << " from " << from;
                EXPECT_EQ(c.irreversible, 0u) << s.input << " from " << from;
                EXPECT_TRUE(c.out == original) << s.input << " from " << from << " to " << to;
            }
        }
    }
}

TEST(IconvBridgeWriting, CharactersCutByPiecesAndSmallOutputConvertWhole) {
    const Bytes original = sample("fortunes.big5p");
    const Bytes ucs2le = sample("fortunes.ucs2le");
    for (const char* from : {"UCS-2LE", "UTF-8", "UTF-16"}) {
        const Bytes in = from_ucs2le(ucs2le, from);
        for (std::size_t room : {2u, 3u, 5u, 4096u}) {
            for (std::size_t piece : {1u, 2u, 3u}) {
                Descriptor cd("BIG5PLUS", from);
                ASSERT_TRUE(cd.ok());
                Call c = stream(cd.get(), in, piece, room);
                EXPECT_EQ(c.error, 0) << from << " piece " << piece << " room " << room;
                EXPECT_TRUE(c.out == original) << from << " piece " << piece << " room " << room;
            }
        }
    }
}

// A character Big5+ lacks, as glibc's own converters treat one: a stop at
// its position, a substitute with //TRANSLIT (from the transliteration
// library beside the modules, or "?" as glibc writes where its tables have
// none), nothing with //IGNORE.
struct Lacking {
    const char* name;
    Bytes utf8;      // the character
    Bytes translit;  // what //TRANSLIT writes for it
};

const Lacking kLacking[] = {
    {"e with acute", "\xC3\xA9", "e"},
    {"euro sign", "\xE2\x82\xAC", "?"},
    {"emoji, above U+FFFF", "\xF0\x9F\x98\x80", "?"},
    {"mathematical bold A, above U+FFFF", "\xF0\x9D\x90\x80", "A"},
    {"CJK compatibility ideograph above U+FFFF, for U+4E3D", "\xF0\xAF\xA0\x80", "\x8C\x9F"},
    {"zero width no-break space, which is no byte-order mark here", "\xEF\xBB\xBF", ""},
};

TEST(IconvBridgeWriting, ACharacterBig5PlusLacksStopsOrIsSubstitutedOrDropped) {
    for (const Lacking& k : kLacking) {
        for (const Bytes& before : {Bytes("a"), kLongRun}) {
            const Bytes utf8 = before + k.utf8 + "b";
            for (const char* from : {"UTF-8", "UCS-4LE", "UCS-2LE"}) {
                const bool bmp = k.utf8.size() < 4;
                if (!bmp && std::strcmp(from, "UCS-2LE") == 0) continue;
                auto in_source = [&](const Bytes& text) {
                    Descriptor to_source(from, "UTF-8");
                    return call(to_source.get(), text).out;
                };
                const Bytes in = in_source(utf8);
                const std::string what =
                    std::string(k.name) + " from " + from + " after " + std::to_string(before.size()) + " bytes";

                Descriptor stop("BIG5PLUS", from);
                Call c = call(stop.get(), in);
                EXPECT_EQ(c.error, EILSEQ) << what;
                EXPECT_EQ(in.size() - c.left, in_source(before).size()) << what;
                EXPECT_TRUE(c.out == before) << what;

                Descriptor translit("BIG5PLUS//TRANSLIT", from);
                c = call(translit.get(), in);
                EXPECT_EQ(c.error, 0) << what;
                EXPECT_EQ(c.irreversible, 1u) << what;
                EXPECT_TRUE(c.out == before + k.translit + "b") << what;

                // All input used, and EILSEQ for the loss.
                Descriptor ignore("BIG5PLUS//IGNORE", from);
                c = call(ignore.get(), in);
                EXPECT_EQ(c.error, EILSEQ) << what;
                EXPECT_EQ(c.left, 0u) << what;
                EXPECT_TRUE(c.out == before + "b") << what;
            }
        }
    }
}

TEST(IconvBridgeWriting, ValuesThatAreNoCharactersStopWhereTheyStand) {
    // UCS-4 can carry values that are no characters, which no module is
    // given: each is treated as a character Big5+ lacks, at any place among
    // the values the bridge narrows for the module several at a time.
    auto ucs4le = [](const std::vector<std::uint32_t>& values) {
        Bytes out;
        for (std::uint32_t v : values) {
            for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
        }
        return out;
    };
    for (std::uint32_t odd : {0xD800u, 0xDFFFu, 0xFFFEu, 0xFFFFu, 0x110000u}) {
        for (std::size_t k = 0; k <= 9; ++k) {
            std::vector<std::uint32_t> values(k, 0x4E00);  // U+4E00, A4 40 in Big5+
            values.push_back(odd);
            values.push_back('b');
            const Bytes in = ucs4le(values);
            Bytes before;
            for (std::size_t i = 0; i < k; ++i) before += "\xA4\x40";
            const std::string what = "U+" + std::to_string(odd) + " after " + std::to_string(k);

            Descriptor stop("BIG5PLUS", "UCS-4LE");
            Call c = call(stop.get(), in);
            EXPECT_EQ(c.error, EILSEQ) << what;
            EXPECT_EQ(in.size() - c.left, 4 * k) << what;
            EXPECT_TRUE(c.out == before) << what;

            Descriptor translit("BIG5PLUS//TRANSLIT", "UCS-4LE");
            c = call(translit.get(), in);
            EXPECT_EQ(c.error, 0) << what;
            EXPECT_TRUE(c.out == before + "?b") << what;

            Descriptor ignore("BIG5PLUS//IGNORE", "UCS-4LE");
            c = call(ignore.get(), in);
            EXPECT_EQ(c.error, EILSEQ) << what;
            EXPECT_EQ(c.left, 0u) << what;
            EXPECT_TRUE(c.out == before + "b") << what;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // glibc reads GCONV_PATH once, at the first iconv_open.
    setenv("GCONV_PATH", ICV_GCONV_DIR, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
