// COM has no counterpart here; initialisation keeps its least form: it succeeds
// unless a test makes it fail.
#pragma once

#include <cstdint>

namespace platform {

// HRESULT-like: 0 on success, negative on failure.
int32_t CoInitialize();
void CoUninitialize();
// Test seam: makes the next CoInitialize calls fail (or succeed again).
void SetCoInitializeFailsForTesting(bool fails);

}  // namespace platform
