#include "platform/com.h"

#include <atomic>

namespace platform {
namespace {

// E_FAIL, the code a refused initialisation reports.
constexpr int32_t kInitialisationFailed = static_cast<int32_t>(0x80004005u);

// Process-wide test switch; atomic because tests may flip it while threads start.
std::atomic<bool>& CoInitializeFails() {
  static std::atomic<bool> fails{false};
  return fails;
}

}  // namespace

int32_t CoInitialize() { return CoInitializeFails().load() ? kInitialisationFailed : 0; }

void CoUninitialize() {}

void SetCoInitializeFailsForTesting(bool fails) { CoInitializeFails().store(fails); }

}  // namespace platform
