// The bridge's gconv entry points called the way glibc calls them, with
// steps built here. This reaches what iconv(3) never asks of the bridge on
// this machine: a next step that stops early after a held lead byte, a next
// step in a shared object, and callers that make the step consume a cut
// character (glibc's multibyte functions).
#include <dlfcn.h>
#include <gconv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encodings/big5_variants.h"

namespace {

using Bytes = std::string;

Bytes sample(const std::string& name) {
    std::ifstream in(std::string(SAMPLES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// UCS-2LE widened to glibc's INTERNAL (UCS-4, host order).
Bytes internal_of(const Bytes& ucs2le) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < ucs2le.size(); i += 2) {
        std::uint32_t v = static_cast<unsigned char>(ucs2le[i]) |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(ucs2le[i + 1])) << 8;
        out.append(reinterpret_cast<const char*>(&v), 4);
    }
    return out;
}

Bytes ucs2le_of(const Bytes& ascii) {
    Bytes out;
    for (char c : ascii) out += Bytes{c, '\0'};
    return out;
}

struct Bridge {
    void* handle = nullptr;
    __gconv_init_fct init = nullptr;
    __gconv_fct fct = nullptr;
    __gconv_end_fct end = nullptr;

    explicit Bridge(const std::string& file = ICV_GCONV_BRIDGE) {
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        init = reinterpret_cast<__gconv_init_fct>(dlsym(handle, "gconv_init"));
        fct = reinterpret_cast<__gconv_fct>(dlsym(handle, "gconv"));
        end = reinterpret_cast<__gconv_end_fct>(dlsym(handle, "gconv_end"));
    }
};

const Bridge& bridge() {
    static Bridge b;
    return b;
}

// A copy of the bridge that finds fake_holding_module.c as the module that
// reads Big5+, where the bridge looks for the build's modules.
const Bridge& bridge_over_holding_module() {
    static const Bridge b = [] {
        namespace fs = std::filesystem;
        const fs::path dir = fs::path(testing::TempDir()) / "bridge_over_holding_module" / "gconv";
        const fs::path modules = dir / ICV_GCONV_BUILD_MODULE_DIR;
        fs::remove_all(dir.parent_path());
        fs::create_directories(modules);
        fs::copy_file(ICV_GCONV_BRIDGE, dir / "icv-big5plus.so");
        fs::copy_file(ICV_GCONV_FAKE_HOLDING_MODULE, modules / "BIG5+%UCS-2LE.so");
        return Bridge((dir / "icv-big5plus.so").string());
    }();
    return b;
}

// What a fake next step saw and how much it takes.
struct NextStep {
    Bytes taken;
    std::size_t limit = static_cast<std::size_t>(-1);  // units to take per call
    std::size_t unit = 4;
    std::size_t most_given = 0;  // the most units it was given in one call
};

NextStep* current_next = nullptr;

int fake_next(__gconv_step*, __gconv_step_data*, const unsigned char** inptrp, const unsigned char* inend,
              unsigned char**, std::size_t*, int do_flush, int) {
    NextStep& n = *current_next;
    if (do_flush) return __GCONV_EMPTY_INPUT;
    std::size_t units = static_cast<std::size_t>(inend - *inptrp) / n.unit;
    n.most_given = std::max(n.most_given, units);
    std::size_t take = std::min(units, n.limit);
    n.taken.append(reinterpret_cast<const char*>(*inptrp), take * n.unit);
    *inptrp += take * n.unit;
    return take == units ? __GCONV_EMPTY_INPUT : __GCONV_FULL_OUTPUT;
}

int must_not_be_called(__gconv_step*, __gconv_step_data*, const unsigned char**, const unsigned char*, unsigned char**,
                       std::size_t*, int, int) {
    ADD_FAILURE() << "the bridge called a next step that lives in a shared object";
    return __GCONV_EMPTY_INPUT;
}

// Two steps and their data, as glibc lays them out for one descriptor.
struct Chain {
    __gconv_step steps[2]{};
    __gconv_step_data data[2]{};
    std::vector<unsigned char> buffer;
    char from[32];
    char to[32];
    int init_status;

    const Bridge& with;

