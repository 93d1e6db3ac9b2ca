// Windows as inter-process endpoints: RegisterClass, CreateWindowEx, FindWindow,
// IsWindow, DestroyWindow, window user data, ChangeWindowMessageFilter.
//
// The launcher uses hidden windows only as addresses that other processes find by
// class and name and send messages to. Here a window is:
//   - a datagram Unix socket <per-user namespace>/windows/<handle as 8 hex digits>,
//     bound by the owning thread, which reads it in its message loop (message.h);
//   - a registration record "<handle>.rec" beside it with the owner's process and
//     thread ids, the class and the window name. The owner holds a write lock (an
//     open-file-description lock) on the record for the window's life.
// FindWindow reads the records; a matching record nobody holds a lock on belongs to a
// window whose process died: it is skipped and removed together with its socket, so a
// crash never leaves a window that can be found. A send or post to such a window is
// refused by its socket (no listener) and cleans it up the same way. The record is written under a
// temporary name, locked, then renamed into place, so a reader never sees half a record.
//
// Handles are 32-bit values, unique in the namespace (the socket's name), so they can
// travel in message parameters between processes. Class registrations and window
// procedures belong to the process, as on Windows; a window belongs to the thread that
// created it. DestroyWindow from another thread makes the window unreachable at once
// and leaves closing its socket to the owner thread's next look at its queue. A thread
// that ends destroys the windows it still owns.
//
// Class and window names compare without regard to ASCII case, as FindWindow does on
// Windows. Windows live in the per-user namespace only: another user's process can
// neither find them nor reach them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atom.h"

namespace platform {

using HWND = uint32_t;  // 0: no window
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

using WNDPROC = std::function<LRESULT(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam)>;

struct WNDCLASS {
  uint32_t style = 0;
  WNDPROC lpfnWndProc;
  std::string lpszClassName;
};

// What WM_CREATE's lParam points at during CreateWindowEx.
struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HWND hwndParent = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  std::string className;
  std::string windowName;
};

constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
constexpr int SW_HIDE = 0;
constexpr int GWLP_USERDATA = -21;
constexpr uint32_t MSGFLT_ADD = 1;

// Per process. 0 with ERROR_CLASS_ALREADY_EXISTS when the class is registered already,
// ERROR_INVALID_PARAMETER without a procedure or name.
ATOM RegisterClass(const WNDCLASS& windowClass);
bool UnregisterClass(const std::string& className);

// The parent that makes a window top-level ("child of the desktop").
HWND GetDesktopWindow();

// Creates the window on the calling thread, which becomes its owner, and calls its
// procedure with WM_CREATE (lParam: a CREATESTRUCT*) before it becomes visible to
// FindWindow; a WM_CREATE result of -1 destroys it again. Position, size and style are
// recorded only. Returns 0 on failure (ERROR_CANNOT_FIND_WND_CLASS, or the reason
// the socket or record could not be made; ERROR_INVALID_PARAMETER when the class and
// window names together pass about 4 KiB, too long for a look-up to read, or either
// holds a zero byte). Only top-level windows (no parent, or the desktop) can be found
// with FindWindow.
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName,
                    uint32_t style, int x, int y, int width, int height, HWND parent,
                    void* createParam);

// A live top-level window whose class and name match; nullopt matches any. The newest
// such window when several match; 0 when none. GetLastError() is ERROR_SUCCESS after a
// complete look, and tells why otherwise (the windows could not all be looked at).
HWND FindWindow(std::optional<std::string_view> className,
                std::optional<std::string_view> windowName);

// True while the window exists and its owner process lives.
bool IsWindow(HWND window);

// Calls WM_DESTROY (on the owner thread; from another thread it is delivered there
// later) and removes the window. False with ERROR_INVALID_WINDOW_HANDLE for a window
// that is not one of this process's.
bool DestroyWindow(HWND window);

// Owner thread id of the window (0 when it is not a window); *processId gets the
// owner's process id when not null.
uint32_t GetWindowThreadProcessId(HWND window, uint32_t* processId);

// GWLP_USERDATA of a window of this process; other indexes fail (return 0, set
// ERROR_INVALID_PARAMETER). SetWindowLongPtr returns the previous value.
int64_t SetWindowLongPtr(HWND window, int index, int64_t value);
int64_t GetWindowLongPtr(HWND window, int index);

// Hidden windows need no showing; returns false (the window was not visible).
bool ShowWindow(HWND window, int command);

// There are no integrity levels between processes of one user here, and messages from
// other users are dropped anyway, so the filter has nothing to let through: succeeds.
bool ChangeWindowMessageFilter(uint32_t message, uint32_t action);

// The default procedure: 0 for every message; WM_CLOSE destroys the window.
LRESULT DefWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

}  // namespace platform
