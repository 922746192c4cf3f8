// What the reliability tests share: the support library, and the first
// module under test's entry points for the tests that drive one pair.
#pragma once

#include "tests/reliability/reference_model.h"
#include "tests/support/heap.h"
#include "tests/support/module.h"
#include "tests/support/samples.h"
#include "tests/support/stream.h"

namespace reliability {

using namespace test_support;

inline const entry_points& api() { return module_named("BIG5+", "UCS-2LE").api; }

}  // namespace reliability