    Chain(const char* target, bool last, int flags = 0, std::size_t room = 1 << 16, const char* source = "BIG5PLUS//",
          const Bridge& b = bridge())
        : buffer(room), with(b) {
        std::snprintf(from, sizeof from, "%s", source);
        std::snprintf(to, sizeof to, "%s", target);
        steps[0].__from_name = from;
        steps[0].__to_name = to;
        init_status = with.init(&steps[0]);
        steps[1].__fct = fake_next;
        for (__gconv_step_data& d : data) d.__statep = &d.__state;
        data[0].__flags = flags | (last ? __GCONV_IS_LAST : 0);
        data[0].__outbuf = buffer.data();
        data[0].__outbufend = buffer.data() + buffer.size();
        data[1].__flags = __GCONV_IS_LAST;
    }
    ~Chain() {
        if (init_status == __GCONV_OK) with.end(&steps[0]);
    }

    // One call with in; returns the status, moves *pos.
    int run(const Bytes& in, std::size_t* pos, std::size_t* irreversible, int consume = 0) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data()) + *pos;
        const unsigned char* end = reinterpret_cast<const unsigned char*>(in.data()) + in.size();
        int status = with.fct(&steps[0], &data[0], &p, end, nullptr, irreversible, 0, consume);
        *pos = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(in.data()));
        return status;
    }

    // Output of a last step, taken out of its buffer.
    Bytes take_output() {
        Bytes out(reinterpret_cast<const char*>(buffer.data()),
                  static_cast<std::size_t>(data[0].__outbuf - buffer.data()));
        data[0].__outbuf = buffer.data();
        return out;
    }
};

// The list's variants by the names a step may carry: each gconv name, which
// the bridge serves, and each variant's own name, which it serves only
// where that is its gconv name (CP950 and BIG5 are glibc's).
struct StepName {
    std::string name;
    bool served;
};
#define ICV_STEP_NAME(id, name, gconv, ...) \
    {std::string(gconv) + "//", *gconv != '\0'}, {std::string(name) + "//", std::string(name) == gconv},
const StepName kStepNames[] = {ICV_BIG5_VARIANTS(ICV_STEP_NAME)};
#undef ICV_STEP_NAME

TEST(GconvStep, InitServesEveryVariantWithAGconvNameAndNoOther) {
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    int served = 0;
    for (const StepName& v : kStepNames) {
        if (v.name == "//") continue;
        served += v.served;
        const int want = v.served ? __GCONV_OK : __GCONV_NOCONV;
        for (const char* other : {"INTERNAL", "ISO-10646/UCS2/"}) {
            Chain reading(other, true, 0, 16, v.name.c_str());
            EXPECT_EQ(reading.init_status, want) << v.name << " to " << other;
        }
        Chain writing(v.name.c_str(), true, 0, 16, "INTERNAL");
        EXPECT_EQ(writing.init_status, want) << "INTERNAL to " << v.name;
    }
    EXPECT_GT(served, 0);
}

TEST(GconvStep, InitServesOnlyItsThreeSteps) {
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    struct Case {
        const char* from;
        const char* to;
        int status;
        int needed[4];  // min and max bytes per character: from, then to
    };
    const Case cases[] = {
        {"BIG5PLUS//", "ISO-10646/UCS2/", __GCONV_OK, {1, 2, 2, 2}},
        {"BIG5PLUS//", "INTERNAL", __GCONV_OK, {1, 2, 4, 4}},
        {"INTERNAL", "BIG5PLUS//", __GCONV_OK, {4, 4, 1, 2}},
        // glibc gives //TRANSLIT only to steps that read INTERNAL.
        {"ISO-10646/UCS2/", "BIG5PLUS//", __GCONV_NOCONV, {}},
        {"BIG5PLUS//", "ISO-10646/UTF8/", __GCONV_NOCONV, {}},
        {"BIG5PLUS//", "UNICODELITTLE//", __GCONV_NOCONV, {}},
        {"INTERNAL", "ISO-10646/UTF8/", __GCONV_NOCONV, {}},
    };
    for (const Case& c : cases) {
        Chain chain(c.to, true, 0, 16, c.from);
        EXPECT_EQ(chain.init_status, c.status) << c.from << " to " << c.to;
        if (c.status != __GCONV_OK) continue;
        const __gconv_step& s = chain.steps[0];
        const int needed[4] = {s.__min_needed_from, s.__max_needed_from, s.__min_needed_to, s.__max_needed_to};
        EXPECT_TRUE(std::equal(needed, needed + 4, c.needed)) << c.from << " to " << c.to;
        EXPECT_EQ(s.__stateful, 0) << c.from << " to " << c.to;
    }
}

