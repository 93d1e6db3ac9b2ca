// Events over object files. See event.h; the machinery is in named_object.h and
// sync_state.h.
#include "platform/event.h"

#include "platform/last_error.h"
#include "platform/named_object.h"
#include "platform/sync_state.h"

namespace platform {

// A missing name and an empty name both give a process-private event; only a non-empty name goes
// through the shared namespace.
Handle CreateEvent(bool manualReset, bool initialState, const std::optional<std::string>& name) {
  ObjectRequest request;
  request.kind = HandleKind::kEvent;
  request.manualReset = manualReset;
  request.initialState = initialState;
  if (!name || name->empty()) return CreateUnnamedObject(request);
  request.name = *name;
  return CreateNamedObject(request);
}

// The access and inheritance arguments are ignored; the result depends only on whether a live
// event of that name exists.
Handle OpenEvent(uint32_t /*desiredAccess*/, bool /*inheritHandle*/, const std::string& name) {
  return OpenNamedObject(name, HandleKind::kEvent);
}

bool SetEvent(const Handle& event) {
  // Only a handle of kind kEvent reaches the shared state word; any other handle fails here before
  // its state is touched.
  if (event.kind() != HandleKind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  SetEventState(event.state());
  return true;
}

bool ResetEvent(const Handle& event) {
  if (event.kind() != HandleKind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  ResetEventState(event.state());
  return true;
}

}  // namespace platform
