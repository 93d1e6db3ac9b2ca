/*
 * Supplies the steady clock used when a ProbeWait names none, and the probing loop itself.
 */
#include "intake/instance_detection_wait.h"

#include <thread>

#include "logging/statements.h"

namespace {

class SteadyWaitClock : public WaitClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
  void Pause(std::chrono::milliseconds duration) const override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

const WaitClock& RealWaitClock() {
  static const SteadyWaitClock clock;
  return clock;
}

bool WaitUntil(const std::function<bool()>& done, const ProbeWait& wait, const char* function,
               const char* what) {
  const WaitClock& clock = wait.Clock();
  // The deadline is fixed once, before the first probe, so time spent inside slow probes counts
  // against the bound. Because `done` is checked before the deadline, one more probe always runs
  // before the wait gives up.
  const auto deadline = clock.Now() + wait.bound;
  while (!done()) {
    if (clock.Now() >= deadline) {
      ZK_TRACE(kTraceLevelWarning, function, "gave up waiting for %s after %lld ms", what,
               static_cast<long long>(wait.bound.count()));
      return false;
    }
    clock.Pause(wait.interval);
  }
  return true;
}
