// Many handles converting real text on many threads at once must each get
// exactly the expected bytes; under ThreadSanitizer this also shows that
// conversions share no mutable data.
#include <latch>
#include <random>
#include <thread>

#include "tests/reliability/support.h"

namespace reliability {
namespace {

// Converts in random pieces with raw calls (gtest's checks stay on the main
// thread); false on any failed call or wrong byte.
bool convert_in_pieces(const module& m, uint32_t word, const sample& s, std::mt19937& rng) {
    const entry_points& api = m.api;
    const bytes& text = s.in(m.from);
    void* cd = api.open_attr(static_cast<int>(word), nullptr);
    if (cd == ICV_OPEN_FAILED) return false;
    bytes out;
    size_t pos = 0;
    bool ok = true;
    while (ok && pos < text.size()) {
        const size_t window = std::min(text.size() - pos, size_t{1} + rng() % 4096);
        bytes in(text.begin() + static_cast<long>(pos), text.begin() + static_cast<long>(pos + window));
        bytes buf(1 + rng() % 8192);
        char* ip = reinterpret_cast<char*>(in.data());
        char* op = reinterpret_cast<char*>(buf.data());
        size_t inleft = window;
        size_t outleft = buf.size();
        const size_t ret = api.iconv(cd, &ip, &inleft, &op, &outleft);
        ok = ret == 0 || errno == E2BIG || errno == EINVAL;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(buf.size() - outleft));
        pos += window - inleft;
    }
    ok = ok && api.iconv(cd, nullptr, nullptr, nullptr, nullptr) == 0;
    api.close(cd);
    return ok && out == s.in(m.to);
}

bool convert_as_one_string(const module& m, const sample& s) {
    bytes in = s.in(m.from);
    const bytes& want = s.in(m.to);
    bytes out(want.size());
    size_t inlen = in.size();
    size_t outlen = out.size();
    const size_t ret = m.api.iconvstr(reinterpret_cast<char*>(in.data()), &inlen, reinterpret_cast<char*>(out.data()),
                                      &outlen, STR_REPLACE_ILLEGAL);
    return ret == 0 && inlen == 0 && outlen == 0 && out == want;
}

class threads : public ::testing::TestWithParam<size_t> {};

TEST_P(threads, many_handles_at_once_give_identical_results) {
    const module& m = modules_under_test()[GetParam()];
    const std::vector<sample>& all = samples();  // read before the threads start
    // The samples hold no illegal bytes, no hex groups and no character
    // that Big5+ lacks, so these words must all give the expected text.
    constexpr uint32_t words[] = {0, DROP_ILLEGAL, STR_REPLACE_ILLEGAL, HEX_ILLEGAL | UNHEX_ILLEGAL | UNHEX_NON_ID};
    constexpr unsigned THREADS = 8;
    constexpr int ROUNDS = 3;
    std::latch start(THREADS);
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < THREADS; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 rng(t);
            start.arrive_and_wait();
            for (int round = 0; round < ROUNDS; ++round) {
                for (const sample& s : all) {
                    if (!convert_in_pieces(m, words[(t + static_cast<unsigned>(round)) % std::size(words)], s, rng)) {
                        ++wrong[t];
                    }
                    if (!convert_as_one_string(m, s)) ++wrong[t];
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    for (unsigned t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(every_module, threads, each_module(), param_name);

}  // namespace
}  // namespace reliability
