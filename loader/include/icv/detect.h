// Which Big5 a file is: every variant of the family weighed on the same
// bytes, with the evidence for the choice.
//
// The rule, in one line: a variant that meets an illegal or unassigned code
// loses to one that reads every code; variants that give identical text tie;
// where they give different text, the plausibility of the characters where
// they differ decides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "icv/api.h"

namespace icv {

enum class TextKind {
    big5,     // candidates[0] is the variant that reads it best
    utf8,     // valid UTF-8 with characters beyond ASCII
    ascii,    // ASCII alone: every variant reads it alike
    no_text,  // NUL bytes, or no variant reads most of it
};

// How one variant reads the bytes. Codes are two-byte sequences of the
// input, counted where they occur.
struct Candidate {
    std::string_view name;                     // as the module names and icvconv -l give it
    std::uint64_t errors = 0;                  // illegal sequences and unassigned codes met
    std::optional<std::uint64_t> first_error;  // its byte offset
    std::int64_t plausibility = 0;             // of its characters where the variants differ
};

struct Detection {
    TextKind kind = TextKind::no_text;
    // Best first; for big5 and for no_text whose bytes a variant reads in part.
    std::vector<Candidate> candidates;
    std::size_t tied = 0;                     // candidates[0, tied) give the identical text
    std::uint64_t codes = 0;                  // two-byte codes in the input
    std::uint64_t only_best = 0;              // codes that only candidates[0] (and its ties) read
    std::uint64_t runner_up_differs = 0;      // codes candidates[tied] reads as other characters
    std::optional<std::uint64_t> nul_offset;  // of the first NUL byte

    // Whether candidates[0] reads every byte.
    bool read_whole() const { return kind == TextKind::big5 && candidates[0].errors == 0; }
};

enum class DetectInput {
    whole,   // the bytes are the whole input
    prefix,  // more follows: a character cut at the end is no error
};

// Weighs the bytes, in one pass, against every variant the library has the
// table of.
ICV_API Detection detect(std::string_view bytes, DetectInput input = DetectInput::whole);

// What the bytes are: the chosen variant's name, "UTF-8", "ASCII", "no
// text", or that no variant reads them whole and which comes closest.
ICV_API std::string verdict(const Detection& d);

// The evidence for the verdict in one line, such as "identical text:
// BIG5-2003; 12 codes only BIG5-HKSCS reads; BIG5-UAO reads 40 codes as
// other characters (plausibility 96 against -320); rejected: CP950 at byte
// offset 120 (3 errors)".
ICV_API std::string evidence_line(const Detection& d);

// The names of the variants detect() weighs, in the family's order.
ICV_API std::vector<std::string_view> detectable_variants();

}  // namespace icv
