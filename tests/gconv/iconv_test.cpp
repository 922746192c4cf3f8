// glibc's iconv(3) driving the bridge in build/gconv, as any C program does,
// for every variant that build/gconv/gconv-modules registers, beside what
// the variant's own modules make of the same text.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encodings/big5_variants.h"
#include "icv/loader.h"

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

// A whole text through one of the build's modules, the reference the
// bridge must follow.
struct Reference {
    Bytes out;
    int error = 0;
    std::size_t consumed = 0;
    std::size_t non_identical = 0;
};

Reference through_module(const std::string& from, const std::string& to, const Bytes& in, std::uint32_t behavior = 0) {
    Reference r;
    auto module = icv::Module::load(ICV_MODULE_DIR, from, to);
    auto conv = module ? module->open(behavior) : icv::Result<icv::Conversion>(module.error());
    if (!conv) {
        // No module is no reference: as a failure of its own, never a match.
        r.error = -1;
        return r;
    }
    r.out.assign(in.size() * 4 + 64, '\0');
    icv::Step step = conv->convert(in, r.out);
    r.error = step.error;
    r.consumed = step.consumed;
    r.non_identical = step.non_identical;
    r.out.resize(step.written);
    return r;
}

// A variant as build/gconv/gconv-modules registers it.
struct Variant {
    std::string gconv;                 // the name of glibc's steps
    std::string name;                  // its modules' name
    std::string id;                    // its id in the list
    std::vector<std::string> aliases;  // its other names there
    // The committed samples its module reads whole, with what it reads.
    struct Text {
        std::string file;
        Bytes bytes;
        Bytes ucs2le;
        // Whether glibc's GB18030 holds it (not all of the Private Use Area).
        bool gb18030 = true;
    };
    std::vector<Text> texts;
    Bytes lacked_code;  // the first code of the byte format it lacks, if any
};

std::optional<icv::Conversion> open_module(const std::string& from, const std::string& to) {
    auto module = icv::Module::load(ICV_MODULE_DIR, from, to);
    auto conv = module ? module->open() : icv::Result<icv::Conversion>(module.error());
    if (!conv) return std::nullopt;
    return std::move(*conv);
}

// What the variant's modules make of each two-byte code of the byte
// format: the first code it refuses as illegal, and a text of the codes of
// the extension rows (leads 81-A0, C6-C8, F9-FE, where the variants differ
// most) that it reads to one character and writes back, a line a lead.
struct Grid {
    Bytes lacked_code;
    Variant::Text extension_rows;
};

Grid grid_of(const std::string& name) {
    Grid g;
    g.extension_rows.file = "extension rows";

    std::optional<icv::Conversion> read = open_module(name, "UCS-2LE"), write = open_module("UCS-2LE", name);
    if (!read || !write) return g;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        const bool extension = lead <= 0xA0 || (lead >= 0xC6 && lead <= 0xC8) || lead >= 0xF9;
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const Bytes code{static_cast<char>(lead), static_cast<char>(trail)};
            char unit[8], back[8];
            const icv::Step r = read->convert(code, unit);
            if (r.error == EILSEQ && g.lacked_code.empty()) g.lacked_code = code;
            if (!extension || r.error != 0 || r.written != 2) continue;
            const icv::Step w = write->convert(std::span<const char>(unit, 2), back);
            if (w.error != 0 || w.non_identical != 0) continue;
            g.extension_rows.bytes += code;
            g.extension_rows.ucs2le += Bytes(unit, 2);
        }
        if (extension) {
            g.extension_rows.bytes += '\n';
            g.extension_rows.ucs2le += Bytes("\n\0", 2);
        }
    }
    return g;
}

// The names of the list's variants for glibc and for the modules.
struct Listed {
    const char* gconv;
    const char* name;
    const char* id;  // the folder of its own samples
};
#define ICV_LISTED(id, name, gconv, ...) {gconv, name, #id},
constexpr Listed kListed[] = {ICV_BIG5_VARIANTS(ICV_LISTED)};
#undef ICV_LISTED

// What went wrong reading them, for a test to report: they are read when
// the tests are made, outside any test.
std::vector<std::string> registration_problems;

