// Named and unnamed events: CreateEvent, OpenEvent, SetEvent, ResetEvent.
//
// Same naming, namespace and lifetime rules as mutex.h (one object file per name,
// shared flocks by the holders, create-or-open under the creation lock, a crashed
// holder's object is gone). The event's state is one word on the shared state page:
// SetEvent sets it and wakes waiters with a futex; a manual-reset event stays set
// until ResetEvent, an auto-reset one is reset by the one wait it releases (a waiter
// that loses the race goes back to waiting). Unnamed events (thread coordination)
// use an anonymous memory file, so they work the same way.
//
// Results: as mutex.h (created: GetLastError() 0; existing: ERROR_ALREADY_EXISTS and
// the existing event's reset mode and state stay; OpenEvent of a missing name:
// ERROR_FILE_NOT_FOUND; another user's: ERROR_ACCESS_DENIED).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/handle.h"

namespace platform {

Handle CreateEvent(bool manualReset, bool initialState, const std::optional<std::string>& name);
Handle OpenEvent(uint32_t desiredAccess, bool inheritHandle, const std::string& name);
// False with ERROR_INVALID_HANDLE when `event` is not an event.
bool SetEvent(const Handle& event);
bool ResetEvent(const Handle& event);

}  // namespace platform
