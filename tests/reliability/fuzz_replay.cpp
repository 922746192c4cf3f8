// Runs a fuzz target over its committed inputs with whatever compiler and
// sanitizer the suite is built with; the target traps on any broken
// invariant, which fails the test.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The folders come from the test's environment: one replay serves every
// target.
const char* folder(const char* variable) {
    const char* dir = std::getenv(variable);
    return dir != nullptr ? dir : "";
}

TEST(fuzz_replay, every_committed_input_keeps_the_invariants) {
    size_t files = 0;
    for (const char* dir : {folder("FUZZ_CORPUS_DIR"), folder("FUZZ_REGRESSIONS_DIR")}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const test_support::bytes data = test_support::read_file(e.path());
            SCOPED_TRACE(e.path().string());
            EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
            ++files;
        }
    }
    EXPECT_GT(files, 0u) << "no seed inputs in '" << folder("FUZZ_CORPUS_DIR") << "' (FUZZ_CORPUS_DIR)";
}