TEST(GconvStep, ACutCharacterHeldInTheStateConvertsWhole) {
    // glibc's multibyte functions make the step consume a lead byte that ends
    // the input; the bridge keeps it in the step's state for the next call.
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    const Bytes in = sample("fortunes.big5p");
    const Bytes ucs2le = sample("fortunes.ucs2le");
    for (const char* to : {"ISO-10646/UCS2/", "INTERNAL"}) {
        const Bytes expected = std::strcmp(to, "INTERNAL") == 0 ? internal_of(ucs2le) : ucs2le;
        for (std::size_t piece : {1u, 2u, 3u}) {
            Chain chain(to, true);
            ASSERT_EQ(chain.init_status, __GCONV_OK);
            Bytes out;
            bool failed = false;
            for (std::size_t start = 0; start < in.size() && !failed; start += piece) {
                Bytes part = in.substr(start, piece);
                std::size_t pos = 0, irreversible = 0;
                int status = chain.run(part, &pos, &irreversible, 1);
                out += chain.take_output();
                bool ok = pos == part.size() && (status == __GCONV_EMPTY_INPUT || status == __GCONV_INCOMPLETE_INPUT);
                if (!ok) {
                    ADD_FAILURE() << to << " piece " << piece << " at " << start << ": status " << status;
                    failed = true;
                }
            }
            EXPECT_EQ(chain.data[0].__statep->__count, 0) << to;
            EXPECT_TRUE(out == expected) << to << " piece " << piece;
        }
    }
}

TEST(GconvStep, WhatTheModuleHoldsComesOutBeforeACutCharacterIsReported) {
    const Bridge& b = bridge_over_holding_module();
    ASSERT_NE(b.handle, nullptr) << dlerror();
    for (const char* to : {"ISO-10646/UCS2/", "INTERNAL"}) {
        const Bytes want = std::strcmp(to, "INTERNAL") == 0 ? internal_of(ucs2le_of("ab")) : ucs2le_of("ab");
        Chain chain(to, true, 0, 1 << 16, "BIG5PLUS//", b);
        ASSERT_EQ(chain.init_status, __GCONV_OK) << to;
        std::size_t pos = 0, irreversible = 0;
        EXPECT_EQ(chain.run("ab\xA4", &pos, &irreversible), __GCONV_INCOMPLETE_INPUT) << to;
        EXPECT_EQ(pos, 2u) << to;
        EXPECT_TRUE(chain.take_output() == want) << to;
    }
}

TEST(GconvStep, IgnoreCountsEveryDroppedByte) {
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    struct Case {
        Bytes in;
        Bytes ascii_out;
        std::size_t dropped;
    };
    const Case cases[] = {
        {"A\xFF"
         "B",
         "AB", 1},
        {"\xA4 B", " B", 1},  // a broken lead byte goes alone; the space after it stays
        {"\xA4\xFF"
         "B",
         "B", 2},
        {"\xFF\xFF\x80", "", 3},
        {"AB", "AB", 0},
    };
    for (const Case& c : cases) {
        Chain chain("ISO-10646/UCS2/", true, __GCONV_IGNORE_ERRORS);
        std::size_t pos = 0, irreversible = 0;
        int status = chain.run(c.in, &pos, &irreversible);
        EXPECT_EQ(status, c.dropped != 0 ? __GCONV_ILLEGAL_INPUT : __GCONV_EMPTY_INPUT) << c.in;
        EXPECT_EQ(pos, c.in.size()) << c.in;
        EXPECT_EQ(irreversible, c.dropped) << c.in;
        EXPECT_TRUE(chain.take_output() == ucs2le_of(c.ascii_out)) << c.in;
    }
}

// glibc's __GCONV_ENCOUNTERED_ILLEGAL_INPUT (internal to it, bit 30 of a
// step data's flags): from 2.41 on its converters set it at illegal input,
// skipped or not, and iconv -c takes its exit status from it.
constexpr int kEncounteredIllegalInput = 1 << 30;

