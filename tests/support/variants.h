// The variants of the Big5 family as the tests know them, from the one list.
#pragma once

#include <string_view>

#include "encodings/big5_variants.h"

namespace test_support {

// The variants of the Big5 family: the name a module file gives each, and
// the id its descriptor and tables are named by.
struct variant_names {
    std::string_view name;
    std::string_view id;
};
#define ICV_TEST_VARIANT(id, name, ...) {name, #id},
inline constexpr variant_names VARIANTS[] = {ICV_BIG5_VARIANTS(ICV_TEST_VARIANT)};
#undef ICV_TEST_VARIANT
// The variant every suite runs over in full; the others' modules share its
// codec and get the suites that depend on their tables.
inline constexpr std::string_view REFERENCE_VARIANT = "BIG5+";

inline const variant_names* variant_named(std::string_view name) {
    for (const variant_names& v : VARIANTS) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

}  // namespace test_support
