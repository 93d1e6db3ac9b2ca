#include "launcher/cold_startup.h"

#include <string>

#include "logging/statements.h"
#include "platform/atom.h"
#include "platform/event.h"
#include "platform/last_error.h"

namespace ColdStartUp {
namespace {
constexpr char kFunction[] = "ColdStartUp::InitColdStartUp";
}  // namespace

ColdStartEventHandle InitColdStartUp() {
  // The atom outlives every process of the session: once it is there, no later
  // start is a cold one.
  if (platform::GlobalFindAtom(kColdStartMarker) != 0) return ColdStartEventHandle();
  if (platform::GlobalAddAtom(kColdStartMarker) == 0) {
    ZK_TRACE_ERROR_CODE(kFunction, platform::GetLastError());
    return ColdStartEventHandle();
  }
  ColdStartEventHandle event = platform::CreateEvent(/*manualReset=*/true, /*initialState=*/false,
                                                     std::string(kColdStartMarker));
  if (!event) ZK_TRACE_ERROR_CODE(kFunction, platform::GetLastError());
  return event;
}

}  // namespace ColdStartUp
