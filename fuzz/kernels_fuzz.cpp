// The fuzz target of one instruction set's kernels, FUZZ_ISA by its name:
// its decode and UTF-8 kernels (see kernels_fuzz.h), or with FUZZ_ENCODE
// its encode kernels (see encode_kernels_fuzz.h). Where this build or CPU
// cannot run them it exits with 77, which scripts/fuzz.sh reports.
#include <cstdio>
#include <cstdlib>

#if defined(FUZZ_ENCODE)
#include "fuzz/encode_kernels_fuzz.h"
#define FUZZ_ONE encode_kernels_fuzz::one
#else
#include "fuzz/kernels_fuzz.h"
#define FUZZ_ONE kernels_fuzz::one
#endif

namespace {
isa under_test = isa::scalar;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::optional<isa> set = isa_named(FUZZ_ISA);
    if (!set || !isa_supported(*set)) {
        std::fprintf(stderr, "instruction set %s: this %s cannot run it; fuzz another one\n", FUZZ_ISA,
                     set ? "CPU" : "build");
        std::exit(77);
    }
    under_test = *set;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FUZZ_ONE(under_test, data, size); }
