// The state page of an event or mutex, and the futex waits over it (internal).
//
// Every event and mutex (named or not) is a small file whose first page is mapped
// MAP_SHARED by each holder; named sections use the same page as their header. The
// state words are changed with atomic operations and waited for with futexes, which
// the kernel keys by file and offset on a shared mapping, so a waiter in one process
// is woken by SetEvent or ReleaseMutex in another.
//
// Crash and race behaviour: an event has no owner, so a crash changes nothing for it.
// A mutex records its owner's process and thread id; a waiter that finds that thread
// gone (the process crashed, or the thread ended without releasing) takes the mutex
// over with WAIT_ABANDONED. A waiter blocked on the futex re-checks the owner's life
// every 50 ms, because a dead thread cannot wake anybody.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint32_t kObjectMagic = 0x424F5643;  // "CVOB"

// Laid out at offset 0 of every object file; the rest of the first page is unused.
struct SyncState {
  uint32_t magic;
  uint32_t kind;      // HandleKind
  uint64_t dataSize;  // sections: bytes after the state page
  uint32_t manualReset;
  uint32_t signalled;  // futex word of an event
  uint32_t ownerTid;   // futex word of a mutex: owning thread id, 0 when free
  uint32_t ownerPid;
  uint32_t recursion;
};

// The size of the state page (the system page size), where a section's data begins.
size_t StatePageBytes();

// Maps the first page of `fd` (shared, read-write). Null on failure (errno set).
SyncState* MapState(int fd);
void UnmapState(SyncState* state);

void InitEventState(SyncState* state, bool manualReset, bool initialState);
void InitMutexState(SyncState* state, bool initialOwner);

uint32_t WaitEventState(SyncState* state, uint32_t timeoutMs);
void SetEventState(SyncState* state);
void ResetEventState(SyncState* state);

uint32_t WaitMutexState(SyncState* state, uint32_t timeoutMs);
bool ReleaseMutexState(SyncState* state);

}  // namespace platform
