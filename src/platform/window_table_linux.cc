// Process-wide window, class and queue tables. See window_table.h.
//
// The tables are process-wide by nature (Windows keeps classes per process and windows
// and queues per thread); they sit behind one mutex and are never destroyed, so that
// threads ending during process exit can still tear their windows down.
#include "platform/window_table.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <unordered_map>

#include "platform/window_record.h"

namespace platform {
namespace {

// Only ASCII A to Z are folded, so class names match without regard to ASCII case while every
// other byte must match exactly; "MyClass" and "MYCLASS" both become "myclass".
std::string FoldCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// One mutex guards all three maps. Queues are held weakly, so the table never keeps a thread's
// queue alive, and a thread whose queue is gone looks the same as one that never had a queue.
struct Tables {
  std::mutex mutex;
  std::unordered_map<std::string, WNDCLASS> classes;  // by folded name
  std::unordered_map<HWND, WindowEntry> windows;
  std::unordered_map<uint32_t, std::weak_ptr<ThreadQueue>> queues;
};

Tables& GetTables() {
  // The tables are allocated once and never freed, so thread_local destructors that run during
  // process exit still find them.
  static Tables* tables = new Tables();  // never destroyed, see above
  return *tables;
}

// Tears down the calling thread's queue when the thread ends.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  // Runs when the thread ends. The windows are taken out of the table first, so no other thread
  // can find them while they are unpublished and their sockets closed. The queue object itself is
  // freed only when the last shared_ptr to it goes, and that runs ~ThreadQueue.
  ~QueueHolder() {
    if (!queue) return;
    for (WindowEntry& entry : TakeWindowsOf(*queue)) {
      UnpublishWindowEntry(&entry);
      if (entry.listenFd >= 0) close(entry.listenFd);
    }
    {
      // Windows destroyed by other threads still owed their WM_DESTROY hold the queue.
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->destroyed.clear();
    }
    std::lock_guard<std::mutex> lock(GetTables().mutex);
    // After this, FindThreadQueue returns null for this thread. Another thread that already holds
    // the shared_ptr keeps the object alive and can still post to it.
    GetTables().queues.erase(queue->threadId);
  }
};

thread_local QueueHolder t_queue;

}  // namespace

// This may run on whichever thread drops the last reference. It closes the descriptors that still
// belong to the queue: accepted connections not yet read, sockets handed over for closing, and the
// eventfd.
ThreadQueue::~ThreadQueue() {
  for (PendingConnection& connection : pending) close(connection.fd);
  for (int fd : closing) close(fd);
  if (wakeFd >= 0) close(wakeFd);
}

std::shared_ptr<ThreadQueue> CurrentThreadQueue(bool create) {
  // An existing queue is returned whatever `create` says; with no queue and no `create`, the
  // result is null.
  if (t_queue.queue || !create) return t_queue.queue;
  auto queue = std::make_shared<ThreadQueue>();
  queue->threadId = GetCurrentThreadId();
  queue->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // If eventfd fails, nothing is registered and t_queue stays empty, so a later call tries again.
  if (queue->wakeFd < 0) return nullptr;
  {
    std::lock_guard<std::mutex> lock(GetTables().mutex);
    // operator[] overwrites any stale weak entry left under a reused thread id.
    GetTables().queues[queue->threadId] = queue;
  }
  t_queue.queue = queue;
  return queue;
}

std::shared_ptr<ThreadQueue> FindThreadQueue(uint32_t threadId) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  auto found = GetTables().queues.find(threadId);
  // lock() yields null once the queue's last owner is gone, even while its entry is still in the
  // map.
  return found == GetTables().queues.end() ? nullptr : found->second.lock();
}

void PostToQueue(ThreadQueue& queue, const MSG& message) {
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    // The message is queued before the eventfd is written, so a thread that wakes always finds it.
    queue.posted.push_back(message);
  }
  uint64_t one = 1;
  // Each write adds 1 to the eventfd counter, so several posts made before the owner reads
  // collapse into one wake-up carrying their count.
  [[maybe_unused]] ssize_t ignored = write(queue.wakeFd, &one, sizeof one);
}

bool AddWindowClass(const WNDCLASS& windowClass) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  // emplace never overwrites: a second class whose name differs only in ASCII case returns false
  // and leaves the first one registered.
  return GetTables().classes.emplace(FoldCase(windowClass.lpszClassName), windowClass).second;
}

bool RemoveWindowClass(const std::string& className) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  return GetTables().classes.erase(FoldCase(className)) != 0;
}

WNDPROC FindWindowClass(const std::string& className) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  auto found = GetTables().classes.find(FoldCase(className));
  return found == GetTables().classes.end() ? WNDPROC() : found->second.lpfnWndProc;
}

void AddWindow(const WindowEntry& entry) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  // operator[] replaces any entry already stored under the same handle.
  GetTables().windows[entry.window] = entry;
}

std::optional<WindowEntry> FindWindowEntry(HWND window) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  auto found = GetTables().windows.find(window);
  if (found == GetTables().windows.end()) return std::nullopt;
  // The copy is taken under the lock, so later changes to the table do not show in it.
  return found->second;
}

std::vector<std::pair<HWND, int>> OwnedWindowSockets(const ThreadQueue& queue) {
  std::vector<std::pair<HWND, int>> sockets;
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  for (const auto& [window, entry] : GetTables().windows) {
    // Windows are matched by queue address. Windows marked destroying are still listed until they
    // are taken out.
    if (entry.owner.get() == &queue) sockets.emplace_back(window, entry.listenFd);
  }
  return sockets;
}

bool SetWindowRecordFd(HWND window, int recordFd) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  auto found = GetTables().windows.find(window);
  if (found == GetTables().windows.end()) return false;
  found->second.recordFd = recordFd;
  return true;
}

bool MarkWindowDestroying(HWND window) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  auto found = GetTables().windows.find(window);
  // The test and the set happen under one lock, so when several threads try to destroy the same
  // window, only the first succeeds.
  if (found == GetTables().windows.end() || found->second.destroying) return false;
  found->second.destroying = true;
  return true;
}

std::optional<WindowEntry> TakeWindow(HWND window) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  auto found = GetTables().windows.find(window);
  if (found == GetTables().windows.end()) return std::nullopt;
  WindowEntry entry = std::move(found->second);
  GetTables().windows.erase(found);
  return entry;
}

std::vector<WindowEntry> TakeWindowsOf(const ThreadQueue& queue) {
  std::vector<WindowEntry> taken;
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  for (auto it = GetTables().windows.begin(); it != GetTables().windows.end();) {
    if (it->second.owner.get() == &queue) {
      taken.push_back(std::move(it->second));
      // erase returns the next iterator, so the loop never steps through an erased element.
      it = GetTables().windows.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void UnpublishWindowEntry(WindowEntry* entry) {
  // No table lock is taken, because this works on the caller's own entry, which is already out of
  // the table or copied.
  UnpublishWindow(entry->folder, entry->window);
  if (entry->recordFd >= 0) close(entry->recordFd);
  // Resetting to -1 makes a second call on the same entry close nothing.
  entry->recordFd = -1;
}

bool SetWindowUserData(HWND window, int64_t value, int64_t* previous) {
  std::lock_guard<std::mutex> lock(GetTables().mutex);
  auto found = GetTables().windows.find(window);
  if (found == GetTables().windows.end()) return false;
  *previous = found->second.userData;
  found->second.userData = value;
  return true;
}

}  // namespace platform
