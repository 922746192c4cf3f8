/*
 * Tests how conversion modules are found, checked and loaded, and how the conversions opened from
 * them behave, using real modules and two small fakes. Module::load turns a pair of encoding names
 * into a FROM%TO.so file, open gives a Conversion, and convert and flush return a Step with an
 * error number and the bytes consumed and written. Failed loads and opens are checked by error
 * code and by message text. The counting fake keeps its counter for as long as it stays loaded, so
 * the tests that use it must leave no handle open.
 */
#include "icv/loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace bits = icv::behavior;

namespace {

const fs::path kModuleDir = ICV_TEST_MODULE_DIR;
const fs::path kFakeDir = FAKE_MODULE_DIR;

// ADD_FAILURE records the message without returning, because the ASSERT macros work only in
// functions that return void. The value() call then throws on the failed result, which ends the
// calling test.
icv::Module real_module() {
    auto module = icv::Module::load(kModuleDir, "BIG5+", "UCS-2LE");
    if (!module) ADD_FAILURE() << module.error().message;
    return std::move(module).value();
}

// Keeps NUL bytes, which UCS-2LE output is full of. Expected values with a NUL therefore need an
// explicit length, as in std::string("A\0", 2); a plain literal would end at the first NUL.
std::string bytes(std::span<const char> data) { return std::string(data.begin(), data.end()); }

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // mutable string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "loader_test.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const {
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before a test loads it. An existing file of the same name is replaced, which lets
        // the ELF test reuse one name for all its cases.
        std::ofstream(path_ / name, std::ios::binary) << content;
    }

private:
    fs::path path_;
};

// The counter the counting fake exports, looked up in the copy the loader
// has loaded.
int live_fake_handles() {
    fs::path file = kFakeDir / "FAKE%COUNTING.so";
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this never
    // loads a second copy with its own counter. The result -1 means not loaded or no such symbol,
    // and cannot be mistaken for an honest count of zero.
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return -1;
    auto count = reinterpret_cast<int (*)()>(dlsym(lib, "fake_live_handles"));
    int live = count != nullptr ? count() : -1;
    dlclose(lib);
    return live;
}

bool fake_loaded() {
    fs::path file = kFakeDir / "FAKE%COUNTING.so";
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this dlclose the probe
    // itself would keep the fake loaded, and a later check that it is gone would fail.
    if (lib != nullptr) dlclose(lib);
    return lib != nullptr;
}

TEST(ModuleLoad, FindsTheRealModuleByItsNames) {
    icv::Module module = real_module();
    EXPECT_EQ(fs::canonical(module.file()), fs::canonical(ICV_TEST_MODULE_FILE));
    auto conv = module.open();
    ASSERT_TRUE(conv) << conv.error().message;
    char out[8];
    icv::Step step = conv->convert(std::string_view("A\xA4\x40"), out);
    EXPECT_TRUE(step.ok());
    EXPECT_EQ(step.consumed, 3u);
    // The three input bytes are "A" and the pair A4 40, which stands for U+4E00. In little-endian
    // order that gives 41 00 00 4E.
    EXPECT_EQ(bytes({out, step.written}), std::string("A\0\0\x4E", 4));
}

TEST(ModuleLoad, RefusesNamesThatCouldLeaveTheDirectory) {
    struct Case {
        std::string from, to;
    };
    // Covers empty names, dot names, slashes, the % that separates the two names in a file name,
    // and an embedded NUL. The explicit length 6 keeps that NUL in the string; without it the case
    // would be the valid name BIG5+.
    const std::vector<Case> cases = {
        {"", "UCS-2LE"},        {"BIG5+", ""},          {".", "UCS-2LE"},
        {"..", "UCS-2LE"},      {"BIG5+", ".."},        {"../modules/BIG5+", "UCS-2LE"},
        {"BIG5+", "x/UCS-2LE"}, {"BIG5+%UCS-2LE", "X"}, {std::string("BIG5+\0", 6), "UCS-2LE"},
    };
    for (const Case& c : cases) {
        auto module = icv::Module::load(kModuleDir, c.from, c.to);
        ASSERT_FALSE(module) << "loaded with from='" << c.from << "' to='" << c.to << "'";
        EXPECT_EQ(module.error().code, EINVAL) << module.error().message;
        EXPECT_NE(module.error().message.find("invalid encoding name"), std::string::npos) << module.error().message;
        EXPECT_THROW((void)module.value(), icv::BadResultAccess);
    }
}

