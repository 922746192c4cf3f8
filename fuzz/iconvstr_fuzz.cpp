// The one-shot string conversion with arbitrary flags, input and output
// length, in buffers of exactly those sizes, against the reference model of
// a one-shot conversion (only the two lowest flag bits may act).
//
// Input layout (missing fields read as zero):
//   u32 flags
//   u16 output length (the low 14 bits); bit 15 passes a null input array
//   the rest: the Big5+ input
#include <cerrno>
#include <cstring>
#include <memory>

#include "encodings/BIG5+.h"
#include "fuzz/fuzz_support.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/reliability/reference_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    field_reader f(data, size);
    const int flags = static_cast<int>(f.u32());
    const uint16_t length_field = f.u16();
    const size_t room = length_field & 0x3FFF;
    const bool null_input = length_field & 0x8000;
    const size_t n = f.rest_size();

    std::unique_ptr<unsigned char[]> in(new unsigned char[n]);
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    if (n != 0) std::memcpy(in.get(), f.rest(), n);
    size_t inlen = n;
    size_t outlen = room;
    errno = test_support::JUNK_ERRNO;
    const size_t ret = _icv_iconvstr(null_input ? nullptr : reinterpret_cast<char*>(in.get()), &inlen,
                                     reinterpret_cast<char*>(out.get()), &outlen, flags);
    const int err = errno;

    FUZZ_CHECK(n == 0 || std::memcmp(in.get(), f.rest(), n) == 0);
    FUZZ_CHECK(inlen <= n);
    FUZZ_CHECK(outlen <= room);
    // A null input array makes the conversion call a reset: nothing happens.
    const reference::result model =
        null_input ? reference::result{}
                   : reference::convert(static_cast<uint32_t>(flags) & 0x3, f.rest(), n, big5p_unicode_tab,
                                        /*string_mode=*/true, room);
    if (model.failed) {
        FUZZ_CHECK(ret == test_support::FAIL);
        FUZZ_CHECK(err == model.err);
    } else {
        FUZZ_CHECK(ret == 0);
    }
    FUZZ_CHECK(n - inlen == model.consumed);
    FUZZ_CHECK(room - outlen == model.out.size());
    FUZZ_CHECK(model.out.empty() || std::memcmp(out.get(), model.out.data(), model.out.size()) == 0);
    return 0;
}
