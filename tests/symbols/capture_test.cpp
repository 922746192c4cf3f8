// The module binds its own references to its own definitions: a host or an
// earlier global library that defines the same names cannot capture them.
#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "icv/module.h"

namespace {

// Loads the stub with RTLD_GLOBAL ahead of the module, so a lookup through the global scope would
// find the stub's _icv_open and big5p_unicode_tab first. One code is then converted through an
// opened descriptor and again through the one-call string form. A captured open would return
// (void*)-1 and raise stub_open_calls; a captured table would hold only zeros and give no match
// for the code.
TEST(symbol_capture, module_reaches_its_own_open_and_table) {
    void* stub = dlopen(CAPTURE_STUB, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(stub, nullptr) << dlerror();
    void* module = dlopen(ICV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* open_attr = reinterpret_cast<icv_open_attr_fn*>(dlsym(module, ICV_OPEN_ATTR_NAME));
    auto* iconv = reinterpret_cast<icv_iconv_fn*>(dlsym(module, ICV_ICONV_NAME));
    auto* iconvstr = reinterpret_cast<icv_iconvstr_fn*>(dlsym(module, ICV_ICONVSTR_NAME));
    auto* close = reinterpret_cast<icv_close_fn*>(dlsym(module, ICV_CLOSE_NAME));
    ASSERT_TRUE(open_attr && iconv && iconvstr && close);
    const int* stub_calls = static_cast<const int*>(dlsym(stub, "stub_open_calls"));

    void* cd = open_attr(0, nullptr);
    ASSERT_NE(cd, ICV_OPEN_FAILED) << "the stub's _icv_open answered";
    char in[] = "\xA4\x40";
    char out[8];
    char* ip = in;
    char* op = out;
    size_t inleft = 2, outleft = sizeof out;
    EXPECT_EQ(iconv(cd, &ip, &inleft, &op, &outleft), 0u) << std::strerror(errno);
    EXPECT_EQ(std::string(out, op), std::string("\x00\x4E", 2)) << "the stub's table was read";
    close(cd);

    // Both counts were used up by the first conversion and must be set again; six of eight bytes
    // left then means two were written.
    inleft = 2;
    outleft = sizeof out;
    EXPECT_EQ(iconvstr(in, &inleft, out, &outleft, 0), 0u);
    EXPECT_EQ(std::string(out, sizeof out - outleft), std::string("\x00\x4E", 2));
    EXPECT_EQ(*stub_calls, 0);

    dlclose(module);
    dlclose(stub);
}

}  // namespace
