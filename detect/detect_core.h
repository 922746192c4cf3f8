// The detector's parts, for the library and for the tests that weigh
// made-up variants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "encodings/encoding_common.h"
#include "icv/detect.h"

namespace icv::detect_core {

// One variant's way from Big5: code_pair{code, value} sorted by code; a code
// it leaves out, or maps to U+FFFD, is unassigned.
struct VariantTable {
    std::string_view name;
    std::span<const code_pair> entries;  // empty: the table is not generated yet
};

// The generator's classes (generators/gen_detect_plausibility.py).
enum class Plausibility : std::uint8_t {
    implausible,
    rare,
    kana,
    simplified,
    cantonese,
    common,
    box,
    circled,
    radical
};

Plausibility plausibility(char32_t c);

// The variants of encodings/big5_variants.h whose tables the build has.
std::span<const VariantTable> variant_tables();

Detection detect_with(std::string_view bytes, DetectInput input, std::span<const VariantTable> variants);

}  // namespace icv::detect_core
