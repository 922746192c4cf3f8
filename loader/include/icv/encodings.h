// The names encodings go by: one canonical name each, the one module file
// names use (FROM%TO.so), and its aliases. Hosts match names through here,
// so that every tool takes the same names.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "icv/api.h"

namespace icv {

// Where a text can be cut so that each part, converted on its own,
// converts as it does within the whole: at such a point every character and
// every hex group has ended, and no module holds anything.
enum class CutPoint {
    none,                // not known: convert the text in one piece
    after_newline_byte,  // just after a byte 0A, which no multibyte character holds
    after_newline_unit,  // at an even offset just after the two bytes 0A 00
};

struct EncodingNames {
    std::string_view canonical;
    std::span<const std::string_view> aliases;
    CutPoint cut;  // as an input encoding
};

// Every encoding the project's modules convert, with its aliases.
ICV_API std::span<const EncodingNames> known_encodings();

// Whether two names are the same but for ASCII case, as encoding names and
// their suffixes are matched.
ICV_API bool same_ignoring_case(std::string_view a, std::string_view b);

// The canonical name of an encoding, matched without regard to ASCII case:
// "big5plus" gives "BIG5+". A name the table does not know comes back in
// upper case, the case of module file names.
ICV_API std::string canonical_encoding_name(std::string_view name);

// The aliases of a canonical name; none for a name the table does not know.
ICV_API std::span<const std::string_view> encoding_aliases(std::string_view canonical);

// Where a text in the encoding of this canonical name can be cut.
ICV_API CutPoint cut_point(std::string_view canonical);

}  // namespace icv
