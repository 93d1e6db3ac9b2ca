// Probing waits with a bound of our own.
//
// Some waits of the instance coordination have no natural end: "until the old
// instance's mutexes are gone", "until its shell command window is gone", "until the
// mailbox has a free slot". A process that is stopped (or simply never lets go)
// would hang every later start, so each such wait probes at a fixed pause and gives
// up after a bound, with a trace line saying what it waited for. The clock is a seam:
// tests hand in one whose pauses only advance its own time.
#pragma once

#include <chrono>
#include <functional>

// Time as the waits see it.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  virtual void Pause(std::chrono::milliseconds duration) const = 0;
};

// The real clock: steady time and real sleeps.
const WaitClock& RealWaitClock();

struct ProbeWait {
  std::chrono::milliseconds bound{10000};
  std::chrono::milliseconds interval{10};
  const WaitClock* clock = nullptr;  // null: the real clock

  const WaitClock& Clock() const { return clock ? *clock : RealWaitClock(); }
};

// Probes `done` until it holds (true) or the bound has passed (false, after a trace
// line at warning level naming `function` and `what` was awaited). The first probe
// comes at once, so a condition that already holds costs no pause.
bool WaitUntil(const std::function<bool()>& done, const ProbeWait& wait, const char* function,
               const char* what);
