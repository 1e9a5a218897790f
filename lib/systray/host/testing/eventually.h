#pragma once

// Waiting in tests for something another thread or process does: the shared poll, under the
// name the platform's tests use.

#include "lib/testsupport/eventually.h"

namespace quorvel::systray_testing {

using ::quorvel::test::Eventually;

}  // namespace quorvel::systray_testing
