// The names encodings go by: one canonical name each, the one module file
// names use (FROM%TO.so), and its aliases. Hosts match names through here,
// so that every tool takes the same names.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "icv/api.h"

namespace icv {

struct EncodingNames {
  std::string_view canonical;
  std::span<const std::string_view> aliases;
};

// Every encoding the project's modules convert, with its aliases.
ICV_API std::span<const EncodingNames> known_encodings();

// The canonical name of an encoding, matched without regard to ASCII case:
// "big5plus" gives "BIG5+". A name the table does not know comes back in
// upper case, the case of module file names.
ICV_API std::string canonical_encoding_name(std::string_view name);

// The aliases of a canonical name; none for a name the table does not know.
ICV_API std::span<const std::string_view> encoding_aliases(std::string_view canonical);

}  // namespace icv