std::vector<Variant> read_registered() {
    std::vector<Variant> v;
    std::ifstream in(std::string(ICV_GCONV_DIR) + "/gconv-modules");
    if (!in) registration_problems.push_back("cannot read " ICV_GCONV_DIR "/gconv-modules");
    std::vector<std::pair<std::string, std::string>> aliases;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, from, to;
        words >> kind >> from >> to;
        auto bare = [](std::string n) { return n.ends_with("//") ? n.substr(0, n.size() - 2) : n; };
        if (kind == "alias") aliases.emplace_back(bare(from), bare(to));
        if (kind != "module" || to != "INTERNAL") continue;
        Variant r{bare(from), "", "", {}, {}, {}};
        for (const Listed& l : kListed) {
            if (r.gconv == l.gconv) {
                r.name = l.name;
                r.id = l.id;
            }
        }
        if (r.name.empty()) {
            registration_problems.push_back(r.gconv + " is no gconv name in encodings/big5_variants.h");
            continue;
        }
        v.push_back(r);
    }
    for (Variant& r : v) {
        for (const auto& [alias, target] : aliases) {
            if (target == r.gconv) r.aliases.push_back(alias);
        }
        for (const auto& entry : std::filesystem::directory_iterator(SAMPLES_DIR)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".big5p" && ext != ".big5") continue;
            const Bytes bytes = read_file(entry.path().string());
            const Reference read = through_module(r.name, "UCS-2LE", bytes);
            if (read.error == 0) r.texts.push_back({entry.path().filename().string(), bytes, read.out});
        }
        // Its own samples, with its reference's reading of them beside.
        const std::filesystem::path own = std::filesystem::path(SAMPLES_DIR) / r.id;
        if (r.id != "big5p" && std::filesystem::is_directory(own)) {
            for (const auto& entry : std::filesystem::directory_iterator(own)) {
                std::filesystem::path expected = entry.path();
                expected.replace_extension(".ucs2le");
                if (entry.path().extension() != "." + r.id || !std::filesystem::exists(expected)) continue;
                r.texts.push_back({r.id + "/" + entry.path().filename().string(), read_file(entry.path().string()),
                                   read_file(expected.string())});
            }
        }
        if (r.texts.empty()) registration_problems.push_back(r.name + " reads none of the samples");
        // The extension rows first, where each variant reads differently.
        Grid grid = grid_of(r.name);
        r.lacked_code = grid.lacked_code;
        r.texts.insert(r.texts.begin(), grid.extension_rows);
        for (Variant::Text& t : r.texts) {
            Descriptor cd("GB18030", "UCS-2LE");
            t.gb18030 = cd.ok() && call(cd.get(), t.ucs2le, t.ucs2le.size() * 4 + 16).error == 0;
        }
    }
    return v;
}

const std::vector<Variant>& registered() {
    static const std::vector<Variant> v = read_registered();
    return v;
}

class Bridge : public testing::TestWithParam<std::size_t> {
protected:
    const Variant& variant() const { return registered()[GetParam()]; }
    const char* gconv() const { return variant().gconv.c_str(); }
    // Its extension rows, with what it reads.
    const Variant::Text& text() const { return variant().texts.front(); }
};

