// Any module's conversion through its exported entry points, as a streaming
// host drives it: a behaviour word, the input handed over in pieces, output
// room given in pieces, then the end-of-input call. Every call is checked for
// what the loop promises, and the split conversion must give what one call
// on the whole input with ample room gives, as must that call through the
// engine's loop over the pair's descriptors instead of the pair's compiled
// loop. The one-shot conversion of the
// same input with little room must give a start of what it gives with ample
// room. Built once per module.
//
// Input layout (missing fields read as zero):
//   u32 behaviour word (its two lowest bits are the one-shot flags)
//   u8  options: bits 0-3 number of steps - 1
//   u8  output room of the first end-of-input call (modulo 16)
//   u16 output room of the one-shot conversion (the low 12 bits)
//   steps: u8 input bytes added, u8 output room; cycled
//   the rest: the input
#include <algorithm>

#include "fuzz/fuzz_support.h"

namespace {

using namespace fuzz_support;

struct outcome {
    int err = 0;  // 0, or the error the conversion stopped with
    size_t consumed = 0;
    bytes out;
    size_t count = 0;
    bool count_known = true;  // no call ran out of room, which counts the character that did not fit
};

class driver {
public:
    // On the pair's compiled loop, or with that taken away on the engine's
    // loop through the descriptors.
    explicit driver(uint32_t behavior, bool compiled = true)
        : behavior_(behavior), cd_(_icv_open_attr(static_cast<int>(behavior), nullptr)) {
        FUZZ_CHECK(cd_ != ICV_OPEN_FAILED);
        FUZZ_CHECK(state(cd_).behavior == behavior);
        FUZZ_CHECK(state(cd_).compiled_loop != nullptr);
        if (!compiled) state(cd_).compiled_loop = nullptr;
    }
    ~driver() { _icv_close(cd_); }
    driver(const driver&) = delete;
    driver& operator=(const driver&) = delete;

    // One checked call on the input from the committed position.
    call_result call(const unsigned char* text, size_t window, size_t room) {
        const call_result c = checked_call(cd_, text + r_.consumed, window, room, r_.out);
        const size_t outleft = room - c.written;
        r_.consumed += c.used;
        if (c.ret != FAIL) {
            r_.count += c.ret;
            return c;
        }
        if (c.err == EILSEQ) FUZZ_CHECK(!(behavior_ & ILLEGAL_BITS));
        if (c.err == E2BIG) {
            FUZZ_CHECK(outleft < MAX_UNIT);
            r_.count_known = false;
        } else {
            r_.count += state(cd_).non_id_count;
        }
        r_.err = c.err;
        return c;
    }

    size_t flush(size_t room) {
        const size_t ret = checked_flush(cd_, room, r_.out);
        if (ret == FAIL) FUZZ_CHECK(room < MAX_UNIT);
        return ret;
    }

    outcome& result() { return r_; }

private:
    uint32_t behavior_;
    void* cd_;
    outcome r_;
};

outcome whole(const unsigned char* text, size_t n, uint32_t behavior, bool compiled = true) {
    driver d(behavior, compiled);
    const call_result c = d.call(text, n, ample(n));
    FUZZ_CHECK(c.ret != FAIL || c.err == EILSEQ || c.err == EINVAL);
    if (c.ret != FAIL) d.result().err = 0;
    FUZZ_CHECK(d.flush(ample(0)) == 0);
    return d.result();
}

// The one-shot conversion in buffers of exactly the sizes given.
outcome one_shot(const unsigned char* text, size_t n, size_t room, int flags) {
    std::unique_ptr<unsigned char[]> in(new unsigned char[n]);
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    if (n != 0) std::memcpy(in.get(), text, n);
    size_t inlen = n;
    size_t outlen = room;
    errno = JUNK_ERRNO;
    const size_t ret =
        _icv_iconvstr(reinterpret_cast<char*>(in.get()), &inlen, reinterpret_cast<char*>(out.get()), &outlen, flags);
    const int err = errno;
    FUZZ_CHECK(n == 0 || std::memcmp(in.get(), text, n) == 0);
    FUZZ_CHECK(inlen <= n && outlen <= room);
    if (ret == FAIL) FUZZ_CHECK(err == E2BIG || err == EILSEQ || err == EINVAL);
    outcome r;
    r.err = ret == FAIL ? err : 0;
    r.consumed = n - inlen;
    r.out.assign(out.get(), out.get() + (room - outlen));
    r.count = ret == FAIL ? 0 : ret;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    field_reader f(data, size);
    const uint32_t behavior = f.u32();
    const uint8_t options = f.u8();
    const size_t first_flush_room = f.u8() % 16;
    const size_t one_shot_room = f.u16() & 0xFFF;
    std::vector<piece> steps(1 + (options & 0xF));
    for (piece& s : steps) {
        s.grow = f.u8();
        s.room = f.u8();
    }
    const unsigned char* text = f.rest();
    const size_t n = f.rest_size();

    const outcome one = whole(text, n, behavior);
    const outcome reference = whole(text, n, behavior, /*compiled=*/false);
    FUZZ_CHECK(one.err == reference.err && one.consumed == reference.consumed && one.out == reference.out);
    FUZZ_CHECK(one.count == reference.count);

    // The same input in pieces; the host stops at illegal input.
    driver d(behavior);
    size_t received = 0;
    bool stopped = false;
    const size_t budget = 64 + 2 * n;
    for (size_t k = 0; k < budget && d.result().consumed < n; ++k) {
        const piece& s = steps[k % steps.size()];
        received = std::min(n, std::max(received, d.result().consumed) + s.grow);
        const call_result c = d.call(text, received - d.result().consumed, s.room);
        if (c.ret == FAIL && (c.err == EILSEQ || (c.err == EINVAL && received == n))) {
            stopped = true;
            break;
        }
    }
    if (!stopped && d.result().consumed < n) {
        // Budget spent: the rest in one call with room for all of it.
        const call_result c = d.call(text, n - d.result().consumed, ample(n));
        stopped = c.ret == FAIL;
        if (stopped) FUZZ_CHECK(c.err == EILSEQ || c.err == EINVAL);
    }
    if (!stopped) {
        FUZZ_CHECK(d.result().consumed == n);
        d.result().err = 0;
    }
    d.flush(first_flush_room);
    FUZZ_CHECK(d.flush(ample(0)) == 0);

    // The split must not matter.
    const outcome& split = d.result();
    FUZZ_CHECK(split.err == one.err);
    FUZZ_CHECK(split.consumed == one.consumed);
    FUZZ_CHECK(split.out == one.out);
    if (split.count_known) FUZZ_CHECK(split.count == one.count);

    // Little room cuts the one-shot conversion short at a character.
    const int flags = static_cast<int>(behavior);
    const outcome full = one_shot(text, n, ample(n), flags);
    FUZZ_CHECK(full.err != E2BIG);
    const outcome cut = one_shot(text, n, one_shot_room, flags);
    FUZZ_CHECK(cut.consumed <= full.consumed);
    FUZZ_CHECK(cut.out.size() <= full.out.size() && std::equal(cut.out.begin(), cut.out.end(), full.out.begin()));
    if (cut.err == 0) {
        FUZZ_CHECK(cut.consumed == full.consumed && cut.out == full.out && cut.count == full.count);
    } else if (cut.err == E2BIG) {
        FUZZ_CHECK(one_shot_room - cut.out.size() < MAX_UNIT);
    } else {
        FUZZ_CHECK(cut.err == full.err && cut.consumed == full.consumed && cut.out == full.out);
    }
    return 0;
}
