// Preconditions that stay checked in every build type: a violated one is a
// caller's or the engine's own bug, and continuing would corrupt memory, so
// it is reported and the process aborts, with or without NDEBUG.
#pragma once

[[noreturn]] void generic_iconv_precondition_failed(const char* expr, const char* file, unsigned line,
                                                    const char* func);

#define GI_REQUIRE(expr) GI_REQUIRE_IN(expr, __func__)

// For checks made on behalf of another function, which the report names.
#define GI_REQUIRE_IN(expr, func)                 \
    (__builtin_expect(static_cast<bool>(expr), 1) \
         ? static_cast<void>(0)                   \
         : generic_iconv_precondition_failed(#expr, __FILE__, __LINE__, func))
