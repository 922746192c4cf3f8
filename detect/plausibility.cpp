// The plausibility of a character, from the generated runs.
#include <algorithm>
#include <array>
#include <iterator>

#include "detect/detect_core.h"

namespace icv::detect_core {

namespace {

struct Run {
    char32_t first;
    char32_t last;
    Plausibility cls;
};

using enum Plausibility;
constexpr Run kPlausibilityRuns[] = {
#include "detect/plausibility_tab.inc"
};

constexpr bool sorted_apart() {
    for (std::size_t i = 0; i < std::size(kPlausibilityRuns); ++i) {
        if (kPlausibilityRuns[i].first > kPlausibilityRuns[i].last) return false;
        if (i > 0 && kPlausibilityRuns[i - 1].last >= kPlausibilityRuns[i].first) return false;
    }
    return true;
}
static_assert(sorted_apart(), "the runs must be sorted and disjoint for the search below");

// The BMP, where nearly every Big5 value lies, as a direct table made while
// compiling: the detector looks up every code of a text in every variant.
constexpr std::array<Plausibility, 0x10000> bmp_classes() {
    std::array<Plausibility, 0x10000> cls{};
    cls.fill(rare);
    for (const Run& r : kPlausibilityRuns) {
        for (char32_t c = r.first; c <= r.last && c < 0x10000; ++c) cls[c] = r.cls;
    }
    return cls;
}
constexpr std::array<Plausibility, 0x10000> kBmpClasses = bmp_classes();

}  // namespace

Plausibility plausibility(char32_t c) {
    if (c < 0x10000) return kBmpClasses[c];
    const Run* end = std::end(kPlausibilityRuns);
    const Run* r = std::upper_bound(std::begin(kPlausibilityRuns), end, c,
                                    [](char32_t x, const Run& run) { return x < run.first; });
    if (r == std::begin(kPlausibilityRuns)) return rare;
    --r;
    return c <= r->last ? r->cls : rare;
}

}  // namespace icv::detect_core
