#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/last_error.h"
#include "platform/process.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline as poll() wants them (-1 waits for ever).
int RemainingMs(uint32_t timeoutMs, Clock::time_point deadline) {
  if (timeoutMs == INFINITE) return -1;
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Round a partial millisecond up, so a wait never ends before its time.
  long long ms = (left.count() + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// A pidfd reports the end of its process as readable; a hang-up or error also means
// there is nothing more to wait for.
bool Ended(const pollfd& entry) { return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

uint32_t Failed(uint32_t error) {
  SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace

uint32_t WaitForProcesses(std::span<const Handle> processes, bool waitAll, uint32_t timeoutMs) {
  if (processes.empty()) return Failed(ERROR_INVALID_PARAMETER);
  std::vector<pollfd> pending;
  std::vector<uint32_t> indexOf;  // pending[i] watches processes[indexOf[i]]
  for (size_t i = 0; i < processes.size(); ++i) {
    if (!processes[i] || processes[i].kind() != HandleKind::kProcess) {
      return Failed(ERROR_INVALID_HANDLE);
    }
    pending.push_back({processes[i].fd(), POLLIN, 0});
    indexOf.push_back(static_cast<uint32_t>(i));
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pending.empty()) {
    int ready = poll(pending.data(), pending.size(), RemainingMs(timeoutMs, deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Failed(ErrorFromErrno(errno));
    if (ready == 0) return WAIT_TIMEOUT;
    size_t kept = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (pending[i].revents & POLLNVAL) return Failed(ERROR_INVALID_HANDLE);
      if (Ended(pending[i])) {
        // Entries stay in list order, so the first ended one has the lowest index.
        if (!waitAll) return WAIT_OBJECT_0 + indexOf[i];
        continue;
      }
      pending[kept] = pending[i];
      indexOf[kept] = indexOf[i];
      ++kept;
    }
    pending.resize(kept);
    indexOf.resize(kept);
  }
  return WAIT_OBJECT_0;
}

}  // namespace platform
