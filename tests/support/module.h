// The one way the tests open a module: by its FROM%TO name, loaded from the
// module folder as a host loads it, or the first pair's code linked into the
// test program; and one open conversion of it, whose calls are checked for
// what every call promises (tests/support/call.h).
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "encodings/encoding_common.h"
#include "icv/module.h"
#include "tests/support/call.h"
#include "tests/support/variants.h"

namespace test_support {

// The six entry points as a host sees them.
struct entry_points {
    icv_open_fn* open;
    icv_open_attr_fn* open_attr;
    icv_iconv_fn* iconv;
    icv_iconvstr_fn* iconvstr;
    icv_iconvctl_fn* iconvctl;
    icv_close_fn* close;
};

struct module {
    std::string name;  // FROM%TO
    std::string from;
    std::string to;
    entry_points api;
    // The tables of the Big5 variant on one side, with the lengths their
    // symbols give: every code with a character in order (for BIG5+ the
    // whole grid), and the way back; the second values of two-value codes
    // where the variant has any.
    std::span<const code_pair> forward;
    std::span<const code_pair> reverse;
    std::string variant;  // its name, as in from or to
    std::span<const code_pair> second;
};

namespace detail {

inline void* symbol(void* lib, const std::string& file, const char* name) {
    void* sym = dlsym(lib, name);
    if (sym == nullptr) throw std::runtime_error(file + ": no exported " + name);
    return sym;
}

// An exported table with the length its dynamic symbol records.
inline std::span<const code_pair> table(void* lib, const std::string& file, const char* name) {
    const auto* first = static_cast<const code_pair*>(symbol(lib, file, name));
    Dl_info info;
    ElfW(Sym)* sym = nullptr;
    if (dladdr1(first, &info, reinterpret_cast<void**>(&sym), RTLD_DL_SYMENT) == 0 || sym == nullptr) {
        throw std::runtime_error(file + ": no symbol size for " + name);
    }
    return {first, sym->st_size / sizeof(code_pair)};
}

}  // namespace detail

// FROM%TO.so from the folder, with its entry points and tables found by name.
inline module load_module(const std::string& dir, const std::string& name) {
    const std::string file = dir + "/" + name + ".so";
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error("cannot load " + file + ": " + dlerror());
    module m;
    m.name = name;
    m.from = name.substr(0, name.find('%'));
    m.to = name.substr(name.find('%') + 1);
    m.api.open = reinterpret_cast<icv_open_fn*>(detail::symbol(lib, file, ICV_OPEN_NAME));
    m.api.open_attr = reinterpret_cast<icv_open_attr_fn*>(detail::symbol(lib, file, ICV_OPEN_ATTR_NAME));
    m.api.iconv = reinterpret_cast<icv_iconv_fn*>(detail::symbol(lib, file, ICV_ICONV_NAME));
    m.api.iconvstr = reinterpret_cast<icv_iconvstr_fn*>(detail::symbol(lib, file, ICV_ICONVSTR_NAME));
    m.api.iconvctl = reinterpret_cast<icv_iconvctl_fn*>(detail::symbol(lib, file, ICV_ICONVCTL_NAME));
    m.api.close = reinterpret_cast<icv_close_fn*>(detail::symbol(lib, file, ICV_CLOSE_NAME));
    const variant_names* v = variant_named(m.from);
    if (v == nullptr) v = variant_named(m.to);
    if (v == nullptr) throw std::runtime_error(file + ": no Big5 variant on either side");
    const std::string id(v->id);
    m.variant = std::string(v->name);
    m.forward = detail::table(lib, file, (id + "_unicode_tab").c_str());
    m.reverse = detail::table(lib, file, ("unicode_" + id + "_tab").c_str());
    if (dlsym(lib, (id + "_unicode_second_tab").c_str()) != nullptr) {
        m.second = detail::table(lib, file, (id + "_unicode_second_tab").c_str());
    }
    return m;
}

// The modules this test program runs its suites over, in the order the
// build lists them: every module the build makes, loaded
// (tests/behaviour/loaded.cpp), or the first pair's code linked in
// (tests/behaviour/linked.cpp). A new pair gets every suite that runs over
// them by being built.
const std::vector<module>& modules_under_test();

// The module of one pair among them; a missing one fails the test that
// asks for it.
inline const module& module_named(std::string_view from, std::string_view to) {
    for (const module& m : modules_under_test()) {
        if (m.from == from && m.to == to) return m;
    }
    throw std::runtime_error("no module " + std::string(from) + "%" + std::string(to) + " under test");
}

// The modules under test whose index and module pass a filter, as test
// parameters.
template <class F>
auto modules_where(F keep) {
    std::vector<size_t> v;
    for (size_t i = 0; i < modules_under_test().size(); ++i) {
        if (keep(modules_under_test()[i])) v.push_back(i);
    }
    return ::testing::ValuesIn(v);
}
// Every module under test of the reference variant, as test parameters
// named after their pair: the suites of the engine and the codec.
inline auto each_module() {
    return modules_where([](const module& m) { return m.variant == REFERENCE_VARIANT; });
}
// Every module under test, of every variant.
inline auto every_module() { return ::testing::Range<size_t>(0, modules_under_test().size()); }
// Those that read one encoding.
inline auto each_module_reading(std::string_view from) {
    return modules_where([from](const module& m) { return m.from == from; });
}
inline std::string param_name(const ::testing::TestParamInfo<size_t>& info) {
    std::string s;
    for (char c : modules_under_test()[info.param].name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// One open conversion of a module, closed on destruction; its calls are
// checked calls, a broken promise a test failure.
class handle {
public:
    handle(const module& m, uint32_t behavior) : m_(m), cd_(m.api.open_attr(static_cast<int>(behavior), nullptr)) {
        if (cd_ == ICV_OPEN_FAILED) throw std::runtime_error(m.name + ": open failed");
    }
    ~handle() { m_.api.close(cd_); }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;

    const module& of() const { return m_; }
    void* cd() const { return cd_; }
    generic_iconv_state& st() const { return state(cd_); }
    int ctl(int request, int* arg) const { return m_.api.iconvctl(cd_, request, arg); }

    // One call with `window` bytes at `in` and `room` bytes of output
    // appended to out.
    call_result call(const unsigned char* in, size_t window, size_t room, bytes& out) const {
        return report(call_once(m_.api.iconv, cd_, in, window, room, out));
    }
    call_result call(const bytes& in, size_t room, bytes& out) const { return call(in.data(), in.size(), room, out); }
    // The end-of-input call.
    call_result flush(size_t room, bytes& out) const { return report(flush_once(m_.api.iconv, cd_, room, out)); }

private:
    call_result report(const call_result& c) const {
        if (c.broken != nullptr) ADD_FAILURE() << m_.name << ": " << c.broken;
        return c;
    }

    const module& m_;
    void* cd_;
};

}  // namespace test_support
