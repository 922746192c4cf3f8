// Allocation failure in every entry point that allocates: the open
// functions and the one-shot conversion must fail with ENOMEM and their
// failure value, and keep nothing. malloc and calloc are replaced in this
// executable, so the module resolves to them whether it is linked in or
// loaded with dlopen; they fail only while a test has armed them.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/heap.h"
#include "tests/support/module.h"

namespace {

enum class which { any, calloc_only, malloc_only };

struct fault_plan {
    bool armed = false;
    which kind = which::any;
    int fail_at = 0;  // the n-th counted allocation fails, 1-based
    int seen = 0;
    bool injected = false;
};
fault_plan plan;

// The replacements run before any sanitizer has set itself up: its start-up
// allocates (ld.so's malloc then comes here), and an instrumented access
// then reads shadow memory that is not mapped yet. Nothing they reach may
// be instrumented, in any build type.
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

UNINSTRUMENTED bool should_fail(bool is_calloc) {
    if (!plan.armed) return false;
    if (plan.kind == which::calloc_only && !is_calloc) return false;
    if (plan.kind == which::malloc_only && is_calloc) return false;
    if (++plan.seen != plan.fail_at) return false;
    plan.injected = true;
    return true;
}

// The allocator underneath: the sanitizer's when there is one, else the C
// library's. Named directly, since looking them up could itself allocate.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" void* __interceptor_malloc(size_t);
extern "C" void* __interceptor_calloc(size_t, size_t);
#define REAL_MALLOC __interceptor_malloc
#define REAL_CALLOC __interceptor_calloc
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
#define REAL_MALLOC __libc_malloc
#define REAL_CALLOC __libc_calloc
#endif

}  // namespace

extern "C" UNINSTRUMENTED void* malloc(size_t n) {
    if (should_fail(false)) {
        errno = ENOMEM;
        return nullptr;
    }
    return REAL_MALLOC(n);
}

extern "C" UNINSTRUMENTED void* calloc(size_t count, size_t size) {
    if (should_fail(true)) {
        errno = ENOMEM;
        return nullptr;
    }
    return REAL_CALLOC(count, size);
}

namespace {

using test_support::entry_points;
using test_support::FAIL;

// The first pair's code linked in (tests/behaviour/linked.cpp), and its
// module loaded from the module folder.
const entry_points& linked() { return test_support::modules_under_test().front().api; }
const entry_points& loaded() {
    static const test_support::module m = test_support::load_module(ICV_MODULE_DIR, "BIG5+%UCS-2LE");
    return m.api;
}

// Runs f with the n-th allocation of the given kind failing; tells whether
// that allocation was reached.
template <class F>
bool with_failure(which kind, int n, F f) {
    plan = fault_plan{true, kind, n, 0, false};
    f();
    const bool injected = plan.injected;
    plan.armed = false;
    return injected;
}

class allocation_failure : public ::testing::TestWithParam<bool> {
protected:
    const entry_points& m() const { return GetParam() ? loaded() : linked(); }
    void SetUp() override { m(); }  // load before any allocation fails
};

// A state that does not fit, and a byte-order record that does not: the
// first calloc and the first malloc of an open.
const which BOTH_RECORDS[] = {which::calloc_only, which::malloc_only};

TEST_P(allocation_failure, each_open_fails_with_ENOMEM_and_keeps_nothing) {
    const std::vector<std::pair<std::string, std::function<void*()>>> opens = {
        {"_icv_open", [&] { return m().open(nullptr); }},
        {"_icv_open_attr", [&] { return m().open_attr(HEX_ILLEGAL, nullptr); }},
    };
    for (const auto& entry : opens) {
        const std::string& name = entry.first;
        const std::function<void*()>& open = entry.second;
        for (which kind : BOTH_RECORDS) {
            auto once = [&] {
                void* cd = nullptr;
                int err = 0;
                EXPECT_TRUE(with_failure(kind, 1, [&] {
                    cd = open();
                    err = errno;
                })) << name;
                EXPECT_EQ(cd, ICV_OPEN_FAILED) << name;
                EXPECT_EQ(err, ENOMEM) << name;
                if (cd != ICV_OPEN_FAILED && cd != nullptr) m().close(cd);
            };
            once();
            const size_t heap = live_heap_bytes();
            for (int i = 0; i < 1000; ++i) once();
            EXPECT_LE(live_heap_bytes(), heap + 4096) << name << " leaks when an allocation fails";
        }
    }
}

TEST_P(allocation_failure, string_conversion_fails_with_ENOMEM_and_keeps_nothing) {
    for (which kind : BOTH_RECORDS) {
        auto once = [&] {
            char in[] = "A\xA4\x40";
            char out[16];
            std::memset(out, 0xEE, sizeof out);
            size_t inlen = 3;
            size_t outlen = sizeof out;
            size_t ret = 0;
            int err = 0;
            EXPECT_TRUE(with_failure(kind, 1, [&] {
                ret = m().iconvstr(in, &inlen, out, &outlen, 0);
                err = errno;
            }));
            EXPECT_EQ(ret, FAIL);
            EXPECT_EQ(err, ENOMEM);
            EXPECT_EQ(inlen, 3u);
            EXPECT_EQ(outlen, sizeof out);
            EXPECT_TRUE(
                std::all_of(out, out + sizeof out, [](char c) { return static_cast<unsigned char>(c) == 0xEE; }));
        };
        once();
        const size_t heap = live_heap_bytes();
        for (int i = 0; i < 1000; ++i) once();
        EXPECT_LE(live_heap_bytes(), heap + 4096) << "the one-shot conversion leaks when an allocation fails";
    }
}

// Every allocation an open makes, failed in turn: the open either fails
// cleanly or gives a handle that works (the transliteration library is
// optional, so a failure inside the loader may leave the open standing).
TEST_P(allocation_failure, any_single_failed_allocation_leaves_a_clean_result) {
    int reached = 0;
    for (int n = 1;; ++n) {
        void* cd = nullptr;
        int err = 0;
        if (!with_failure(which::any, n, [&] {
                cd = m().open_attr(0, nullptr);
                err = errno;
            })) {
            ASSERT_NE(cd, ICV_OPEN_FAILED);
            m().close(cd);
            break;
        }
        reached = n;
        if (cd == ICV_OPEN_FAILED) {
            EXPECT_EQ(err, ENOMEM) << "allocation " << n;
            continue;
        }
        char in[] = "A\xA4\x40";
        char out[8];
        char* ip = in;
        char* op = out;
        size_t inleft = 3;
        size_t outleft = sizeof out;
        EXPECT_EQ(m().iconv(cd, &ip, &inleft, &op, &outleft), 0u) << "allocation " << n;
        EXPECT_EQ(std::string(out, op), std::string("A\0\0N", 4)) << "allocation " << n;
        m().close(cd);
    }
    EXPECT_GE(reached, 2) << "the state and the byte-order record are both allocated";
}

INSTANTIATE_TEST_SUITE_P(entry_points, allocation_failure, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "loaded" : "linked"); });

}  // namespace
