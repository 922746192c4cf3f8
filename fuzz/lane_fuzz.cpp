// The fuzz target of one lane, FUZZ_LANE (see lane_fuzz.h). On a CPU that
// cannot run the lane it exits with 77, which scripts/fuzz.sh reports.
#include <cstdio>
#include <cstdlib>

#include "fuzz/lane_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!big5p_lane_supported(FUZZ_LANE)) {
        std::fprintf(stderr, "lane %s: this CPU cannot run it; fuzz another lane\n", big5p_lane_name(FUZZ_LANE));
        std::exit(77);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lane_fuzz::one(FUZZ_LANE, data, size);
}
