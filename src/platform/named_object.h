// Object files of the namespaces: create-or-open and open of named mutexes, events and
// sections (internal to the platform layer).
//
// Windows keeps named kernel objects in one namespace per session ("Local\" or no
// prefix) and one for the machine ("Global\"); an object lives while a handle to it
// is open. Here each named object is a file <namespace>/objects/<escaped name>:
//   - mode 0600, so another user's object cannot be opened (ERROR_ACCESS_DENIED);
//   - each handle holds a shared flock on it; the kernel drops the flocks of a process
//     that dies, so a file that nobody holds a flock on is a leftover of a crash and
//     is deleted on sight: the name is free again, nothing stale blocks a start;
//   - create and open run under an exclusive flock on <namespace>/objects/.lock, so
//     of two racing creators exactly one gets "created", and a checker never mistakes
//     a file being created for a leftover;
//   - the first page is the object's state page (sync_state.h); a section's bytes
//     follow it.
// Names are escaped into file names ("/", "%", control and non-ASCII bytes as %XX, a
// leading "." too); a name whose escaped form exceeds a file name's limit fails with
// ERROR_FILENAME_EXCED_RANGE. Objects of another user left over in the machine-wide
// folder after a crash cannot be removed by us (the folder is sticky): their names
// stay refused with ERROR_ACCESS_DENIED until that user's next start cleans them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/handle.h"

namespace platform {

struct ObjectRequest {
  std::string name;  // with its "Global\" or "Local\" prefix, if any
  HandleKind kind = HandleKind::kNone;
  uint64_t dataSize = 0;  // sections: bytes after the state page
  bool manualReset = false;
  bool initialState = false;  // events: signalled; mutexes: owned by the caller
};

// Creates the object or opens the existing one of that name. Sets GetLastError() to 0
// or ERROR_ALREADY_EXISTS on success; on failure returns an invalid handle with
// ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE (another kind of object), or the reason.
Handle CreateNamedObject(const ObjectRequest& request);
// Opens an existing object: ERROR_FILE_NOT_FOUND when there is none.
Handle OpenNamedObject(const std::string& name, HandleKind kind);
// An unnamed object over an anonymous memory file.
Handle CreateUnnamedObject(const ObjectRequest& request);

// Escapes an object name into a file name (exposed for the tests of escaping).
std::string EscapeObjectName(const std::string& name);

}  // namespace platform
