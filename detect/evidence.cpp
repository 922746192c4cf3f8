// The words of a detection: what it says a file is, and why.
#include <string>

#include "icv/detect.h"

namespace icv {

namespace {

// Puts a Detection into words, as a short verdict and as a longer line of reasons. Both switch on
// the kind first and go on to the candidates for Big5, or for text where even the closest variant
// fails. The candidates are read by position: entry 0 is the best, those before index tied share
// its text, and entry tied is the runner-up.
std::string count_of(std::uint64_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

std::string rejection(const Candidate& c) {
    return std::string(c.name) + " at byte offset " + std::to_string(c.first_error.value_or(0)) + " (" +
           count_of(c.errors, "error") + ")";
}

}  // namespace

std::string verdict(const Detection& d) {
    switch (d.kind) {
        case TextKind::utf8: return "UTF-8";
        case TextKind::ascii: return "ASCII";
        case TextKind::no_text: return "no text";
        case TextKind::big5: break;
    }
    // Entry 0 is read unchecked, so a big5 detection must carry at least one candidate.
    if (d.read_whole()) return std::string(d.candidates[0].name);
    return "no variant reads it whole (closest: " + std::string(d.candidates[0].name) + ", " +
           count_of(d.candidates[0].errors, "error") + ")";
}

std::string evidence_line(const Detection& d) {
    switch (d.kind) {
        case TextKind::utf8: return "valid UTF-8 with characters beyond ASCII, not Big5";
        case TextKind::ascii: return "ASCII alone, which every variant reads alike";
        case TextKind::no_text:
            // The NUL is reported before the candidates are looked at, and the empty test must
            // precede the use of entry 0.
            if (d.nul_offset) return "a NUL byte at byte offset " + std::to_string(*d.nul_offset);
            if (d.candidates.empty()) return "no variant of Big5 is built into this library";
            return "even the closest variant, " + std::string(d.candidates[0].name) + ", meets " +
                   count_of(d.candidates[0].errors, "error") + " in " + count_of(d.codes, "two-byte code");
        case TextKind::big5: break;
    }
    const Candidate& best = d.candidates[0];
    std::string line;
    auto add = [&line](const std::string& part) { line += (line.empty() ? "" : "; ") + part; };
    // The count includes the best itself: with tied at 3, entries 1 and 2 are named.
    if (d.tied > 1) {
        std::string names;
        for (std::size_t i = 1; i < d.tied; ++i) names += (i > 1 ? ", " : "") + std::string(d.candidates[i].name);
        add("identical text: " + names);
    }
    if (!d.read_whole()) add(rejection(best));
    if (d.candidates.size() == 1) add("the one variant weighed");
    // When all candidates tie there is no runner-up, and entry tied would lie past the end.
    if (d.tied < d.candidates.size()) {
        add(count_of(d.only_best, "code") + " only " + std::string(best.name) + " reads");
        const Candidate& next = d.candidates[d.tied];
        std::string part =
            std::string(next.name) + " reads " + count_of(d.runner_up_differs, "code") + " as other characters";
        // Plausibility is quoted only at equal error counts, where errors cannot tell the two
        // apart.
        if (next.errors == best.errors) {
            part += " (plausibility " + std::to_string(best.plausibility) + " against " +
                    std::to_string(next.plausibility) + ")";
        }
        add(part);
    }
    std::string rejected;
    // Starts past the tied entries; the best's own errors were added above.
    for (std::size_t i = d.tied; i < d.candidates.size(); ++i) {
        const Candidate& c = d.candidates[i];
        if (c.errors == 0) continue;
        rejected += (rejected.empty() ? "" : ", ") + rejection(c);
    }
    if (!rejected.empty()) add("rejected: " + rejected);
    return line;
}

}  // namespace icv