TEST(ModuleLoad, RefusesFilesThatAreNoUsableModule) {
    TempDir dir;
    dir.write("JUNK%TEXT.so", "this is not a shared object\n");
    fs::create_directory(dir.path() / "DIR%ECTORY.so");
    struct Case {
        fs::path dir;
        const char *from, *to;
        int code;
        std::vector<std::string> said;  // what the message must hold
    };
    // The code tells the kinds of failure apart: ENOENT when there is no file, ENOEXEC when
    // something is there but is no loadable object, and ENOSYS when a shared object lacks an entry
    // point. The partial fake exports four functions but not _icv_iconvstr, so the message has to
    // name that one.
    const std::vector<Case> cases = {
        {kModuleDir, "NO", "SUCH", ENOENT, {"NO%SUCH.so", "No such file"}},
        {dir.path() / "missing", "BIG5+", "UCS-2LE", ENOENT, {"missing/BIG5+%UCS-2LE.so"}},
        {dir.path(), "JUNK", "TEXT", ENOEXEC, {"JUNK%TEXT.so"}},
        {dir.path(), "DIR", "ECTORY", ENOEXEC, {"DIR%ECTORY.so", "not a regular file"}},
        {kFakeDir, "FAKE", "PARTIAL", ENOSYS, {"FAKE%PARTIAL.so", "_icv_iconvstr"}},
    };
    for (const Case& c : cases) {
        auto module = icv::Module::load(c.dir, c.from, c.to);
        ASSERT_FALSE(module) << c.from << "%" << c.to;
        EXPECT_EQ(module.error().code, c.code) << module.error().message;
        for (const std::string& part : c.said) {
            EXPECT_NE(module.error().message.find(part), std::string::npos)
                << "'" << part << "' missing from: " << module.error().message;
        }
    }
}

// A file that cannot be opened gives an empty string, which the size check in the next test turns
// into a failure.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The type of value decides how many bytes are overwritten, so callers spell out ElfW(Half) or
// ElfW(Off). A plain int 0 for the two-byte e_shnum would also wipe the field after it. The offset
// plus that size must lie within the image.
template <typename T>
void poke(std::string& image, std::size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
}

