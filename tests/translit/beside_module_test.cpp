// A module loads the transliteration library from beside its own file, as
// the build and install put them, and from nowhere else.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "generic_iconv/generic_iconv.h"

namespace fs = std::filesystem;

namespace {

// Converts "é" with transliteration asked for through the module at path.
std::string convert_e_acute(const fs::path& module, bool& library_loaded) {
    void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    if (h == nullptr) return {};
    auto* open_attr = reinterpret_cast<icv_open_attr_fn*>(dlsym(h, ICV_OPEN_ATTR_NAME));
    auto* iconv = reinterpret_cast<icv_iconv_fn*>(dlsym(h, ICV_ICONV_NAME));
    auto* close = reinterpret_cast<icv_close_fn*>(dlsym(h, ICV_CLOSE_NAME));
    void* cd = open_attr(TRANSLIT_NON_ID, nullptr);
    library_loaded = static_cast<generic_iconv_state*>(cd)->translit_lib != nullptr;
    char in[] = "\xC3\xA9";
    char out[8];
    char* ip = in;
    char* op = out;
    size_t inleft = 2, outleft = sizeof out;
    iconv(cd, &ip, &inleft, &op, &outleft);
    close(cd);
    dlclose(h);
    return std::string(out, op);
}

TEST(translit_library, is_found_beside_the_module) {
    bool loaded = false;
    EXPECT_EQ(convert_e_acute(UTF8_BIG5P_MODULE, loaded), "e");
    EXPECT_TRUE(loaded);
}

TEST(translit_library, is_not_looked_for_elsewhere) {
    char tmpl[] = "/tmp/translit_beside.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path alone = fs::path(tmpl) / fs::path(UTF8_BIG5P_MODULE).filename();
    fs::copy_file(UTF8_BIG5P_MODULE, alone);
    bool loaded = true;
    EXPECT_EQ(convert_e_acute(alone, loaded), "?");
    EXPECT_FALSE(loaded) << "a library was found away from the module";
    fs::remove_all(tmpl);
}

}  // namespace
