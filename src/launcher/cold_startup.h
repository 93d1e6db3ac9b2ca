// Marks the first main start of a log-in session (a cold start).
#pragma once

#include <memory>

namespace ColdStartUp {
// The marker event, held until the engine returns.
class ColdStartEvent;
struct ColdStartEventCloser {
  void operator()(ColdStartEvent* event) const;
};
using ColdStartEventHandle = std::unique_ptr<ColdStartEvent, ColdStartEventCloser>;

// The event when this start is a cold start, none otherwise.
ColdStartEventHandle InitColdStartUp();
}  // namespace ColdStartUp