std::string variant_name(const testing::TestParamInfo<std::size_t>& info) {
    std::string s;
    for (char c : registered()[info.param].gconv) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

#define ICV_EACH_VARIANT(suite) \
    INSTANTIATE_TEST_SUITE_P(Variants, suite, testing::Range<std::size_t>(0, registered().size()), variant_name)

TEST(IconvBridge, EveryVariantWithAGconvNameIsRegistered) {
    for (const std::string& problem : registration_problems) ADD_FAILURE() << problem;
    std::vector<std::string> want, got;
    for (const Listed& l : kListed) {
        if (*l.gconv != '\0') want.push_back(l.gconv);
    }
    for (const Variant& v : registered()) got.push_back(v.gconv);
    EXPECT_EQ(got, want);
}

// UCS-2 comes straight from the module; glibc reaches every other target
// from the bridge's INTERNAL, through its built-in steps (UTF-8, UCS-4) or
// through converters in shared objects (UTF-16, UTF-32, GB18030).
const char* const kTargets[] = {"UCS-2LE", "UCS-2", "UTF-8", "UCS-4LE", "UTF-16", "UTF-32", "GB18030"};

TEST_P(Bridge, RealTextIsExactForEveryTarget) {
    std::vector<std::string> names = variant().aliases;
    names.push_back(variant().gconv);
    std::string lower = variant().gconv;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
    for (const Variant::Text& t : variant().texts) {
        for (const char* to : kTargets) {
            if (!t.gb18030 && std::strcmp(to, "GB18030") == 0) continue;
            const Bytes expected = from_ucs2le(t.ucs2le, to);
            for (const std::string& from : names) {
                Descriptor cd(to, from.c_str());
                ASSERT_TRUE(cd.ok()) << from << " to " << to << ": " << std::strerror(errno);
                Call c = call(cd.get(), t.bytes, t.bytes.size() * 4 + 16);
                EXPECT_EQ(c.error, 0) << t.file << " to " << to;
                EXPECT_EQ(c.left, 0u);
                EXPECT_TRUE(c.out == expected) << t.file << " from " << from << " to " << to;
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

TEST_P(Bridge, CharactersCutByPiecesAndSmallOutputConvertWhole) {
    struct Case {
        const char* to;
        std::size_t out_room;
    };
    // Output rooms from one character up make the next steps stop inside our
    // output, which the bridge must match with its input position.
    const Case cases[] = {{"UCS-2LE", 2}, {"UCS-2LE", 3}, {"UCS-2LE", 4096}, {"UTF-8", 3},
                          {"UTF-8", 4},   {"UTF-8", 5},   {"UTF-8", 4096},   {"UTF-16", 7}};
    for (const Case& k : cases) {
        const Bytes expected = from_ucs2le(text().ucs2le, k.to);
        for (std::size_t piece : {1u, 2u, 3u}) {
            Descriptor cd(k.to, gconv());
            ASSERT_TRUE(cd.ok());
            Call c = stream(cd.get(), text().bytes, piece, k.out_room);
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

// Bad input in the byte format all variants share; A4 40 is U+4E00 in each.
struct BadInput {
    std::string name;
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

// The bad inputs, and in a variant with codes it lacks the first of them,
// illegal with both its bytes.
std::vector<BadInput> bad_inputs(const Variant& v) {
    std::vector<BadInput> all(std::begin(kBadInputs), std::end(kBadInputs));
    if (!v.lacked_code.empty()) {
        const Bytes& code = v.lacked_code;
        char name[32];
        std::snprintf(name, sizeof name, "code %02X%02X, which it lacks", static_cast<unsigned char>(code[0]),
                      static_cast<unsigned char>(code[1]));
        all.push_back({name, "A" + code + "B", ucs2le_of("A"), 1, EILSEQ, ucs2le_of("AB")});
    }
    return all;
}

TEST_P(Bridge, BadInputStopsAtItsFirstByte) {
    for (const BadInput& b : bad_inputs(variant())) {
        for (const char* to : {"UCS-2LE", "UTF-8"}) {
            Descriptor cd(to, gconv());
            ASSERT_TRUE(cd.ok());
            Call c = call(cd.get(), b.in);
            EXPECT_EQ(c.error, b.error) << b.name << " to " << to;
            EXPECT_EQ(b.in.size() - c.left, b.at) << b.name << " to " << to;
            EXPECT_TRUE(c.out == from_ucs2le(b.ucs2le, to)) << b.name << " to " << to;
        }
    }
}

TEST_P(Bridge, IgnoreDropsIllegalInputAndSaysSo) {
    for (const BadInput& b : bad_inputs(variant())) {
        if (b.error != EILSEQ) continue;
        for (const char* to : {"UCS-2LE", "UTF-8"}) {
            Descriptor cd((std::string(to) + "//IGNORE").c_str(), gconv());
            ASSERT_TRUE(cd.ok());
            Call c = call(cd.get(), b.in);
            // As with glibc's own converters: all input used, and EILSEQ for the loss.
            EXPECT_EQ(c.error, EILSEQ) << b.name << " to " << to;
            EXPECT_EQ(c.left, 0u) << b.name << " to " << to;
            EXPECT_TRUE(c.out == from_ucs2le(b.ucs2le_drop, to)) << b.name << " to " << to;
        }
    }
}

TEST_P(Bridge, IgnoreReportsLikeGlibcsBig5CallByCall) {
    // 0xFF is illegal in both encodings; with little output room the calls
    // must end alike, E2BIG first and EILSEQ only when all input is used.
    const Bytes in =
        "A\xFF"
        "BCD\xFF"
        "E";
    for (const char* to : {"UCS-2LE//IGNORE", "UTF-8//IGNORE"}) {
        for (std::size_t room : {2u, 4u, 6u, 64u}) {
            Descriptor ours(to, gconv());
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

TEST_P(Bridge, CharactersTheTargetLacksEndLikeWithGlibcsBig5) {
    // Classic Big5, which every variant reads alike; U+4E00 and U+4E59 are
    // in neither target, so the later step stops and the bridge must stop
    // with it.
    const Bytes in =
        "xy\xA4\x40"
        "B\xA4\x41z";
    for (const char* to : {"ISO-8859-1", "ASCII", "ASCII//TRANSLIT", "ASCII//IGNORE"}) {
        for (std::size_t room : {1u, 3u, 64u}) {
            Descriptor ours(to, gconv());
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

TEST_P(Bridge, ResetAfterAnErrorLeavesTheDescriptorUsable) {
    for (const char* to : {"UCS-2LE", "UTF-8"}) {
        Descriptor cd(to, gconv());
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
    // Each thread one variant one way: to UCS-2LE, to UTF-8, or from UTF-8
    // back; every variant each way.
    struct Way {
        std::string to;
        std::string from;
        Bytes in;
        Bytes out;
    };
    std::vector<Way> ways;
    std::vector<Descriptor*> warm;
    for (const Variant& v : registered()) {
        const Variant::Text& t = v.texts.front();
        const Bytes utf8 = from_ucs2le(t.ucs2le, "UTF-8");
        const Bytes back = through_module("UCS-2LE", v.name, t.ucs2le).out;
        ways.push_back({"UCS-2LE", v.gconv, t.bytes, t.ucs2le});
        ways.push_back({"UTF-8", v.gconv, t.bytes, utf8});
        ways.push_back({v.gconv, "UTF-8", utf8, back});
    }
    // glibc builds the steps of a pair at its first iconv_open, under a lock
    // that thread sanitizers cannot see; building them here first keeps
    // their reports to the bridge's own data.
    for (const Way& way : ways) {
        warm.push_back(new Descriptor(way.to.c_str(), way.from.c_str()));
        ASSERT_TRUE(warm.back()->ok()) << way.from << " to " << way.to;
    }
    const int threads_count = static_cast<int>(3 * ways.size());
    std::vector<int> wrong(threads_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_count; ++t) {
        threads.emplace_back([&, t] {
            const Way& way = ways[t % ways.size()];
            for (int round = 0; round < 4; ++round) {
                Descriptor cd(way.to.c_str(), way.from.c_str());
                if (!cd.ok()) {
                    ++wrong[t];
                    continue;
                }
                // Different pieces and small output rooms per thread put cut
                // characters and full outputs in different places, so a state
                // shared between threads would show.
                const std::size_t piece = 1 + static_cast<std::size_t>(t + round) % 5;
                const std::size_t room = 5 + static_cast<std::size_t>(t) % 3;
                Call c = stream(cd.get(), way.in, piece, room);
                if (c.error != 0 || c.out != way.out) ++wrong[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < threads_count; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    for (Descriptor* d : warm) delete d;
}

TEST(IconvBridge, OneThreadAlternatingBetweenVariantsKeepsThemApart) {
    // The bridge keeps one conversion per thread and module: calls that
    // alternate between the variants' descriptors, cut characters and all,
    // must each give their own variant's text.
    struct Open {
        const Variant* v;
        Descriptor* cd;
        Bytes out;
        std::size_t done = 0;
    };
    std::vector<Open> open;
    for (const Variant& v : registered()) open.push_back({&v, new Descriptor("UTF-8", v.gconv.c_str()), {}});
    for (bool more = true; more;) {
        more = false;
        for (Open& o : open) {
            const Bytes& in = o.v->texts.front().bytes;
            if (o.done >= in.size()) continue;
            more = true;
            // Three bytes a call cut a character at every other call.
            Bytes piece = in.substr(o.done, 3);
            Call c = call(o.cd->get(), piece, 64);
            ASSERT_TRUE(c.error == 0 || c.error == EINVAL) << o.v->gconv << " at " << o.done;
            o.out += c.out;
            if (c.left == piece.size()) FAIL() << o.v->gconv << ": no progress at " << o.done;
            o.done += piece.size() - c.left;
        }
    }
    for (Open& o : open) {
        EXPECT_TRUE(o.out == from_ucs2le(o.v->texts.front().ucs2le, "UTF-8")) << o.v->gconv;
        delete o.cd;
    }
}

// Sources that glibc reads into INTERNAL with built-in steps (UTF-8, UCS-4)
// and with converters in shared objects (UTF-16, UTF-32, GB18030), and
// UCS-2, which goes straight to the module.
const char* const kSources[] = {"UCS-2LE", "UCS-2", "UTF-8", "UCS-4LE", "UTF-16", "UTF-32", "GB18030"};

TEST_P(Bridge, RealTextComesBackFromEverySourceAsTheModuleWritesIt) {
    std::vector<std::string> names = variant().aliases;
    names.push_back(variant().gconv);
    for (const Variant::Text& t : variant().texts) {
        const Reference back = through_module("UCS-2LE", variant().name, t.ucs2le);
        ASSERT_EQ(back.error, 0) << t.file;
        for (const char* from : kSources) {
            if (!t.gb18030 && std::strcmp(from, "GB18030") == 0) continue;
            const Bytes in = from_ucs2le(t.ucs2le, from);
            for (const std::string& to : names) {
                Descriptor cd(to.c_str(), from);
                ASSERT_TRUE(cd.ok()) << from << " to " << to << ": " << std::strerror(errno);
                Call c = call(cd.get(), in, t.bytes.size() + 16);
                EXPECT_EQ(c.error, 0) << t.file << " from " << from;
                EXPECT_EQ(c.left, 0u) << t.file << " from " << from;
                EXPECT_EQ(c.irreversible, 0u) << t.file << " from " << from;
                EXPECT_TRUE(c.out == back.out) << t.file << " from " << from << " to " << to;
            }
        }
    }
}

TEST(IconvBridgeWriting, BigFivePlusTextComesBackExact) {
    // The round trip itself, where the way back is known to be exact.
    for (const char* file : {"fortunes", "big5plus-only", "classic"}) {
        const Bytes original = sample(std::string(file) + (std::strcmp(file, "classic") == 0 ? ".big5" : ".big5p"));
        Descriptor cd("BIG5PLUS", "UTF-8");
        ASSERT_TRUE(cd.ok());
        Call c = call(cd.get(), from_ucs2le(sample(std::string(file) + ".ucs2le"), "UTF-8"), original.size() + 16);
        EXPECT_EQ(c.error, 0) << file;
        EXPECT_TRUE(c.out == original) << file;
    }
}

TEST_P(Bridge, WritingCharactersCutByPiecesAndSmallOutputConvertWhole) {
    const Bytes original = through_module("UCS-2LE", variant().name, text().ucs2le).out;
    for (const char* from : {"UCS-2LE", "UTF-8", "UTF-16"}) {
        const Bytes in = from_ucs2le(text().ucs2le, from);
        for (std::size_t room : {2u, 3u, 5u, 4096u}) {
            for (std::size_t piece : {1u, 2u, 3u}) {
                Descriptor cd(gconv(), from);
                ASSERT_TRUE(cd.ok());
                Call c = stream(cd.get(), in, piece, room);
                EXPECT_EQ(c.error, 0) << from << " piece " << piece << " room " << room;
                EXPECT_TRUE(c.out == original) << from << " piece " << piece << " room " << room;
            }
        }
    }
}

// Characters a variant may lack; whether it does, and what //TRANSLIT makes
// of each, its module says (UTF-8%NAME), but for U+FEFF, which the bridge
// never hands to a module: glibc's tables stop at it and drop it.
struct Lacking {
    const char* name;
    Bytes utf8;
};

const Lacking kLacking[] = {
    {"e with acute", "\xC3\xA9"},
    {"euro sign", "\xE2\x82\xAC"},
    {"Thai ko kai", "\xE0\xB8\x81"},
    {"emoji, above U+FFFF", "\xF0\x9F\x98\x80"},
    {"mathematical bold A, above U+FFFF", "\xF0\x9D\x90\x80"},
    {"CJK compatibility ideograph above U+FFFF, for U+4E3D", "\xF0\xAF\xA0\x80"},
    {"zero width no-break space, which is no byte-order mark here", "\xEF\xBB\xBF"},
};

TEST_P(Bridge, ACharacterTheVariantLacksStopsOrIsSubstitutedOrDropped) {
    int lacked = 0;
    for (const Lacking& k : kLacking) {
        const bool feff = k.utf8 == "\xEF\xBB\xBF";
        const Reference plain = through_module("UTF-8", variant().name, k.utf8);
        const bool lacks = feff || plain.non_identical != 0;
        lacked += lacks;
        const Bytes translit =
            feff ? "" : through_module("UTF-8", variant().name, k.utf8, icv::behavior::translit_non_id).out;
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
                const std::string target = variant().gconv;
                if (!lacks) {
                    // A character it has converts as its module converts it.
                    Descriptor cd(target.c_str(), from);
                    Call c = call(cd.get(), in);
                    EXPECT_EQ(c.error, 0) << what;
                    EXPECT_TRUE(c.out == before + plain.out + "b") << what;
                    continue;
                }

                Descriptor stop(target.c_str(), from);
                Call c = call(stop.get(), in);
                EXPECT_EQ(c.error, EILSEQ) << what;
                EXPECT_EQ(in.size() - c.left, in_source(before).size()) << what;
                EXPECT_TRUE(c.out == before) << what;

                Descriptor substitute((target + "//TRANSLIT").c_str(), from);
                c = call(substitute.get(), in);
                EXPECT_EQ(c.error, 0) << what;
                EXPECT_EQ(c.irreversible, 1u) << what;
                EXPECT_TRUE(c.out == before + translit + "b") << what;

                // All input used, and EILSEQ for the loss.
                Descriptor ignore((target + "//IGNORE").c_str(), from);
                c = call(ignore.get(), in);
                EXPECT_EQ(c.error, EILSEQ) << what;
                EXPECT_EQ(c.left, 0u) << what;
                EXPECT_TRUE(c.out == before + "b") << what;
            }
        }
    }
    // Thai, the emoji, the mathematical A and U+FEFF are in no variant.
    EXPECT_GE(lacked, 4);
}

TEST_P(Bridge, ValuesThatAreNoCharactersStopWhereTheyStand) {
    // UCS-4 can carry values that are no characters, which no module is
    // given: each is treated as a character the variant lacks, at any place
    // among the values the bridge narrows for the module several at a time.
    auto ucs4le = [](const std::vector<std::uint32_t>& values) {
        Bytes out;
        for (std::uint32_t v : values) {
            for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
        }
        return out;
    };
    const std::string target = variant().gconv;
    for (std::uint32_t odd : {0xD800u, 0xDFFFu, 0xFFFEu, 0xFFFFu, 0x110000u}) {
        for (std::size_t k = 0; k <= 9; ++k) {
            std::vector<std::uint32_t> values(k, 0x4E00);  // U+4E00, A4 40 in every variant
            values.push_back(odd);
            values.push_back('b');
            const Bytes in = ucs4le(values);
            Bytes before;
            for (std::size_t i = 0; i < k; ++i) before += "\xA4\x40";
            const std::string what = "U+" + std::to_string(odd) + " after " + std::to_string(k);

            Descriptor stop(target.c_str(), "UCS-4LE");
            Call c = call(stop.get(), in);
            EXPECT_EQ(c.error, EILSEQ) << what;
            EXPECT_EQ(in.size() - c.left, 4 * k) << what;
            EXPECT_TRUE(c.out == before) << what;

            Descriptor translit((target + "//TRANSLIT").c_str(), "UCS-4LE");
            c = call(translit.get(), in);
            EXPECT_EQ(c.error, 0) << what;
            EXPECT_TRUE(c.out == before + "?b") << what;

            Descriptor ignore((target + "//IGNORE").c_str(), "UCS-4LE");
            c = call(ignore.get(), in);
            EXPECT_EQ(c.error, EILSEQ) << what;
            EXPECT_EQ(c.left, 0u) << what;
            EXPECT_TRUE(c.out == before + "b") << what;
        }
    }
}

ICV_EACH_VARIANT(Bridge);

}  // namespace

int main(int argc, char** argv) {
    // glibc reads GCONV_PATH once, at the first iconv_open.
    setenv("GCONV_PATH", ICV_GCONV_DIR, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
