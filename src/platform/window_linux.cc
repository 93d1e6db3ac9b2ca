// Window classes and windows. See window.h; the namespace files are in window_record.h,
// the process-wide tables in window_table.h.
#include "platform/window.h"

#include <unistd.h>

#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/message_pump.h"
#include "platform/window_record.h"
#include "platform/window_table.h"

namespace platform {
namespace {

// A value no window handle takes (they start at 0x10000), standing for the desktop.
constexpr HWND kDesktopWindow = 0x00000010;

// Finishes a window on its owner thread: the procedure hears WM_DESTROY while the
// window still exists, then the window disappears from the namespace and its socket
// closes, which answers 0 to every sender still waiting on it.
void DestroyOnOwnerThread(HWND window) {
  if (!MarkWindowDestroying(window)) return;  // WM_DESTROY's procedure destroying it again
  if (std::optional<WindowEntry> entry = FindWindowEntry(window)) {
    CallDirectly(entry->proc, window, WM_DESTROY, 0, 0);
  }
  std::optional<WindowEntry> taken = TakeWindow(window);
  if (!taken) return;
  WindowEntry& entry = *taken;
  UnpublishWindowEntry(&entry);
  if (entry.listenFd >= 0) close(entry.listenFd);
  // Connections accepted for it but not read yet go too.
  if (auto queue = CurrentThreadQueue(false)) {
    for (size_t i = queue->pending.size(); i-- > 0;) {
      if (queue->pending[i].window == entry.window) {
        close(queue->pending[i].fd);
        queue->pending.erase(queue->pending.begin() + static_cast<ptrdiff_t>(i));
      }
    }
  }
}

// From another thread the owner may be busy or blocked: the window is made unreachable
// at once and the owner closes its socket and hears WM_DESTROY at its next look.
void DestroyFromOtherThread(WindowEntry entry) {
  UnpublishWindowEntry(&entry);
  ThreadQueue& owner = *entry.owner;
  {
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.closing.push_back(entry.listenFd);
    entry.listenFd = -1;
    owner.destroyed.push_back(entry);
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(owner.wakeFd, &one, sizeof one);
}

}  // namespace

ATOM RegisterClass(const WNDCLASS& windowClass) {
  if (!windowClass.lpfnWndProc || windowClass.lpszClassName.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!AddWindowClass(windowClass)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Class atoms are not used across processes here; any non-zero value will do.
  return 0xC000;
}

bool UnregisterClass(const std::string& className) {
  if (RemoveWindowClass(className)) return true;
  SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
  return false;
}

HWND GetDesktopWindow() { return kDesktopWindow; }

HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName,
                    uint32_t style, int /*x*/, int /*y*/, int /*width*/, int /*height*/,
                    HWND parent, void* createParam) {
  WNDPROC procedure = FindWindowClass(className);
  if (!procedure) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return 0;
  }
  std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue(true);
  WindowEntry entry;
  if (!queue || !WindowsFolder(&entry.folder)) return 0;
  HWND window = 0;
  entry.listenFd = BindWindowSocket(entry.folder, &window);
  if (entry.listenFd < 0) return 0;
  entry.window = window;
  entry.proc = procedure;
  entry.owner = queue;
  entry.topLevel = parent == 0 || parent == kDesktopWindow;
  AddWindow(entry);

  CREATESTRUCT create{createParam, parent, style, exStyle, className, windowName};
  if (CallDirectly(procedure, window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyOnOwnerThread(window);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowRecord record;
  record.window = window;
  record.processId = static_cast<uint32_t>(getpid());
  record.threadId = queue->threadId;
  record.topLevel = entry.topLevel;
  record.className = className;
  record.windowName = windowName;
  int recordFd = PublishWindowRecord(entry.folder, record);
  if (recordFd < 0) {
    DestroyOnOwnerThread(window);
    return 0;
  }
  if (!SetWindowRecordFd(window, recordFd)) {
    // WM_CREATE's procedure destroyed it meanwhile.
    UnpublishWindow(entry.folder, window);
    close(recordFd);
    return 0;
  }
  return window;
}

HWND FindWindow(std::optional<std::string_view> className,
                std::optional<std::string_view> windowName) {
  SetLastError(ERROR_SUCCESS);
  std::string folder;
  if (!WindowsFolder(&folder)) return 0;
  return FindWindowRecord(folder, className, windowName);
}

bool IsWindow(HWND window) {
  if (window == 0) return false;
  if (FindWindowEntry(window)) return true;
  std::string folder;
  WindowRecord record;
  return WindowsFolder(&folder) && ReadLiveWindowRecord(folder, window, &record);
}

bool DestroyWindow(HWND window) {
  std::optional<WindowEntry> entry = FindWindowEntry(window);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (entry->owner->threadId == GetCurrentThreadId()) {
    DestroyOnOwnerThread(window);
    return true;
  }
  std::optional<WindowEntry> taken = TakeWindow(window);
  if (!taken) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  DestroyFromOtherThread(std::move(*taken));
  return true;
}

uint32_t GetWindowThreadProcessId(HWND window, uint32_t* processId) {
  if (processId) *processId = 0;
  if (auto entry = FindWindowEntry(window)) {
    if (processId) *processId = static_cast<uint32_t>(getpid());
    return entry->owner->threadId;
  }
  std::string folder;
  WindowRecord record;
  if (window == 0 || !WindowsFolder(&folder) || !ReadLiveWindowRecord(folder, window, &record)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = record.processId;
  return record.threadId;
}

int64_t SetWindowLongPtr(HWND window, int index, int64_t value) {
  int64_t previous = 0;
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!SetWindowUserData(window, value, &previous)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return previous;
}

int64_t GetWindowLongPtr(HWND window, int index) {
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<WindowEntry> entry = FindWindowEntry(window);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return entry->userData;
}

bool ShowWindow(HWND /*window*/, int /*command*/) { return false; }

bool ChangeWindowMessageFilter(uint32_t /*message*/, uint32_t /*action*/) { return true; }

LRESULT DefWindowProc(HWND window, uint32_t message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

}  // namespace platform
