// One conversion driven through the exported entry points as a streaming
// host would: a behaviour word, the input handed over in pieces, output
// room given in pieces, perhaps a new word between two calls, then the
// end-of-input call. Every call is checked against what the loop promises;
// the whole conversion is checked against the reference model.
//
// Input layout (missing fields read as zero):
//   u32 behaviour word
//   u8  options: bit 0 a control request follows; bits 1-4 number of steps - 1
//   [u8 request code, u32 its argument, u8 index of the call it comes before]
//   u8  output room of the first end-of-input call (modulo 16; 15 means a
//       reset without an output buffer first)
//   steps: u8 input bytes added, u8 output room; cycled
//   the rest: the Big5+ input
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "encodings/BIG5+.h"
#include "fuzz/fuzz_support.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/reliability/reference_model.h"

namespace {

constexpr size_t FAIL = static_cast<size_t>(-1);
constexpr uint32_t ILLEGAL_BITS = DROP_ILLEGAL | STR_REPLACE_ILLEGAL | HEX_ILLEGAL;
constexpr uint32_t RESTORE_BITS = UNHEX_ILLEGAL | UNHEX_NON_ID;
// The most output that one step writes at once: a two-byte illegal sequence
// as two hex groups of six UCS-2 characters.
constexpr size_t MAX_UNIT = 24;
constexpr int JUNK_ERRNO = 0x7777;

using reference::bytes;

struct step {
    size_t grow;
    size_t room;
};

struct outcome {
    int err = 0;  // 0, or the error the conversion stopped with
    size_t consumed = 0;
    bytes out;
};

// Output the next sequence needs under a word without restore bits.
size_t unit_size(uint32_t behavior, const reference::sequence& s) {
    if (s.k != reference::kind::illegal) return 2;
    if (behavior & DROP_ILLEGAL) return 0;
    if (behavior & STR_REPLACE_ILLEGAL) return 2;
    return 12 * s.len;
}

generic_iconv_state* state(void* cd) { return static_cast<generic_iconv_state*>(cd); }

class driver {
public:
    driver(const unsigned char* text, size_t n, uint32_t behavior)
        : text_(text), behavior_(behavior), at_(reference::boundaries(text, n)) {
        cd_ = behavior == 0 ? _icv_open(nullptr) : _icv_open_attr(static_cast<int>(behavior), nullptr);
        FUZZ_CHECK(cd_ != reinterpret_cast<void*>(-1));
        FUZZ_CHECK(state(cd_)->behavior == behavior);
    }
    ~driver() { _icv_close(cd_); }
    driver(const driver&) = delete;
    driver& operator=(const driver&) = delete;

    // Any request code, known or not, between two calls.
    void control(int request, uint32_t arg) {
        int v = static_cast<int>(arg);
        errno = JUNK_ERRNO;
        const int r = _icv_iconvctl(cd_, request, &v);
        const generic_iconv_state* st = state(cd_);
        if (request >= REQ_GET_BEHAVIOR && request <= REQ_GET_AUX_FLAG) {
            FUZZ_CHECK(r == 0);
        } else {
            FUZZ_CHECK(r == -1 && errno == ENOTSUP);
        }
        if (request == REQ_GET_BEHAVIOR) FUZZ_CHECK(static_cast<uint32_t>(v) == behavior_);
        if (request == REQ_SET_BEHAVIOR) FUZZ_CHECK(st->behavior == arg);
        if (request == REQ_GET_BEHAVIOR || request == REQ_GET_DROP || request == REQ_GET_TRANSLIT ||
            request == REQ_GET_AUX_FLAG) {
            FUZZ_CHECK(st->behavior == behavior_);
        }
        behavior_ = st->behavior;
    }

    // One call with `window` bytes from the committed position and `room`
    // bytes of output, both in buffers of exactly that size.
    size_t call(size_t window, size_t room) {
        std::unique_ptr<unsigned char[]> in(new unsigned char[window]);
        std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
        if (window != 0) std::memcpy(in.get(), text_ + pos_, window);
        char* ip = reinterpret_cast<char*>(in.get());
        char* op = reinterpret_cast<char*>(out.get());
        size_t inleft = window;
        size_t outleft = room;
        errno = JUNK_ERRNO;
        const size_t ret = _icv_iconv(cd_, &ip, &inleft, &op, &outleft);
        const int err = errno;
        generic_iconv_state* st = state(cd_);

        // Counts and positions agree, and only move forward within the room.
        FUZZ_CHECK(inleft <= window);
        FUZZ_CHECK(outleft <= room);
        FUZZ_CHECK(ip == reinterpret_cast<char*>(in.get()) + (window - inleft));
        FUZZ_CHECK(op == reinterpret_cast<char*>(out.get()) + (room - outleft));
        FUZZ_CHECK(window == 0 || std::memcmp(in.get(), text_ + pos_, window) == 0);
        FUZZ_CHECK(st->pending_len < PENDING_INCS_MAX);
        out_.insert(out_.end(), out.get(), out.get() + (room - outleft));
        pos_ += window - inleft;
        FUZZ_CHECK(at_[pos_]);
        if (window == 0) FUZZ_CHECK(ret == 0 && outleft == room);

        if (ret != FAIL) {
            FUZZ_CHECK(ret == 0);  // nothing is non-identical with this pair
            FUZZ_CHECK(err == 0);
            FUZZ_CHECK(st->_errno == 0);
            FUZZ_CHECK(inleft == 0);  // success never leaves input behind
            return ret;
        }
        FUZZ_CHECK(err == E2BIG || err == EILSEQ || err == EINVAL);
        FUZZ_CHECK(st->_errno == err);
        FUZZ_CHECK(inleft != 0);
        const reference::sequence s = reference::next(text_ + pos_, inleft, reference_table());
        if (err == EINVAL) FUZZ_CHECK(s.k == reference::kind::truncated);
        if (err == EILSEQ) FUZZ_CHECK(s.k == reference::kind::illegal && !(behavior_ & ILLEGAL_BITS));
        if (err == E2BIG) {
            FUZZ_CHECK(outleft < MAX_UNIT);
            if (!(behavior_ & RESTORE_BITS)) FUZZ_CHECK(outleft == 0 || outleft < unit_size(behavior_, s));
        }
        last_err_ = err;
        return ret;
    }

