// Shared by the reliability tests: the sample texts, a handle that can be
// looked into, one checked conversion call, and the live heap size.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generic_iconv/generic_iconv.h"
#include "tests/behaviour/entry_points.h"
#include "tests/reliability/reference_model.h"
#include "tests/support/checked_call.h"

namespace reliability {

using test_support::bytes;
using test_support::call_result;
using test_support::FAIL;
using test_support::GUARD;
using test_support::GUARD_BYTE;
using test_support::JUNK_ERRNO;
// The most output one step writes at once: two hex groups of six characters.
inline constexpr size_t MAX_UNIT = 24;

inline const entry_points& api() { return module_under_test(); }

inline bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct sample {
    std::string name;
    bytes big5p;
    bytes ucs2le;
};

inline const std::vector<sample>& samples() {
    static const std::vector<sample> all = [] {
        std::vector<sample> v;
        for (const char* name : {"fortunes.big5p", "classic.big5", "big5plus-only.big5p", "ascii-heavy.big5p"}) {
            std::filesystem::path p = std::filesystem::path(ICV_SAMPLES_DIR) / name;
            std::filesystem::path expected = p;
            expected.replace_extension(".ucs2le");
            v.push_back({name, read_file(p), read_file(expected)});
        }
        return v;
    }();
    return all;
}

// One open handle; the state behind it is readable, as the handle is the
// engine's state record.
class handle {
public:
    explicit handle(uint32_t behavior) : cd_(api().open_attr(static_cast<int>(behavior), nullptr)) {
        if (cd_ == reinterpret_cast<void*>(-1)) throw std::runtime_error("open failed");
    }
    ~handle() { api().close(cd_); }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    void* cd() const { return cd_; }
    const generic_iconv_state& state() const { return *static_cast<const generic_iconv_state*>(cd_); }

private:
    void* cd_;
};

// One checked call (test_support::checked_call) on the module under test.
inline call_result checked_call(const handle& h, const unsigned char* in, size_t window, size_t room, bytes& out) {
    return test_support::checked_call(api().iconv, h.cd(), in, window, room, out);
}

// The end-of-input call with `room` bytes; appends what it writes.
inline size_t flush(const handle& h, size_t room, bytes& out) {
    bytes buf(room + GUARD, GUARD_BYTE);
    char* op = reinterpret_cast<char*>(buf.data());
    size_t outleft = room;
    const size_t ret = api().iconv(h.cd(), nullptr, nullptr, &op, &outleft);
    EXPECT_LE(outleft, room);
    EXPECT_TRUE(test_support::guard_intact(buf, room)) << "flush wrote past the room given";
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(room - outleft));
    return ret;
}

}  // namespace reliability

// Live heap bytes as the allocator in use counts them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
inline size_t live_heap_bytes() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
inline size_t live_heap_bytes() { return mallinfo2().uordblks; }
#endif