TEST(GconvStep, IllegalInputMarksTheStepAsGlibcsConvertersDo) {
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    Bytes lacking;  // A, U+00E9 (Big5+ lacks it), B, in INTERNAL
    for (std::uint32_t v : {0x41u, 0xE9u, 0x42u}) lacking.append(reinterpret_cast<const char*>(&v), 4);
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        int flags;
        Bytes in;
        bool marked;
    };
    const Case cases[] = {
        {"an illegal byte skipped", "BIG5PLUS//", "INTERNAL", __GCONV_IGNORE_ERRORS,
         "a\xFF"
         "b",
         true},
        {"an illegal byte stopped at", "BIG5PLUS//", "INTERNAL", 0,
         "a\xFF"
         "b",
         true},
        {"clean input", "BIG5PLUS//", "INTERNAL", __GCONV_IGNORE_ERRORS, "ab", false},
        {"a character Big5+ lacks skipped", "INTERNAL", "BIG5PLUS//", __GCONV_IGNORE_ERRORS, lacking, true},
        {"a character Big5+ lacks transliterated", "INTERNAL", "BIG5PLUS//", __GCONV_TRANSLIT, lacking, false},
    };
    for (const Case& c : cases) {
        Chain chain(c.to, true, c.flags, 1 << 16, c.from);
        ASSERT_EQ(chain.init_status, __GCONV_OK) << c.name;
        std::size_t pos = 0, irreversible = 0;
        chain.run(c.in, &pos, &irreversible);
        EXPECT_EQ((chain.data[0].__flags & kEncounteredIllegalInput) != 0, c.marked) << c.name;
    }
}

TEST(GconvStep, InputStopsWhereTheNextStepStopped) {
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    // A, U+4E00, B, U+4E59, C, with and without an illegal byte (errors
    // ignored) before U+4E59: the bridge finds its input position from the
    // characters' lengths, or converts again where it dropped input.
    struct Case {
        Bytes in;
        int flags;
        std::size_t offset_after[6];  // input offset after the first k characters
        std::size_t dropped_by[6];    // bytes dropped by then
        int end_status;               // once the next step took everything
    };
    const Case cases[] = {
        {"A\xA4\x40"
         "B\xA4\x41"
         "C",
         0,
         {0, 1, 3, 4, 6, 7},
         {0, 0, 0, 0, 0, 0},
         __GCONV_EMPTY_INPUT},
        {"A\xA4\x40"
         "B\xFF\xA4\x41"
         "C",
         __GCONV_IGNORE_ERRORS,
         {0, 1, 3, 4, 7, 8},
         {0, 0, 0, 0, 1, 1},
         __GCONV_ILLEGAL_INPUT},
    };
    const Bytes ucs2le = Bytes(
        "A\0\0\x4E"
        "B\0\x59\x4E"
        "C\0",
        10);
    for (const Case& c : cases) {
        for (const char* to : {"ISO-10646/UCS2/", "INTERNAL"}) {
            const bool internal = std::strcmp(to, "INTERNAL") == 0;
            const Bytes units = internal ? internal_of(ucs2le) : ucs2le;
            for (std::size_t k = 0; k <= 5; ++k) {
                NextStep next;
                next.limit = k;
                next.unit = internal ? 4 : 2;
                current_next = &next;
                Chain chain(to, false, c.flags);
                std::size_t pos = 0, irreversible = 0;
                int status = chain.run(c.in, &pos, &irreversible);
                EXPECT_EQ(pos, c.offset_after[k]) << to << " k " << k << " flags " << c.flags;
                EXPECT_EQ(irreversible, c.dropped_by[k]) << to << " k " << k << " flags " << c.flags;
                EXPECT_EQ(status, k < 5 ? __GCONV_FULL_OUTPUT : c.end_status) << to << " k " << k;
                EXPECT_TRUE(next.taken == units.substr(0, k * next.unit)) << to << " k " << k;
            }
        }
    }
    current_next = nullptr;
}

TEST(GconvStep, ARoundGivesTheNextStepNoMoreThanItsRoomHolds) {
    // A next step with room for 6 bytes and at least 2 bytes per character
    // can take 3 characters, 4 at the most: the bridge converts no more per
    // round, and all of the input over the rounds.
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    const Bytes in = sample("fortunes.big5p").substr(0, 200);
    const Bytes ucs2le = sample("fortunes.ucs2le");
    NextStep next;
    current_next = &next;
    Chain chain("INTERNAL", false);
    unsigned char room[6];
    chain.data[1].__outbuf = room;
    chain.data[1].__outbufend = room + sizeof room;
    chain.steps[1].__min_needed_to = 2;
    std::size_t pos = 0, irreversible = 0;
    EXPECT_EQ(chain.run(in, &pos, &irreversible), __GCONV_EMPTY_INPUT);
    EXPECT_EQ(next.most_given, 4u);
    EXPECT_TRUE(next.taken == internal_of(ucs2le).substr(0, next.taken.size()));
    EXPECT_EQ(pos, in.size());
    current_next = nullptr;
}

