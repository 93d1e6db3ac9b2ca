// Marks the first main start of a log-in session (a cold start), so that other
// components can tell a cold start from a warm one: a global atom that stays until
// the user logs off, and a named event held by that first main process until its
// engine run is over.
#pragma once

#include "platform/handle.h"

namespace ColdStartUp {

constexpr char kColdStartMarker[] = "NorVik_{7F9F4EF5-9FBA-45F2-A3E1-63EB66E1AA3B}";

// The marker event (closed when the handle goes away), or none when this is not the
// first main start of the session or the marker could not be set.
using ColdStartEventHandle = platform::Handle;

ColdStartEventHandle InitColdStartUp();

}  // namespace ColdStartUp
