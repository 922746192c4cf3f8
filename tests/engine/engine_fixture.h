// Opens engine states directly, over any pair of descriptors and with any
// transliteration library, the way the module's open does.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encodings/BIG5+.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "tests/support/call.h"

using test_support::bytes;
using test_support::FAIL;
using test_support::text;

// A path where no library is, for tests that want none.
inline constexpr const char* NO_LIBRARY = "/nonexistent/cjkv_translit.so.1";

class engine_state {
public:
    // The state starts zeroed, so whatever the open does not reach stays null or 0. The behavior
    // is stored after the open, so conversions see the value given here and not one the open may
    // have set.
    engine_state(const encoding_desc* from, const encoding_desc* to, uint32_t behavior = 0,
                 const char* translit_path = NO_LIBRARY)
        : st_(static_cast<generic_iconv_state*>(std::calloc(1, sizeof(generic_iconv_state)))) {
        st_->from_enc = from;
        st_->to_enc = to;
        opened_ = generic_iconv_open_with_translit(st_, translit_path);
        st_->behavior = behavior;
    }
    // Runs after a failed open too, when the library may still be loaded. The close releases what
    // the state holds; the state's own memory comes from calloc and is freed last.
    ~engine_state() {
        _generic_iconv_close(st_);
        std::free(st_);
    }
    engine_state(const engine_state&) = delete;
    engine_state& operator=(const engine_state&) = delete;

    generic_iconv_state* operator->() const { return st_; }
    generic_iconv_state* get() const { return st_; }
    int opened() const { return opened_; }

    struct result {
        size_t ret;
        int err;
        bytes out;
        size_t inleft;
    };
    result convert(const bytes& in, size_t room) {
        bytes src = in;
        // Keeps data() from being null when in is empty, since a null input means a reset. inleft
        // does not count it.
        src.push_back(0);
        // One guard byte follows the room: with room 8, buf[8] must still be 0xEE after the call.
        bytes buf(room + 1, 0xEE);
        char* ip = reinterpret_cast<char*>(src.data());
        char* op = reinterpret_cast<char*>(buf.data());
        size_t inleft = in.size();
        size_t outleft = room;
        const size_t ret = _generic_iconv(st_, &ip, &inleft, &op, &outleft);
        // Read before the check below can change it.
        const int err = errno;
        EXPECT_EQ(buf[room], 0xEE) << "wrote past the room given";
        buf.resize(room - outleft);
        return {ret, err, buf, inleft};
    }

private:
    generic_iconv_state* st_;
    int opened_;
};
