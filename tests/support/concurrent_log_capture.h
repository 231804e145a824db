#pragma once

// LogCapture may be read while other threads write; the old name stays for the tests using it.

#include "test_support.h"

namespace test {

using ConcurrentLogCapture = LogCapture;

} // namespace test
