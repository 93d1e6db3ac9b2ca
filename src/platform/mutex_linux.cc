// Mutexes over object files. See mutex.h; the machinery is in named_object.h and
// sync_state.h.
#include "platform/mutex.h"

#include "platform/last_error.h"
#include "platform/named_object.h"
#include "platform/sync_state.h"

namespace platform {

Handle CreateMutex(bool initialOwner, const std::optional<std::string>& name) {
  ObjectRequest request;
  request.kind = HandleKind::kMutex;
  request.initialState = initialOwner;
  if (!name || name->empty()) return CreateUnnamedObject(request);
  request.name = *name;
  return CreateNamedObject(request);
}

Handle OpenMutex(uint32_t /*desiredAccess*/, bool /*inheritHandle*/, const std::string& name) {
  return OpenNamedObject(name, HandleKind::kMutex);
}

bool ReleaseMutex(const Handle& mutex) {
  if (mutex.kind() != HandleKind::kMutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ReleaseMutexState(mutex.state());
}

}  // namespace platform
