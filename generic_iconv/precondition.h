// Preconditions that stay checked in every build type: a violated one is a
// caller's or the engine's own bug, and continuing would corrupt memory, so
// it is reported and the process aborts, with or without NDEBUG.
#pragma once

[[noreturn]] void generic_iconv_precondition_failed(const char* expr, const char* file,
                                                     unsigned line, const char* func);

#define GI_REQUIRE(expr)                                                          \
    (__builtin_expect(static_cast<bool>(expr), 1)                                 \
         ? static_cast<void>(0)                                                   \
         : generic_iconv_precondition_failed(#expr, __FILE__, __LINE__, __func__))
