// Polling for what another process or thread does: the test looks until it is there.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Polls `condition` every couple of milliseconds; false once `timeout` has passed
// without it holding (only a broken test waits that long).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace test_support
