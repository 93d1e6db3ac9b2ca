// Owned descriptors and WaitForSingleObject. See handle.h.
#include "platform/handle.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/last_error.h"
#include "platform/sync_state.h"

namespace platform {
namespace {

// A process handle is signalled when its pidfd becomes readable (the process ended).
uint32_t WaitProcess(int pidfd, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so a poll restarted after EINTR waits only for the time left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int waitMs = -1;
    if (timeoutMs != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The wait is clamped to int because poll takes int milliseconds; a deadline already passed
      // polls once with 0.
      waitMs = left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    }
    pollfd entry{pidfd, POLLIN, 0};
    int ready = poll(&entry, 1, waitMs);
    if (ready > 0) {
      // POLLNVAL means the descriptor is not open, so it counts as a failed wait, not as an ended
      // process.
      if (entry.revents & POLLNVAL) break;
      return WAIT_OBJECT_0;
    }
    if (ready == 0) return WAIT_TIMEOUT;
    if (errno != EINTR) break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

// A pidfd is recognised by the text of its /proc/self/fd link; a link that cannot be read counts
// as not a pidfd.
bool IsPidfd(int fd) {
  char link[64];
  char path[40];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(path, link, sizeof link - 1);
  if (length <= 0) return false;
  link[length] = '\0';
  return strcmp(link, "anon_inode:[pidfd]") == 0;
}

}  // namespace

Handle::Handle(Handle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      kind_(std::exchange(other.kind_, HandleKind::kNone)),
      state_(std::exchange(other.state_, nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The descriptor this handle held is closed first, before it takes over the other's.
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    kind_ = std::exchange(other.kind_, HandleKind::kNone);
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

Handle Handle::WithState(int fd, HandleKind kind, SyncState* state) {
  Handle handle(fd, kind);
  handle.state_ = state;
  return handle;
}

int Handle::Release() {
  // The state page is unmapped here while the descriptor stays open for the caller; Reset then
  // closes it, so both paths drop the mapping.
  UnmapState(std::exchange(state_, nullptr));
  kind_ = HandleKind::kNone;
  return std::exchange(fd_, -1);
}

void Handle::Reset() {
  int fd = Release();
  if (fd >= 0) close(fd);
}

Handle AdoptHandle(int fd) {
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Handle();
  }
  if (IsPidfd(fd)) return Handle::FromProcessFd(fd);
  struct stat info;
  // Only a regular file at least one state page long can carry an object header; the magic and
  // kind on the mapped page decide the handle kind.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<size_t>(info.st_size) >= StatePageBytes()) {
    SyncState* state = MapState(fd);
    if (state && state->magic == kObjectMagic) {
      auto kind = static_cast<HandleKind>(state->kind);
      if (kind == HandleKind::kEvent || kind == HandleKind::kMutex ||
          kind == HandleKind::kFileMapping) {
        return Handle::WithState(fd, kind, state);
      }
    }
    // A page whose magic or kind does not match is unmapped, and the descriptor is kept as a plain
    // file handle.
    UnmapState(state);
  }
  return Handle(fd, HandleKind::kFile);
}

uint32_t WaitForSingleObject(const Handle& handle, uint32_t timeoutMs) {
  switch (handle.kind()) {
    case HandleKind::kProcess:
      return WaitProcess(handle.fd(), timeoutMs);
    case HandleKind::kEvent:
      return WaitEventState(handle.state(), timeoutMs);
    case HandleKind::kMutex:
      return WaitMutexState(handle.state(), timeoutMs);
    // File mappings and plain files cannot be waited on, and neither can an empty handle (kNone).
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
  }
}

}  // namespace platform
