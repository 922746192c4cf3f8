// A host may open and close conversions for as long as it runs: what a
// handle owns must all go back at close.
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "encodings/BIG5+.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/iconv_common_impl.h"
#include "tests/reliability/support.h"

namespace reliability {
namespace {

// A conversion that writes hex groups, then a one-shot conversion that
// replaces the character the input ends in, cut off.
void open_convert_close(const module& m, const bytes& in, size_t cut) {
    void* cd = m.api.open_attr(HEX_ILLEGAL, nullptr);
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    bytes copy(in.begin(), in.end() - static_cast<long>(cut));
    bytes out(128);
    char* ip = reinterpret_cast<char*>(copy.data());
    char* op = reinterpret_cast<char*>(out.data());
    size_t inleft = copy.size();
    size_t outleft = out.size();
    ASSERT_EQ(m.api.iconv(cd, &ip, &inleft, &op, &outleft), 0u);
    m.api.close(cd);

    copy = in;
    inleft = copy.size();
    outleft = out.size();
    ASSERT_EQ(m.api.iconvstr(reinterpret_cast<char*>(copy.data()), &inleft, reinterpret_cast<char*>(out.data()),
                             &outleft, 0x3),
              0u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Resident set in kB; the sanitizers keep freed memory aside, so it is only
// looked at in a plain build.
long rss_kb() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}
#endif

class open_close : public ::testing::TestWithParam<size_t> {};

TEST_P(open_close, memory_stays_flat_over_10k_cycles) {
    const module& m = modules_under_test()[GetParam()];
    const specimens& kind = specimens_of(m.from);
    const bytes in = cat({ascii(m.from, "A"), kind.character, kind.illegal[0], kind.cut});
    const size_t cut = kind.cut.size();
    for (int i = 0; i < 1000; ++i) open_convert_close(m, in, cut);
    const size_t heap = live_heap_bytes();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const long rss = rss_kb();
#endif
    for (int i = 0; i < 10000; ++i) {
        open_convert_close(m, in, cut);
        if (HasFatalFailure()) return;
    }
    // A leak of even the smallest record (a 32-byte heap chunk) would be
    // 10k times its size, 80 times the bound; one of a page, 40 times the
    // bound on the resident set.
    EXPECT_LE(live_heap_bytes(), heap + 4096);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(rss_kb(), rss + 1024);
#endif
}

INSTANTIATE_TEST_SUITE_P(every_module, open_close, each_module(), param_name);

#ifdef TRANSLIT_LIBRARY
// Opened through the engine with the project's transliteration library, so
// that every open really loads it.
TEST(open_close, transliteration_library_is_released_at_close) {
    auto cycle = [] {
        auto* st = static_cast<generic_iconv_state*>(std::calloc(1, sizeof(generic_iconv_state)));
        ASSERT_NE(st, nullptr);
        st->from_enc = &big5p_desc;
        st->to_enc = &ucs2le_desc;
        ASSERT_EQ(generic_iconv_open_with_translit(st, TRANSLIT_LIBRARY), 1);
        ASSERT_NE(st->translit_lib, nullptr);
        ASSERT_NE(st->translit_fn, nullptr);
        _icv_close(st);
    };
    for (int i = 0; i < 100; ++i) cycle();
    const size_t heap = live_heap_bytes();
    for (int i = 0; i < 2000; ++i) {
        cycle();
        if (HasFatalFailure()) return;
    }
    EXPECT_LE(live_heap_bytes(), heap + 4096);
    EXPECT_EQ(dlopen(TRANSLIT_LIBRARY, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "still loaded after every close";
}
#endif

}  // namespace
}  // namespace reliability