TEST(GconvStep, AHeldLeadByteIsKeptWhenTheNextStepTakesNothing) {
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    for (std::size_t k : {0u, 1u, 2u}) {
        NextStep next;
        next.unit = 2;
        current_next = &next;
        Chain chain("ISO-10646/UCS2/", false);
        std::size_t pos = 0, irreversible = 0;
        ASSERT_EQ(chain.run("\xA4", &pos, &irreversible, 1), __GCONV_INCOMPLETE_INPUT);
        EXPECT_EQ(pos, 1u);
        next.limit = k;
        const Bytes rest =
            "\x40"
            "B";
        pos = 0;
        chain.run(rest, &pos, &irreversible, 1);
        const std::size_t expected_pos[] = {0, 1, 2};
        EXPECT_EQ(pos, expected_pos[k]) << k;
        // Until U+4E00 is taken, the lead byte stays held.
        EXPECT_EQ(chain.data[0].__statep->__count & 7, k == 0 ? 1 : 0) << k;
        EXPECT_TRUE(next.taken == Bytes("\0\x4E"
                                        "B\0",
                                        4)
                                      .substr(0, 2 * k))
            << k;
    }
    current_next = nullptr;
}

// A loaded-object record as glibc lays it out: its file name first, a
// count, the object's handle and three functions, then the name itself.
struct ObjectRecord {
    const char* name;
    int counter = 1;
    void* handle = nullptr;
    void* functions[3]{};
    char file[512];
};

// The fake next step's own gconv, found through its object file, and what
// it was given.
struct FakeObject {
    void* handle = dlopen(ICV_GCONV_FAKE_NEXT, RTLD_NOW | RTLD_LOCAL);
    std::string* taken = handle == nullptr ? nullptr : static_cast<std::string*>(dlsym(handle, "fake_taken"));
};

TEST(GconvStep, ANextStepInASharedObjectIsCalledThroughItsFile) {
    // glibc keeps such a step's function mangled; the bridge finds the real
    // one as the gconv symbol of the object that the step names in __modname
    // (gconv-modules files) or in its loaded-object record (iconvconfig's
    // cache), and refuses, calling nothing, when neither names a loaded file.
    ASSERT_NE(bridge().handle, nullptr) << dlerror();
    static FakeObject fake;
    ASSERT_NE(fake.taken, nullptr) << dlerror();
    enum class Naming { modname, record, misplaced_record, not_loaded };
    for (Naming naming : {Naming::modname, Naming::record, Naming::misplaced_record, Naming::not_loaded}) {
        for (int flush : {0, 1}) {
            static ObjectRecord record;
            static char elsewhere[512];
            std::snprintf(record.file, sizeof record.file, "%s", ICV_GCONV_FAKE_NEXT);
            std::snprintf(elsewhere, sizeof elsewhere, "%s", ICV_GCONV_FAKE_NEXT);
            record.name = naming == Naming::misplaced_record ? elsewhere : record.file;
            Chain chain("INTERNAL", false);
            chain.steps[1].__shlib_handle = reinterpret_cast<__gconv_loaded_object*>(&record);
            chain.steps[1].__fct = must_not_be_called;
            if (naming == Naming::modname) chain.steps[1].__modname = ICV_GCONV_FAKE_NEXT;
            if (naming == Naming::not_loaded) chain.steps[1].__modname = "/nonexistent/X.so";
            fake.taken->clear();
            const Bytes in = "AB";
            const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
            std::size_t irreversible = 0;
            int status = bridge().fct(&chain.steps[0], &chain.data[0], flush ? nullptr : &p, flush ? nullptr : p + 2,
                                      nullptr, &irreversible, flush, 0);
            const bool callable = naming == Naming::modname || naming == Naming::record;
            if (callable) {
                EXPECT_EQ(status, __GCONV_EMPTY_INPUT) << static_cast<int>(naming);
                EXPECT_TRUE(*fake.taken == (flush ? Bytes("flush") : internal_of(ucs2le_of("AB"))))
                    << static_cast<int>(naming) << " flush " << flush;
            } else {
                // The one status glibc's iconv() turns into an error (EBADF)
                // rather than an abort.
                EXPECT_EQ(status, __GCONV_ILLEGAL_DESCRIPTOR) << static_cast<int>(naming);
                EXPECT_TRUE(fake.taken->empty()) << static_cast<int>(naming);
                EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(in.data()));
            }
        }
    }
}

}  // namespace
