// A test-only target that writes ASCII as single bytes and has no
// counterpart for anything else, so that the non-identical handling runs.
#pragma once

#include "encodings/encoding_common.h"

extern const encoding_desc narrow_ascii_desc;

// The same, but a full output is reported without an error code, as a
// careless target might do.
extern const encoding_desc silent_ascii_desc;
