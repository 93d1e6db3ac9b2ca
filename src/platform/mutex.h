// Named and unnamed mutexes: CreateMutex, OpenMutex, ReleaseMutex.
//
// Names: "Global\X" lives in the machine-wide namespace folder, "Local\X" and plain
// "X" in the per-user one (namespace_dir.h). Mutexes, events and file mappings share
// one namespace, as on Windows: asking for a mutex under an event's name fails with
// ERROR_INVALID_HANDLE.
//
// How: one file per object in <namespace>/objects/, mode 0600. Every handle holds a
// shared flock on it; create-or-open runs under the namespace's creation lock, so two
// starts racing to create the same name get exactly one "created" and one
// ERROR_ALREADY_EXISTS. A file whose flock nobody holds is a leftover of a crashed
// holder: it is deleted and the name counts as free, so a crash never blocks a start.
// Ownership is the owning thread's id in the shared state page; a waiter finding the
// owner thread gone takes the mutex over and gets WAIT_ABANDONED.
//
// Results, as the launcher tests them:
//   CreateMutex  a handle with GetLastError() 0 (created) or ERROR_ALREADY_EXISTS (opened;
//                initial ownership is then not taken, as on Windows); no handle with
//                ERROR_ACCESS_DENIED for another user's object, ERROR_INVALID_HANDLE for
//                another kind of object of that name
//   OpenMutex    a handle, or none with ERROR_FILE_NOT_FOUND (no such object),
//                ERROR_ACCESS_DENIED (another user's), ERROR_INVALID_HANDLE (other kind)
// Access rights and the inherit flag are accepted and not used: every handle may wait
// and release, and no handle is inherited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/handle.h"

namespace platform {

constexpr uint32_t SYNCHRONIZE = 0x00100000;

// name empty or nullopt: an unnamed mutex, known only to the handle returned.
Handle CreateMutex(bool initialOwner, const std::optional<std::string>& name);
Handle OpenMutex(uint32_t desiredAccess, bool inheritHandle, const std::string& name);
// False with ERROR_NOT_OWNER when the calling thread does not own the mutex.
bool ReleaseMutex(const Handle& mutex);

}  // namespace platform
