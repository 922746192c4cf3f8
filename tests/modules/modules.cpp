#include "tests/modules/modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "generic_iconv/generic_iconv.h"
#include "tests/reliability/reference_model.h"

namespace modules {
namespace {

void* symbol(void* lib, const std::string& file, const char* name) {
    void* sym = dlsym(lib, name);
    if (sym == nullptr) throw std::runtime_error(file + ": no exported " + name);
    return sym;
}

// An exported table with the length its dynamic symbol records.
std::span<const code_pair> table(void* lib, const std::string& file, const char* name) {
    const auto* first = static_cast<const code_pair*>(symbol(lib, file, name));
    Dl_info info;
    ElfW(Sym)* sym = nullptr;
    if (dladdr1(first, &info, reinterpret_cast<void**>(&sym), RTLD_DL_SYMENT) == 0 || sym == nullptr) {
        throw std::runtime_error(file + ": no symbol size for " + name);
    }
    return {first, sym->st_size / sizeof(code_pair)};
}

module load(const std::string& name) {
    const std::string file = std::string(ICV_MODULE_DIR) + "/" + name + ".so";
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error("cannot load " + file + ": " + dlerror());
    module m;
    m.name = name;
    m.from = name.substr(0, name.find('%'));
    m.to = name.substr(name.find('%') + 1);
    m.api.open = reinterpret_cast<icv_open_fn*>(symbol(lib, file, ICV_OPEN_NAME));
    m.api.open_attr = reinterpret_cast<icv_open_attr_fn*>(symbol(lib, file, ICV_OPEN_ATTR_NAME));
    m.api.iconv = reinterpret_cast<icv_iconv_fn*>(symbol(lib, file, ICV_ICONV_NAME));
    m.api.iconvstr = reinterpret_cast<icv_iconvstr_fn*>(symbol(lib, file, ICV_ICONVSTR_NAME));
    m.api.iconvctl = reinterpret_cast<icv_iconvctl_fn*>(symbol(lib, file, ICV_ICONVCTL_NAME));
    m.api.close = reinterpret_cast<icv_close_fn*>(symbol(lib, file, ICV_CLOSE_NAME));
    m.forward = table(lib, file, "big5p_unicode_tab");
    m.api.big5p_table = m.forward.data();
    m.reverse = table(lib, file, "unicode_big5p_tab");
    return m;
}

const generic_iconv_state& state(void* cd) { return *static_cast<const generic_iconv_state*>(cd); }

// The end-of-input call, with more room until what is held fits.
void finish(const module& m, const handle& h, size_t room, bytes& out) {
    for (size_t give = std::max<size_t>(room, 1);; give *= 2) {
        bytes buf(give + GUARD, GUARD_BYTE);
        char* op = reinterpret_cast<char*>(buf.data());
        size_t outleft = give;
        errno = JUNK_ERRNO;
        const size_t ret = m.api.iconv(h.cd(), nullptr, nullptr, &op, &outleft);
        const int err = errno;
        EXPECT_LE(outleft, give);
        EXPECT_TRUE(guard_intact(buf, give)) << m.name << ": end-of-input call wrote past the room given";
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(give - outleft));
        if (ret != FAIL) return;
        EXPECT_EQ(err, E2BIG) << m.name;
        EXPECT_EQ(outleft, give) << m.name << ": a failed end-of-input call wrote";
        if (err != E2BIG || give > 4096) {
            ADD_FAILURE() << m.name << ": end-of-input call never succeeds";
            return;
        }
    }
}

}  // namespace

const std::vector<module>& all() {
    static const std::vector<module> loaded = [] {
        std::vector<module> v;
        std::stringstream names(ICV_MODULE_NAMES);
        for (std::string name; std::getline(names, name, ';');) v.push_back(load(name));
        return v;
    }();
    return loaded;
}

const module& of(std::string_view from, std::string_view to) {
    for (const module& m : all()) {
        if (m.from == from && m.to == to) return m;
    }
    throw std::runtime_error("the build registers no module " + std::string(from) + "%" + std::string(to));
}

handle::handle(const module& m, uint32_t behavior)
    : m_(m), cd_(m.api.open_attr(static_cast<int>(behavior), nullptr)) {
    if (cd_ == ICV_OPEN_FAILED) throw std::runtime_error(m.name + ": open failed");
}

handle::~handle() { m_.api.close(cd_); }

int handle::state_errno() const { return state(cd_)._errno; }
size_t handle::state_non_id() const { return state(cd_).non_id_count; }

call_result call(const module& m, const handle& h, const unsigned char* in, size_t window, size_t room, bytes& out) {
    SCOPED_TRACE(m.name);
    return checked_call(m.api.iconv, h.cd(), in, window, room, out);
}

