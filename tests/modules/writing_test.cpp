// What the modules that write Big5+ do with a character Big5+ lacks, and
// with a UTF-8 byte-order mark; UTF-8 output never starts with one.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "tests/modules/modules.h"

namespace modules {
namespace {

struct lacking {
    const char* name;
    uint32_t value;
    bytes utf8;
    bytes ucs2le;  // empty: no UCS-2 form
};
const lacking LACKING[] = {
    {"e acute", 0xE9, {0xC3, 0xA9}, {0xE9, 0x00}},
    {"euro sign", 0x20AC, {0xE2, 0x82, 0xAC}, {0xAC, 0x20}},
    {"grinning face", 0x1F600, {0xF0, 0x9F, 0x98, 0x80}, {}},
    {"replacement character", 0xFFFD, {0xEF, 0xBF, 0xBD}, {0xFD, 0xFF}},
};

bool big5p_has(uint32_t value) {
    const std::span<const code_pair> rev = module_named("UTF-8", "BIG5+").reverse;
    return std::any_of(rev.begin(), rev.end(), [&](const code_pair& e) { return e.key == value; });
}

uint32_t big5p_code(uint32_t value) {
    const std::span<const code_pair> rev = module_named("UTF-8", "BIG5+").reverse;
    const auto e = std::find_if(rev.begin(), rev.end(), [&](const code_pair& p) { return p.key == value; });
    return e == rev.end() ? 0 : e->value;
}

// Where the engine looks for the transliteration library: the path built
// in, a bare name beside the module.
std::filesystem::path translit_library() {
    const std::filesystem::path p(ICV_TRANSLIT_PATH);
    return p.is_absolute() ? p : std::filesystem::path(ICV_MODULE_DIR) / p;
}

// What that library makes of a value, in Big5+, when it has anything that
// Big5+ can write; none without a library.
std::optional<bytes> transliterated(uint32_t value) {
    void* lib = dlopen(translit_library().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return std::nullopt;
    using fn = int(uint32_t*, size_t*, const uint32_t*, size_t);
    auto* translit = reinterpret_cast<fn*>(dlsym(lib, "transliterate"));
    uint32_t values[64];
    size_t len = 0;
    std::optional<bytes> out;
    if (translit != nullptr && translit(values, &len, &value, sizeof value) != 0 && len % 4 == 0 && len <= 32) {
        out = bytes{};
        for (size_t i = 0; i < len / 4 && out; ++i) {
            const uint32_t code = values[i] < 0x80 ? values[i] : big5p_code(values[i]);
            if (code == 0 && values[i] != 0) {
                out.reset();
            } else if (code < 0x80) {
                out->push_back(static_cast<unsigned char>(code));
            } else {
                out->insert(out->end(), {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)});
            }
        }
    }
    dlclose(lib);
    return out;
}

TEST(lacking, a_character_big5p_lacks_is_written_as_the_word_says_and_counted) {
    for (const lacking& c : LACKING) {
        ASSERT_FALSE(big5p_has(c.value)) << c.name;
        const bytes q = text("?");
        const std::optional<bytes> tr = transliterated(c.value);
        for (const auto& [from, form] : {std::pair{"UTF-8", c.utf8}, std::pair{"UCS-2LE", c.ucs2le}}) {
            if (form.empty()) continue;
            const module& m = module_named(from, "BIG5+");
            const bytes in =
                std::string(from) == "UTF-8" ? cat({text("a"), form, text("b")}) : cat({le("a"), form, le("b")});
            const struct {
                uint32_t word;
                bytes written;
            } cases[] = {
                {0, q},
                {DROP_NON_ID, {}},
                {HEX_NON_ID, text(hex_groups(ICV_NON_ID_PREFIX, form))},
                {TRANSLIT_NON_ID, tr.value_or(q)},
                // The illegal-input bits leave such a character alone.
                {DROP_ILLEGAL | HEX_ILLEGAL, q},
            };
            for (const auto& k : cases) {
                EXPECT_TRUE(whole(m, k.word, in) ==
                            (run{cat({text("a"), k.written, text("b")}), in.size(), 0, form.size()}))
                    << c.name << " from " << from << ", " << word_name(k.word);
            }
        }
    }
}

// The build puts the library where the engine looks; it takes a Latin
// letter to its base letter. Without it every such character is a "?".
TEST(lacking, transliteration_rescues_a_letter_with_a_diacritic_when_the_library_is_there) {
    const bool present = std::filesystem::exists(translit_library());
    const run want{text(present ? "e" : "?"), 2, 0, 2};
    EXPECT_TRUE(whole(module_named("UTF-8", "BIG5+"), TRANSLIT_NON_ID, {0xC3, 0xA9}) == want) << translit_library();
    EXPECT_TRUE(whole(module_named("UCS-2LE", "BIG5+"), TRANSLIT_NON_ID, {0xE9, 0x00}) == want) << translit_library();
}

// UCS-2 has no form of a value above U+FFFF: the two units of its UTF-16
// form are illegal input, not a character without a counterpart.
TEST(lacking, surrogate_units_in_ucs2le_are_illegal) {
    const module& m = module_named("UCS-2LE", "BIG5+");
    const bytes in = cat({le("a"), {0x3D, 0xD8, 0x00, 0xDE}, le("b")});
    EXPECT_TRUE(whole(m, 0, in) == (run{text("a"), 2, EILSEQ, 0}));
    EXPECT_TRUE(whole(m, HEX_ILLEGAL, in) == (run{text("aIL--3DIL--D8IL--00IL--DEb"), in.size(), 0, 0}));
    EXPECT_TRUE(whole(m, DROP_NON_ID | HEX_NON_ID, in) == (run{text("a"), 2, EILSEQ, 0}));
}

const bytes BOM = {0xEF, 0xBB, 0xBF};

TEST(utf8_bom, is_read_as_nothing_wherever_it_stands) {
    const module& m = module_named("UTF-8", "BIG5+");
    const bytes in = cat({BOM, text("a"), BOM, {0xE4, 0xB8, 0x80}, BOM, BOM, text("b"), BOM});
    const run want{cat({text("a"), {0xA4, 0x40}, text("b")}), in.size(), 0, 0};
    for (uint32_t word : {0u, DROP_ILLEGAL, HEX_ILLEGAL, HEX_NON_ID, TRANSLIT_NON_ID, UNHEX_ILLEGAL | UNHEX_NON_ID}) {
        EXPECT_TRUE(whole(m, word, in) == want) << word_name(word);
        EXPECT_TRUE(in_steps(m, word, in, 1) == want) << word_name(word) << " byte by byte";
    }
}

TEST(utf8_bom, is_never_written) {
    const module& m = module_named("BIG5+", "UTF-8");
    handle h(m, 0);
    const bytes in = {0xA4, 0x40, 'a'};
    for (int text_no = 0; text_no < 2; ++text_no) {
        bytes out;
        h.call(in, 64, out);
        EXPECT_EQ(show(out), show({0xE4, 0xB8, 0x80, 'a'})) << "text " << text_no;
        char buf[8];
        char* op = buf;
        size_t left = sizeof buf;
        EXPECT_EQ(m.api.iconv(h.cd(), nullptr, nullptr, &op, &left), 0u);  // the end of a text
        EXPECT_EQ(left, sizeof buf);
    }
}

}  // namespace
}  // namespace modules
