// Kernel object handles: a move-only owner of one file descriptor, and the wait on it.
//
// Windows hands out HANDLEs for processes, mutexes, events and file mappings, and
// WaitForSingleObject waits on any of them. Here every such object is a descriptor:
//   process        a pidfd (poll reports it readable once the process has ended)
//   event, mutex   a small file whose first page is shared (MAP_SHARED) between every
//                  holder; the state words on it are waited for with futexes, which
//                  work across processes on a shared mapping
//   file mapping   a file whose data follows that first page (file_mapping.h)
// A Handle closes its descriptor (and unmaps the state page) when it goes away, so
// "CloseHandle" is the end of its scope or Reset().
//
// After a crash the kernel closes the dead process's descriptors, which is what makes
// named objects vanish with their last holder (see mutex.h, event.h). A mutex whose
// owning thread died is handed to the next waiter with WAIT_ABANDONED, as on Windows.
//
// Handles are not inherited by child processes (descriptors are close-on-exec); the
// launcher never relies on inheritance.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_ABANDONED = 0x80;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

enum class HandleKind : uint8_t { kNone, kProcess, kEvent, kMutex, kFileMapping, kFile };

struct SyncState;  // the shared state page of an event or mutex (internal)

class Handle {
 public:
  Handle() = default;
  // Takes ownership of `fd` (-1 for none). For kEvent/kMutex use the factories of
  // event.h/mutex.h instead, which also map the state page.
  Handle(int fd, HandleKind kind) : fd_(fd), kind_(fd >= 0 ? kind : HandleKind::kNone) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // A pidfd of a process becomes a process handle.
  static Handle FromProcessFd(int pidfd) { return Handle(pidfd, HandleKind::kProcess); }
  // Internal: a handle over an object file whose state page is already mapped.
  static Handle WithState(int fd, HandleKind kind, SyncState* state);

  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int fd() const { return fd_; }
  HandleKind kind() const { return kind_; }
  SyncState* state() const { return state_; }

  // Gives up ownership of the descriptor and returns it (the state page is unmapped).
  int Release();
  // Closes the descriptor; the handle becomes empty.
  void Reset();

 private:
  int fd_ = -1;
  HandleKind kind_ = HandleKind::kNone;
  SyncState* state_ = nullptr;
};

// Takes ownership of a descriptor that arrived from elsewhere (for instance the result
// of a SendMessage whose reply carried a handle, message.h) and tells its kind from
// the descriptor itself: a pidfd becomes a process handle, an event or mutex file gets
// its state page mapped. An invalid handle when fd < 0 or the object cannot be mapped.
Handle AdoptHandle(int fd);

// WaitForSingleObject:
//   process  WAIT_OBJECT_0 once it has ended
//   event    WAIT_OBJECT_0 when signalled (an auto-reset event is reset by the wait)
//   mutex    WAIT_OBJECT_0 when the calling thread owns it (recursively, like Windows),
//            WAIT_ABANDONED when it was taken over from a dead owner
//   other    WAIT_FAILED (ERROR_INVALID_HANDLE)
// WAIT_TIMEOUT after timeoutMs (INFINITE waits without limit; 0 only tests).
uint32_t WaitForSingleObject(const Handle& handle, uint32_t timeoutMs);

}  // namespace platform
