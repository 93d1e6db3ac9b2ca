// Futex waits over the shared state page of events and mutexes. See sync_state.h.
// The futexes are the shared (not process-private) kind, since the page may be mapped
// by several processes. Deadlines are absolute CLOCK_MONOTONIC times, so a wait that
// is woken spuriously or loses a race keeps its original bound.
#include "platform/sync_state.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/handle.h"
#include "platform/last_error.h"

namespace platform {
namespace {

using Word = std::atomic_ref<uint32_t>;

// How often a waiter for a mutex looks whether its owner still lives.
constexpr uint32_t kOwnerCheckMs = 50;

uint64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Sleeps while *word == expected, at most until deadlineMs (UINT64_MAX: no limit).
void FutexWait(uint32_t* word, uint32_t expected, uint64_t deadlineMs) {
  timespec until;
  timespec* timeout = nullptr;
  if (deadlineMs != UINT64_MAX) {
    until.tv_sec = static_cast<time_t>(deadlineMs / 1000);
    until.tv_nsec = static_cast<long>((deadlineMs % 1000) * 1000000);
    timeout = &until;
  }
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline.
  syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(uint32_t* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

uint64_t DeadlineFor(uint32_t timeoutMs) {
  return timeoutMs == INFINITE ? UINT64_MAX : NowMs() + timeoutMs;
}

bool Expired(uint64_t deadlineMs) { return deadlineMs != UINT64_MAX && NowMs() >= deadlineMs; }

uint32_t CurrentTid() { return static_cast<uint32_t>(gettid()); }

// /proc/<tid> exists for every thread id, not only for process ids. A zombie (its
// process died but was not reaped yet) counts as dead: it can never release.
bool ThreadAlive(uint32_t tid) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%u/stat", tid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT && errno != ESRCH;
  char text[256];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return true;
  text[got] = '\0';
  // "<tid> (<name>) <state> ...": the name may hold anything, so look after its last ')'.
  const char* end = strrchr(text, ')');
  if (!end || end[1] != ' ') return true;
  return end[2] != 'Z' && end[2] != 'X';
}

}  // namespace

size_t StatePageBytes() {
  static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

SyncState* MapState(int fd) {
  void* page = mmap(nullptr, StatePageBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return page == MAP_FAILED ? nullptr : static_cast<SyncState*>(page);
}

void UnmapState(SyncState* state) {
  if (state) munmap(state, StatePageBytes());
}

void InitEventState(SyncState* state, bool manualReset, bool initialState) {
  state->manualReset = manualReset ? 1 : 0;
  Word(state->signalled).store(initialState ? 1 : 0, std::memory_order_release);
}

void InitMutexState(SyncState* state, bool initialOwner) {
  Word(state->recursion).store(initialOwner ? 1 : 0, std::memory_order_relaxed);
  Word(state->ownerPid)
      .store(initialOwner ? static_cast<uint32_t>(getpid()) : 0, std::memory_order_relaxed);
  Word(state->ownerTid).store(initialOwner ? CurrentTid() : 0, std::memory_order_release);
}

uint32_t WaitEventState(SyncState* state, uint32_t timeoutMs) {
  const uint64_t deadline = DeadlineFor(timeoutMs);
  const bool manual = state->manualReset != 0;
  Word signalled(state->signalled);
  for (;;) {
    uint32_t value = signalled.load(std::memory_order_acquire);
    if (value != 0) {
      if (manual) return WAIT_OBJECT_0;
      // Auto-reset: only the waiter that resets it is released.
      if (signalled.compare_exchange_strong(value, 0, std::memory_order_acq_rel)) {
        return WAIT_OBJECT_0;
      }
      continue;
    }
    if (timeoutMs == 0 || Expired(deadline)) return WAIT_TIMEOUT;
    FutexWait(&state->signalled, 0, deadline);
  }
}

void SetEventState(SyncState* state) {
  Word(state->signalled).store(1, std::memory_order_release);
  // Wake everybody: for an auto-reset event the losers of the reset go back to sleep.
  FutexWake(&state->signalled, INT_MAX);
}

void ResetEventState(SyncState* state) {
  Word(state->signalled).store(0, std::memory_order_release);
}

uint32_t WaitMutexState(SyncState* state, uint32_t timeoutMs) {
  const uint64_t deadline = DeadlineFor(timeoutMs);
  const uint32_t self = CurrentTid();
  Word owner(state->ownerTid);
  Word ownerPid(state->ownerPid);
  Word recursion(state->recursion);
  for (;;) {
    uint32_t current = owner.load(std::memory_order_acquire);
    if (current == self) {
      recursion.fetch_add(1, std::memory_order_relaxed);
      return WAIT_OBJECT_0;
    }
    const bool abandoned = current != 0 && !ThreadAlive(current);
    if (current == 0 || abandoned) {
      if (owner.compare_exchange_strong(current, self, std::memory_order_acq_rel)) {
        ownerPid.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
        recursion.store(1, std::memory_order_relaxed);
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
      }
      continue;
    }
    if (timeoutMs == 0 || Expired(deadline)) return WAIT_TIMEOUT;
    const uint64_t recheck = NowMs() + kOwnerCheckMs;
    FutexWait(&state->ownerTid, current, deadline < recheck ? deadline : recheck);
  }
}

bool ReleaseMutexState(SyncState* state) {
  Word owner(state->ownerTid);
  if (owner.load(std::memory_order_acquire) != CurrentTid()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  Word recursion(state->recursion);
  if (recursion.fetch_sub(1, std::memory_order_relaxed) > 1) return true;
  Word(state->ownerPid).store(0, std::memory_order_relaxed);
  owner.store(0, std::memory_order_release);
  FutexWake(&state->ownerTid, 1);
  return true;
}

}  // namespace platform