run convert(const module& m, uint32_t behavior, const bytes& in, const std::vector<size_t>& cuts, size_t room) {
    handle h(m, behavior);
    run r;
    size_t received = 0;
    size_t stalls = 0;
    for (size_t k = 0;; ++k) {
        if (k > 4 * in.size() + 100) {
            ADD_FAILURE() << m.name << ": no progress at offset " << r.consumed;
            break;
        }
        received = std::max(received, k < cuts.size() ? std::min(cuts[k], in.size()) : in.size());
        const size_t give = room << std::min<size_t>(stalls, 12);
        const call_result c = call(m, h, in.data() + r.consumed, received - r.consumed, give, r.out);
        r.consumed += c.used;
        if (c.ret == FAIL && c.err == E2BIG) {
            r.count.reset();
        } else if (r.count) {
            *r.count += c.ret == FAIL ? h.state_non_id() : c.ret;
        }
        if (c.ret != FAIL) {
            stalls = 0;
            if (received == in.size()) break;
            continue;
        }
        if (c.err == EILSEQ || (c.err == EINVAL && received == in.size())) {
            r.err = c.err;
            break;
        }
        EXPECT_TRUE(c.err == E2BIG || c.err == EINVAL) << m.name << ": errno " << c.err;
        stalls = c.err == E2BIG && c.used == 0 && c.written == 0 ? stalls + 1 : 0;
    }
    finish(m, h, room, r.out);
    return r;
}

run convert_in_steps(const module& m, uint32_t behavior, const bytes& in, size_t step) {
    std::vector<size_t> cuts;
    for (size_t at = step; at < in.size(); at += step) cuts.push_back(at);
    return convert(m, behavior, in, cuts, step);
}

bytes utf8(uint32_t v) {
    if (v < 0x80) return {static_cast<unsigned char>(v)};
    if (v < 0x800) return {static_cast<unsigned char>(0xC0 | v >> 6), static_cast<unsigned char>(0x80 | (v & 0x3F))};
    if (v < 0x10000) {
        return {static_cast<unsigned char>(0xE0 | v >> 12), static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F)),
                static_cast<unsigned char>(0x80 | (v & 0x3F))};
    }
    return {static_cast<unsigned char>(0xF0 | v >> 18), static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F)),
            static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F)), static_cast<unsigned char>(0x80 | (v & 0x3F))};
}

bytes utf8_of_ucs2le(const bytes& ucs2le) {
    bytes out;
    for (size_t i = 0; i + 1 < ucs2le.size(); i += 2) {
        const bytes c = utf8(ucs2le[i] | uint32_t{ucs2le[i + 1]} << 8);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

const big5p_facts& facts() {
    static const big5p_facts f = [] {
        const module& m = of("UTF-8", "BIG5+");
        big5p_facts r;
        for (const code_pair& e : m.forward) {
            if (e.value == 0xFFFD) {
                r.no_char.push_back(e.key);
                continue;
            }
            const auto back = std::lower_bound(m.reverse.begin(), m.reverse.end(), e.value,
                                               [](const code_pair& p, uint32_t v) { return p.key < v; });
            if (back == m.reverse.end() || back->key != e.value) {
                ADD_FAILURE() << "value " << std::hex << e.value << " of code " << e.key << " has no way back";
            } else if (back->value != e.key) {
                r.twins[e.key] = back->value;
            } else {
                r.round_trip.push_back(e.key);
            }
        }
        return r;
    }();
    return f;
}

bytes after_round_trip(const bytes& b, size_t* no_char) {
    const big5p_facts& f = facts();
    const code_pair* grid = of("UTF-8", "BIG5+").forward.data();
    bytes out;
    size_t lost = 0;
    for (size_t i = 0; i < b.size();) {
        const reference::sequence s = reference::next(b.data() + i, b.size() - i, grid);
        const size_t len = std::max<size_t>(s.len, 1);
        if (s.k == reference::kind::character) {
            const uint32_t code = uint32_t{b[i]} << 8 | b[i + 1];
            const auto twin = f.twins.find(code);
            if (s.value == 0xFFFD) {
                out.push_back('?');
                ++lost;
            } else if (twin != f.twins.end()) {
                out.push_back(static_cast<unsigned char>(twin->second >> 8));
                out.push_back(static_cast<unsigned char>(twin->second));
            } else {
                out.insert(out.end(), b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + 2));
            }
        } else {
            out.insert(out.end(), b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + len));
        }
        i += len;
    }
    if (no_char != nullptr) *no_char = lost;
    return out;
}

const std::vector<sample>& samples() {
    static const std::vector<sample> all = [] {
        const auto read = [](const std::filesystem::path& p) {
            std::ifstream f(p, std::ios::binary);
            return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        };
        std::vector<sample> v;
        for (const auto& e : std::filesystem::directory_iterator(ICV_SAMPLES_DIR)) {
            const std::filesystem::path p = e.path();
            if (p.extension() != ".big5p" && p.extension() != ".big5") continue;
            std::filesystem::path expected = p;
            expected.replace_extension(".ucs2le");
            if (!std::filesystem::exists(expected)) continue;
            v.push_back({p.filename().string(), read(p), read(expected)});
        }
        std::sort(v.begin(), v.end(), [](const sample& a, const sample& b) { return a.name < b.name; });
        return v;
    }();
    return all;
}

std::string word_name(uint32_t behavior) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "word 0x%04X", behavior);
    return buf;
}

}  // namespace modules