    // The end-of-input call: writes what is held whole or not at all.
    size_t flush(size_t room) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
        char* op = reinterpret_cast<char*>(out.get());
        size_t outleft = room;
        generic_iconv_state* st = state(cd_);
        const size_t held = st->pending_len;
        const size_t non_id = st->non_id_count;
        errno = JUNK_ERRNO;
        const size_t ret = _icv_iconv(cd_, nullptr, nullptr, &op, &outleft);
        const int err = errno;
        FUZZ_CHECK(st->behavior == behavior_ && st->non_id_count == non_id);  // a reset leaves both
        FUZZ_CHECK(outleft <= room);
        FUZZ_CHECK(op == reinterpret_cast<char*>(out.get()) + (room - outleft));
        if (ret == FAIL) {
            FUZZ_CHECK(err == E2BIG && st->_errno == E2BIG);
            FUZZ_CHECK(outleft == room && st->pending_len == held && room < 2 * held);
        } else {
            FUZZ_CHECK(ret == 0 && st->_errno == 0 && st->pending_len == 0);
            FUZZ_CHECK(room - outleft == 2 * held);
            out_.insert(out_.end(), out.get(), out.get() + (room - outleft));
        }
        return ret;
    }

    // A reset without an output buffer keeps whatever is held.
    void reset_without_output() {
        generic_iconv_state* st = state(cd_);
        const size_t held = st->pending_len;
        FUZZ_CHECK(_icv_iconv(cd_, nullptr, nullptr, nullptr, nullptr) == 0);
        FUZZ_CHECK(st->_errno == 0 && st->pending_len == held && st->behavior == behavior_);
    }

    size_t pos() const { return pos_; }
    int last_err() const { return last_err_; }
    const bytes& out() const { return out_; }
    static const code_pair* reference_table() { return big5p_unicode_tab; }

private:
    const unsigned char* text_;
    uint32_t behavior_;
    std::vector<bool> at_;
    void* cd_;
    size_t pos_ = 0;
    int last_err_ = 0;
    bytes out_;
};

// Room for anything the rest of the input and the held incs can become.
size_t ample_room(size_t left) { return 12 * left + 64; }

outcome whole(const unsigned char* text, size_t n, uint32_t behavior) {
    driver d(text, n, behavior);
    const size_t ret = d.call(n, ample_room(n));
    FUZZ_CHECK(ret == 0 || d.last_err() == EILSEQ || d.last_err() == EINVAL);
    FUZZ_CHECK(d.flush(ample_room(0)) == 0);
    return {ret == 0 ? 0 : d.last_err(), d.pos(), d.out()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    field_reader f(data, size);
    const uint32_t behavior = f.u32();
    const uint8_t options = f.u8();
    const bool switches = options & 1;
    const int request = switches ? f.u8() % 9 : 0;
    const uint32_t request_arg = switches ? f.u32() : 0;
    const size_t switch_at = switches ? f.u8() : 0;
    const size_t first_flush_room = f.u8() % 16;
    std::vector<step> steps(1 + ((options >> 1) & 0xF));
    for (step& s : steps) {
        s.grow = f.u8();
        s.room = f.u8();
    }
    const unsigned char* text = f.rest();
    const size_t n = f.rest_size();

    // The whole input in one call against the model.
    const outcome one = whole(text, n, behavior);
    const reference::result model = reference::convert(behavior, text, n, big5p_unicode_tab);
    FUZZ_CHECK(one.err == (model.failed ? model.err : 0));
    FUZZ_CHECK(one.consumed == model.consumed);
    FUZZ_CHECK(one.out == model.out);

    // The same input in pieces; the host stops at illegal input.
    driver d(text, n, behavior);
    size_t received = 0;
    int stopped = 0;
    const size_t budget = 64 + 2 * n;
    for (size_t k = 0; k < budget && d.pos() < n; ++k) {
        if (switches && k == switch_at) d.control(request, request_arg);
        const step& s = steps[k % steps.size()];
        received = std::min(n, std::max(received, d.pos()) + s.grow);
        if (d.call(received - d.pos(), s.room) == FAIL) {
            if (d.last_err() == EILSEQ || (d.last_err() == EINVAL && received == n)) {
                stopped = d.last_err();
                break;
            }
        }
    }
    if (stopped == 0 && d.pos() < n) {
        // Budget spent: the rest in one call with room for all of it.
        if (d.call(n - d.pos(), ample_room(n - d.pos())) == FAIL) {
            stopped = d.last_err();
            FUZZ_CHECK(stopped == EILSEQ || stopped == EINVAL);
        }
    }
    if (stopped == 0) FUZZ_CHECK(d.pos() == n);
    if (first_flush_room == 15) d.reset_without_output();
    d.flush(first_flush_room);
    FUZZ_CHECK(d.flush(ample_room(0)) == 0);

    // Without a control request the split must not matter.
    if (!switches) {
        FUZZ_CHECK(stopped == one.err);
        FUZZ_CHECK(d.pos() == one.consumed);
        FUZZ_CHECK(d.out() == one.out);
    }
    return 0;
}
