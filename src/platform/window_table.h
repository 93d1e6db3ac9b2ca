// The process-wide tables behind windows and message queues (internal to the platform
// layer): registered classes, this process's windows, and one message queue per
// thread that asked for one.
//
// A window belongs to the thread that created it: only that thread reads its socket
// and closes its descriptors. Other threads reach the table under its mutex; when they
// destroy a window they hand its listening socket over to the owner's queue (closing
// list) and wake the owner through the queue's eventfd. A queue lives as long as its
// thread: a thread-local holder tears the thread's windows down when the thread ends,
// so a window never outlives its owner thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/message.h"
#include "platform/window.h"

namespace platform {

struct ThreadQueue;

struct WindowEntry {
  HWND window = 0;
  WNDPROC proc;
  std::string folder;  // the windows folder its files are in
  int listenFd = -1;
  int recordFd = -1;
  int64_t userData = 0;
  bool topLevel = true;
  bool destroying = false;  // WM_DESTROY is under way
  std::shared_ptr<ThreadQueue> owner;
};

// An accepted connection whose message has not been read yet.
struct PendingConnection {
  int fd = -1;
  HWND window = 0;
  int32_t sender = 0;  // the connecting process, whose messages keep their order
};

struct ThreadQueue {
  uint32_t threadId = 0;
  int wakeFd = -1;  // eventfd: posted thread messages and hand-overs
  std::mutex mutex;
  std::deque<MSG> posted;                  // guarded by mutex
  std::vector<int> closing;                // guarded by mutex: sockets to close
  std::vector<WindowEntry> destroyed;      // guarded by mutex: WM_DESTROY still to deliver
  std::vector<PendingConnection> pending;  // owner thread only
  ~ThreadQueue();
};

// The calling thread's queue; created when `create` (null when not and there is none).
std::shared_ptr<ThreadQueue> CurrentThreadQueue(bool create);
// The queue of a thread of this process, or null.
std::shared_ptr<ThreadQueue> FindThreadQueue(uint32_t threadId);
// Adds a message to a queue and wakes its thread.
void PostToQueue(ThreadQueue& queue, const MSG& message);

bool AddWindowClass(const WNDCLASS& windowClass);
bool RemoveWindowClass(const std::string& className);
// The procedure of a registered class; empty when there is none.
WNDPROC FindWindowClass(const std::string& className);

void AddWindow(const WindowEntry& entry);
// A copy of the entry of a window of this process (nullopt when it is not one).
std::optional<WindowEntry> FindWindowEntry(HWND window);
// The listening sockets of the windows the queue owns.
std::vector<std::pair<HWND, int>> OwnedWindowSockets(const ThreadQueue& queue);
// Sets the record lock descriptor once the record is published.
bool SetWindowRecordFd(HWND window, int recordFd);
// Marks the window as being destroyed; false when it is not in the table or already is.
bool MarkWindowDestroying(HWND window);
// Removes the window from the table; the caller gets its entry to finish it off.
std::optional<WindowEntry> TakeWindow(HWND window);
// All windows of a queue, taken out of the table (thread end).
std::vector<WindowEntry> TakeWindowsOf(const ThreadQueue& queue);
// Makes the window unfindable and unreachable: removes its record and socket files
// and drops the record lock. Closing the listening socket is the owner's business.
void UnpublishWindowEntry(WindowEntry* entry);
bool SetWindowUserData(HWND window, int64_t value, int64_t* previous);

}  // namespace platform