// Copies of the real module, cut short or altered, must be refused before
// dlopen maps them: a cut file killed the host with SIGBUS.
TEST(ModuleLoad, RefusesIncompleteOrForeignElfFiles) {
    using Ehdr = ElfW(Ehdr);
    const std::string whole = read_bytes(ICV_TEST_MODULE_FILE);
    ASSERT_GT(whole.size(), 4096u);
    // With no section header table declared, the check of that table has nothing to refuse, and a
    // cut file gets as far as the checks of program headers and segments. The cases without this
    // change stop at the section table, even when only the last byte is gone.
    const auto no_sections = [](std::string& image) {
        poke(image, offsetof(Ehdr, e_shoff), ElfW(Off){0});
        poke(image, offsetof(Ehdr, e_shnum), ElfW(Half){0});
    };
    // The middle of the last loadable segment: the debug data after it can
    // be more than half of the file.
    const std::size_t in_last_segment = [&] {
        Ehdr eh;
        std::memcpy(&eh, whole.data(), sizeof eh);
        std::size_t middle = 0;
        for (std::size_t i = 0; i < eh.e_phnum; ++i) {
            ElfW(Phdr) ph;
            std::memcpy(&ph, whole.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
            // A segment of one byte is passed over because half of it rounds down to 0, and the
            // cut would then fall at its start, not inside it. For a segment at offset 8192 with
            // 512 bytes in the file, the middle is 8192 + 256 = 8448.
            if (ph.p_type == PT_LOAD && ph.p_filesz > 1)
                middle = std::max<std::size_t>(middle, ph.p_offset + ph.p_filesz / 2);
        }
        return middle;
    }();
    struct Case {
        const char* name;
        std::size_t keep;  // bytes kept of the altered image
        std::function<void(std::string&)> alter;
        std::string said;
    };
    // Each length is picked to reach one particular check. 40 bytes end inside the 64-byte ELF
    // header; 100 bytes hold that header but no complete 56-byte program header after it, as 64 +
    // 56 = 120. The altered images at full length can be refused only for the changed field.
    const std::vector<Case> cases = {
        {"empty", 0, nullptr, "the file is empty"},
        {"cut in the magic", 3, nullptr, "not an ELF shared object"},
        {"cut in the ELF header", 40, nullptr, "the ELF header ends at byte 64, but the file has 40 bytes"},
        {"cut after 1,000 bytes", 1000, nullptr, "its section header table ends at byte"},
        {"last byte missing", whole.size() - 1, nullptr, "its section header table ends at byte"},
        {"no sections, cut in the program headers", 100, no_sections, "its program header table ends at byte"},
        {"no sections, cut after 1,000 bytes", 1000, no_sections, "the loadable segment at byte 0 ends at byte"},
        {"no sections, cut in the last segment", in_last_segment, no_sections, "the loadable segment at byte"},
        {"an executable", whole.size(), [](std::string& i) { poke(i, offsetof(Ehdr, e_type), ElfW(Half){ET_EXEC}); },
         "no shared object but an executable"},
        {"another machine", whole.size(), [](std::string& i) { poke(i, offsetof(Ehdr, e_machine), ElfW(Half){183}); },
         "built for another machine (ELF machine 183"},
        {"another class", whole.size(), [](std::string& i) { i[EI_CLASS] = ELFCLASS32; }, "32-bit object"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string image = whole;
        // The image is altered before it is cut, so poke writes into a full-size buffer whatever
        // keep is. Each case starts from a new copy of whole, so changes do not add up.
        if (c.alter) c.alter(image);
        image.resize(c.keep);
        dir.write("CUT%SHORT.so", image);
        auto module = icv::Module::load(dir.path(), "CUT", "SHORT");
        ASSERT_FALSE(module) << c.name;
        EXPECT_EQ(module.error().code, ENOEXEC) << c.name;
        for (const std::string& part : {(dir.path() / "CUT%SHORT.so").string(), c.said}) {
            EXPECT_NE(module.error().message.find(part), std::string::npos)
                << c.name << ": '" << part << "' missing from: " << module.error().message;
        }
    }
    // The whole copy loads: the checks refuse nothing a sound module has.
    dir.write("CUT%SHORT.so", whole);
    auto sound = icv::Module::load(dir.path(), "CUT", "SHORT");
    EXPECT_TRUE(sound) << sound.error().message;
}

TEST(EncodingNames, AliasesAndCaseGiveTheCanonicalName) {
    struct Case {
        const char* given;
        const char* canonical;
    };
    // Case is ignored, and near names stay apart: BIG5 is not BIG5+, and UCS-2 is not UCS-2LE. The
    // name koi8-r comes back in upper case although no aliases are listed for it.
    const std::vector<Case> cases = {
        {"BIG5+", "BIG5+"},    {"big5+", "BIG5+"},
        {"BIG5PLUS", "BIG5+"}, {"Big5Plus", "BIG5+"},
        {"BIG5P", "BIG5+"},    {"UCS-2LE", "UCS-2LE"},
        {"ucs2le", "UCS-2LE"}, {"UnicodeLittle", "UCS-2LE"},
        {"UTF-8", "UTF-8"},    {"utf8", "UTF-8"},
        {"koi8-r", "KOI8-R"},  {"BIG5", "BIG5"},
        {"UCS-2", "UCS-2"},    {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(icv::canonical_encoding_name(c.given), c.canonical) << c.given;
    // Checks the table against itself. An alias listed under two encodings would fail here,
    // because the lookup can return only one of the two canonical names.
    for (const icv::EncodingNames& e : icv::known_encodings()) {
        EXPECT_EQ(icv::canonical_encoding_name(e.canonical), e.canonical);
        for (std::string_view alias : e.aliases) EXPECT_EQ(icv::canonical_encoding_name(alias), e.canonical);
        EXPECT_EQ(icv::encoding_aliases(e.canonical).size(), e.aliases.size());
    }
    EXPECT_TRUE(icv::encoding_aliases("KOI8-R").empty());
}

TEST(ModuleLoad, FindsTheModuleByAnyOfItsNames) {
    for (auto [from, to] : {std::pair{"big5plus", "ucs2le"}, {"BIG5P", "UnicodeLittle"}, {"Big5+", "UCS-2le"}}) {
        auto module = icv::Module::load(kModuleDir, from, to);
        ASSERT_TRUE(module) << from << " " << to << ": " << module.error().message;
        EXPECT_EQ(fs::canonical(module->file()), fs::canonical(ICV_TEST_MODULE_FILE));
    }
}

TEST(ModuleLoad, LoadsByRelativePathWithoutSearchingTheLoaderPath) {
    fs::path here = fs::current_path();
    fs::current_path(kModuleDir);
    // An empty directory leaves a bare file name, and dlopen looks up a name without a slash in
    // the library search path. The loader therefore has to pass a real path, which the absolute
    // file() shows.
    auto module = icv::Module::load("", "BIG5+", "UCS-2LE");
    // The working directory belongs to the whole process, so it is put back before the ASSERT
    // below can return early and leave later tests in the wrong place.
    fs::current_path(here);
    ASSERT_TRUE(module) << module.error().message;
    EXPECT_TRUE(module->file().is_absolute());
}

TEST(Conversion, StepsReportErrnoWithWhatWasDone) {
    struct Case {
        const char* name;
        std::string in;
        std::size_t room;
        int error;
        std::size_t consumed;
        std::string out;
    };
    // In "output full", A takes two of the three bytes and the next character needs two more, so
    // the step stops with one byte consumed and two written. A split literal such as "\x80" "B"
    // keeps the B from being read as a further hex digit of the escape.
    const std::vector<Case> cases = {
        {"all converted", "AB", 8, 0, 2, std::string("A\0B\0", 4)},
        {"illegal byte stays unconsumed",
         "A\x80"
         "B",
         8, EILSEQ, 1, std::string("A\0", 2)},
        {"lead byte at the end", "A\xA4", 8, EINVAL, 1, std::string("A\0", 2)},
        {"output full", "A\xA4\x40", 3, E2BIG, 1, std::string("A\0", 2)},
        {"no output room", "A", 0, E2BIG, 0, ""},
        {"empty input", "", 8, 0, 0, ""},
    };
    icv::Module module = real_module();
    for (const Case& c : cases) {
        auto conv = module.open();
        ASSERT_TRUE(conv);
        // The extra element also means that the buffer is never empty, so data() points at real
        // storage even when the room is 0.
        std::vector<char> out(c.room + 1, '\x5A');  // a sentinel past the room
        icv::Step step = conv->convert(c.in, {out.data(), c.room});
        EXPECT_EQ(step.error, c.error) << c.name;
        EXPECT_EQ(step.consumed, c.consumed) << c.name;
        EXPECT_EQ(bytes({out.data(), step.written}), c.out) << c.name;
        EXPECT_EQ(out[c.room], '\x5A') << c.name << ": wrote past the room";
    }
}

TEST(Conversion, FlushWritesHeldGroupAndRetriesAfterE2BIG) {
    // The Module is a temporary that is gone after this statement; the conversion itself keeps the
    // library loaded.
    auto conv = real_module().open(bits::unhex_illegal);
    ASSERT_TRUE(conv);
    char out[8];
    // "IL-" could be the start of a hex group, so its three bytes are consumed and held, and
    // nothing is written yet.
    icv::Step held = conv->convert(std::string_view("IL-"), out);
    EXPECT_TRUE(held.ok());
    EXPECT_EQ(held.consumed, 3u);
    EXPECT_EQ(held.written, 0u);

    // The held text needs six bytes, two for each of its three characters. With room for five,
    // flush writes nothing and keeps the whole group, so the same call with more room can succeed.
    icv::Step too_small = conv->flush({out, 5});
    EXPECT_EQ(too_small.error, E2BIG);
    EXPECT_EQ(too_small.written, 0u);

    icv::Step flushed = conv->flush(out);
    EXPECT_TRUE(flushed.ok());
    EXPECT_EQ(bytes({out, flushed.written}), std::string("I\0L\0-\0", 6));
    EXPECT_EQ(conv->flush({out, 0}).error, 0) << "nothing is held after a flush";
}

TEST(Conversion, ResetKeepsHeldGroup) {
    auto conv = real_module().open(bits::unhex_illegal);
    ASSERT_TRUE(conv);
    char out[8];
    ASSERT_TRUE(conv->convert(std::string_view("IL--4"), out).ok());
    ASSERT_TRUE(conv->reset());
    // The digits 4 and 1 arrive on either side of the reset and together form the byte 41, written
    // raw as a single "A". Had the reset dropped the group, the 1 would come out as an ordinary
    // two-byte character.
    icv::Step rest = conv->convert(std::string_view("1"), out);
    EXPECT_TRUE(rest.ok());
    EXPECT_EQ(bytes({out, rest.written}), "A");
}

TEST(Conversion, ControlRequestsReadAndChangeTheBehaviourWord) {
    icv::Module module = real_module();
    auto conv = module.open(0x4001);
    ASSERT_TRUE(conv);
    EXPECT_EQ(*conv->behavior(), 0x4001u);
    EXPECT_EQ(*conv->control(icv::Request::get_translit), 1);
    // set_behavior replaces the whole word, so nothing of 0x4001 is left in the 0x1900 expected
    // after set_drop.
    ASSERT_TRUE(conv->set_behavior(bits::hex_non_id));
    ASSERT_TRUE(conv->control(icv::Request::set_drop, 1));
    EXPECT_EQ(*conv->behavior(), 0x1900u);
    EXPECT_EQ(*conv->control(icv::Request::get_drop), 1);
    EXPECT_EQ(*conv->control(icv::Request::get_aux_flag), 0);

    // These codes are no valid requests. The cast lets them through to control, which must answer
    // ENOTSUP and leave the behaviour word unchanged, as the check after the loop confirms.
    for (int code : {0, 8, -1}) {
        auto refused = conv->control(static_cast<icv::Request>(code));
        ASSERT_FALSE(refused) << code;
        EXPECT_EQ(refused.error().code, ENOTSUP);
    }
    EXPECT_EQ(*conv->behavior(), 0x1900u);

    // The new word applies from the next call on: 80 is now dropped.
    char out[8];
    icv::Step step = conv->convert(std::string_view("\x80"
                                                    "A"),
                                   out);
    EXPECT_TRUE(step.ok());
    EXPECT_EQ(bytes({out, step.written}), std::string("A\0", 2));
}

// The length of the illegal sequence a text starts with, in each module,
// against the sequences as each encoding defines them: a Big5+ lead byte
// before FF takes it along, one before an ASCII byte stands alone; a UTF-8
// sequence is its maximal subpart, also before a byte-order mark, which
// writes nothing.
TEST(Conversion, MeasuresTheIllegalSequenceATextStartsWith) {
    struct Case {
        const char* from;
        const char* to;
        std::string text;
        std::size_t length;  // 0: no illegal sequence first
    };
    // In E4 B8 0A, E4 opens a three-byte sequence and B8 continues it, but 0A does not, so the
    // length is 2. C0 can never start a sequence, and ED allows only 80 to 9F next, so C0 AF and
    // ED A0 80 both give 1. A lone A4 gives 0 because it is incomplete, not illegal. The UCS-2LE
    // text starts with D800, a surrogate without its partner.
    const std::vector<Case> cases = {
        {"BIG5+", "UCS-2LE",
         "\x80"
         "A",
         1},
        {"BIG5+", "UCS-2LE", "\xFF", 1},
        {"BIG5+", "UCS-2LE",
         "\xA4\xFF"
         "A",
         2},
        {"BIG5+", "UCS-2LE", "\xA4\n", 1},
        {"BIG5+", "UCS-2LE", "\x80\x80", 1},
        {"BIG5+", "UCS-2LE", "\xA4\x40\x80", 0},
        {"BIG5+", "UCS-2LE", "\xA4", 0},
        {"BIG5+", "UCS-2LE", "", 0},
        {"BIG5+", "UTF-8", "\xA4\xFF\x80", 2},
        {"BIG5+", "UTF-8", "\x80\xFF", 1},
        {"UTF-8", "BIG5+", "\xE4\xB8\n", 2},
        {"UTF-8", "BIG5+",
         "\xE4\xB8\xEF\xBB\xBF"
         "A",
         2},
        {"UTF-8", "BIG5+",
         "\xF0\x9F\x98"
         "A",
         3},
        {"UTF-8", "BIG5+", "\xC0\xAF", 1},
        {"UTF-8", "BIG5+", "\xED\xA0\x80", 1},
        {"UTF-8", "BIG5+", "\xC3\xA9", 0},  // a character Big5+ lacks is no illegal input
        {"UCS-2LE", "BIG5+", std::string("\x00\xD8\n\x00", 4), 2},
    };
    for (const Case& c : cases) {
        auto module = icv::Module::load(kModuleDir, c.from, c.to);
        ASSERT_TRUE(module) << module.error().message;
        // Opening with a non-zero word lets the last check in the loop notice if measuring leaves
        // a different word behind.
        auto conv = module->open(bits::hex_illegal | bits::unhex_illegal);
        ASSERT_TRUE(conv) << conv.error().message;
        auto length = conv->illegal_sequence_length(c.text);
        ASSERT_TRUE(length) << length.error().message;
        EXPECT_EQ(*length, c.length) << c.from << " " << c.to << " " << ::testing::PrintToString(c.text);
        EXPECT_EQ(*conv->behavior(), bits::hex_illegal | bits::unhex_illegal) << "the behaviour word is kept";
    }
}

TEST(Module, ConvertsWholeStringsInOneShot) {
    struct Case {
        const char* name;
        std::string in;
        int flags;
        int error;
        std::size_t consumed;
        std::string out;
    };
    // Flag 0 stops at the NUL, with one of three bytes consumed, while flag 1 converts it like any
    // other character. Flag 2 turns an incomplete last character into "?" instead of reporting
    // EINVAL. 0x100 gives the same result as 0.
    const std::vector<Case> cases = {
        {"stops before NUL", std::string("A\0B", 3), 0, 0, 1, std::string("A\0", 2)},
        {"skips NUL", std::string("A\0B", 3), 1, 0, 3, std::string("A\0B\0", 4)},
        {"illegal", "\x80", 0, EILSEQ, 0, ""},
        {"incomplete", "\xA4", 0, EINVAL, 0, ""},
        {"incomplete replaced", "\xA4", 2, 0, 1, std::string("?\0", 2)},
        {"high flags ignored", "\x80", 0x100, EILSEQ, 0, ""},
    };
    icv::Module module = real_module();
    for (const Case& c : cases) {
        char out[8];
        icv::Step step = module.convert_string(c.in, out, c.flags);
        EXPECT_EQ(step.error, c.error) << c.name;
        EXPECT_EQ(step.consumed, c.consumed) << c.name;
        EXPECT_EQ(bytes({out, step.written}), c.out) << c.name;
    }
}

TEST(Conversion, ClosesItselfOnceWhateverIsMovedWhere) {
    auto module = icv::Module::load(kFakeDir, "FAKE", "COUNTING");
    ASSERT_TRUE(module) << module.error().message;
    // Zero rather than -1 also shows that the probe finds the copy that the loader uses, so the
    // counts below can be relied on.
    ASSERT_EQ(live_fake_handles(), 0);
    {
        auto a = module->open();
        auto b = module->open(7);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(live_fake_handles(), 2);

        // Moving hands over the handle without opening or closing one, so the count stays at 2 and
        // a is left closed.
        icv::Conversion moved(std::move(*a));
        EXPECT_FALSE(a->is_open());
        EXPECT_EQ(live_fake_handles(), 2);

        moved = std::move(*b);  // closes what moved held before
        EXPECT_EQ(live_fake_handles(), 1);
        // The fake stores the word given at open, so 7 proves that moved now holds the handle that
        // came from b.
        EXPECT_EQ(*moved.behavior(), 7u);

        moved.close();
        // The second close must not reach the module, where it would free the handle again and
        // take the count to -1.
        moved.close();
        EXPECT_EQ(live_fake_handles(), 0);
        EXPECT_EQ(moved.convert(std::string_view("x"), {}).error, EBADF);
        auto closed = moved.behavior();
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().code, EBADF);

        // Left open on purpose: its destructor has to close it at the end of this block. The
        // moved-from a and b must close nothing there, or the count would fall below zero.
        auto c = module->open();
        EXPECT_EQ(live_fake_handles(), 1);
    }
    EXPECT_EQ(live_fake_handles(), 0);
}

TEST(Conversion, KeepsItsModuleLoadedUntilClosed) {
    std::optional<icv::Conversion> conv;
    {
        auto module = icv::Module::load(kFakeDir, "FAKE", "COUNTING");
        ASSERT_TRUE(module);
        auto opened = module->open();
        ASSERT_TRUE(opened);
        conv.emplace(std::move(*opened));
    }
    // The Module and the moved-from conversion are gone by now, so conv alone keeps the library in
    // memory. This is an ASSERT because the convert below calls into the library's code.
    ASSERT_TRUE(fake_loaded());
    char out[4];
    icv::Step step = conv->convert(std::string_view("abc"), out);
    EXPECT_EQ(bytes({out, step.written}), "abc");
    // This is the reset of std::optional, not Conversion::reset: it destroys the conversion, which
    // closes the handle and releases the last hold on the library.
    conv.reset();
    EXPECT_FALSE(fake_loaded());
}

TEST(Conversion, OpenFailureCarriesErrno) {
    auto module = icv::Module::load(kFakeDir, "FAKE", "COUNTING");
    ASSERT_TRUE(module);
    // Must equal FAIL_OPEN in the counting fake, which then sets ENOMEM and returns (void*)-1
    // instead of a handle.
    auto conv = module->open(0x40000000);
    ASSERT_FALSE(conv);
    EXPECT_EQ(conv.error().code, ENOMEM);
    EXPECT_NE(conv.error().message.find("FAKE%COUNTING.so"), std::string::npos) << conv.error().message;
}

TEST(ListConversions, ShowsModuleFilesOnly) {
    TempDir dir;
    // Only three names have text on both sides of the % and end in .so. They are created out of
    // order, so the expected list also checks the sorting. The files are empty and still listed:
    // listing does not look at the content, which is left to load.
    for (const char* name :
         {"B%C.so", "A%Z.so", "A%B.so", "notes.txt", "noseparator.so", "%X.so", "X%.so", "A%B.so.1"}) {
        dir.write(name, "");
    }
    // The name fits the pattern, but a directory is no module file and must not be listed.
    fs::create_directory(dir.path() / "D%E.so");
    auto found = icv::list_conversions(dir.path());
    ASSERT_TRUE(found) << found.error().message;
    std::vector<std::string> names;
    for (const auto& c : *found) names.push_back(c.from + " -> " + c.to);
    EXPECT_EQ(names, (std::vector<std::string>{"A -> B", "A -> Z", "B -> C"}));
    EXPECT_EQ((*found)[0].file, dir.path() / "A%B.so");

    auto missing = icv::list_conversions(dir.path() / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_NE(missing.error().message.find("none"), std::string::npos);
}

}  // namespace
