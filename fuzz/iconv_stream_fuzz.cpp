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

using namespace fuzz_support;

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

class driver {
public:
    driver(const unsigned char* text, size_t n, uint32_t behavior)
        : text_(text), behavior_(behavior), at_(reference::boundaries(text, n)) {
        cd_ = behavior == 0 ? _icv_open(nullptr) : _icv_open_attr(static_cast<int>(behavior), nullptr);
        FUZZ_CHECK(cd_ != reinterpret_cast<void*>(-1));
        FUZZ_CHECK(state(cd_).behavior == behavior);
    }
    ~driver() { _icv_close(cd_); }
    driver(const driver&) = delete;
    driver& operator=(const driver&) = delete;

    // Any request code, known or not, between two calls.
    void control(int request, uint32_t arg) {
        int v = static_cast<int>(arg);
        errno = JUNK_ERRNO;
        const int r = _icv_iconvctl(cd_, request, &v);
        const generic_iconv_state* st = &state(cd_);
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

    // One checked call with `window` bytes from the committed position and
    // `room` bytes of output, against what the byte format allows.
    size_t call(size_t window, size_t room) {
        const size_t held = state(cd_).pending_len;
        const call_result c = checked_call(cd_, text_ + pos_, window, room, out_);
        pos_ += c.used;
        FUZZ_CHECK(at_[pos_]);
        if (c.ret != FAIL) {
            FUZZ_CHECK(c.ret == 0);  // nothing is non-identical with this pair
            return c.ret;
        }
        last_err_ = c.err;
        const size_t inleft = window - c.used;
        if (inleft == 0) return c.ret;  // held characters that did not fit, checked as such
        const reference::sequence s = reference::next(text_ + pos_, inleft, reference_table());
        if (c.err == EINVAL) FUZZ_CHECK(s.k == reference::kind::truncated);
        if (c.err == EILSEQ) FUZZ_CHECK(s.k == reference::kind::illegal && !(behavior_ & ILLEGAL_BITS));
        if (c.err == E2BIG) {
            const size_t outleft = room - c.written;
            FUZZ_CHECK(outleft < MAX_UNIT);
            // Characters held while the restore bits were set come first,
            // whole or not at all, even once the bits are cleared.
            const bool held_did_not_fit = held != 0 && outleft == room && room < 2 * held;
            if (!(behavior_ & RESTORE_BITS) && !held_did_not_fit) {
                FUZZ_CHECK(outleft == 0 || outleft < unit_size(behavior_, s));
            }
        }
        return c.ret;
    }

    // The end-of-input call: each held character is two bytes here.
    size_t flush(size_t room) {
        const size_t held = state(cd_).pending_len;
        const size_t before = out_.size();
        const size_t ret = checked_flush(cd_, room, out_);
        if (ret == FAIL) {
            FUZZ_CHECK(room < 2 * held);
        } else {
            FUZZ_CHECK(out_.size() - before == 2 * held);
        }
        return ret;
    }

    // A reset without an output buffer keeps whatever is held.
    void reset_without_output() {
        generic_iconv_state* st = &state(cd_);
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

outcome whole(const unsigned char* text, size_t n, uint32_t behavior) {
    driver d(text, n, behavior);
    const size_t ret = d.call(n, ample(n));
    FUZZ_CHECK(ret == 0 || d.last_err() == EILSEQ || d.last_err() == EINVAL);
    FUZZ_CHECK(d.flush(ample(0)) == 0);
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
    std::vector<piece> steps(1 + ((options >> 1) & 0xF));
    for (piece& s : steps) {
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
        const piece& s = steps[k % steps.size()];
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
        if (d.call(n - d.pos(), ample(n - d.pos())) == FAIL) {
            stopped = d.last_err();
            FUZZ_CHECK(stopped == EILSEQ || stopped == EINVAL);
        }
    }
    if (stopped == 0) FUZZ_CHECK(d.pos() == n);
    if (first_flush_room == 15) d.reset_without_output();
    d.flush(first_flush_room);
    FUZZ_CHECK(d.flush(ample(0)) == 0);

    // Without a control request the split must not matter.
    if (!switches) {
        FUZZ_CHECK(stopped == one.err);
        FUZZ_CHECK(d.pos() == one.consumed);
        FUZZ_CHECK(d.out() == one.out);
    }
    return 0;
}
