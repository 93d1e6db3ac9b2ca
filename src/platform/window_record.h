// The window registrations of the per-user namespace (internal to the platform layer).
//
// <per-user namespace>/windows/ holds, for each window, its socket "<handle>" (eight
// hexadecimal digits) and its record "<handle>.rec" (owner process and thread,
// top-level flag, creation serial, class and window name, separated by NULs). The
// owner keeps an open-file-description write lock on the record while the window
// lives; the kernel drops it when the owner dies, so a reader tells a live window
// from a crashed owner's leftover with one F_OFD_GETLK, without disturbing the owner.
// Leftovers are removed under the folder's lock, after checking again, so a cleaner
// never removes a window that was created meanwhile under a recycled handle value.
// FindWindow removes those of the class it looks for; every new window removes those
// of any class, so a class nobody looks for does not gather them with each crash.
//
// Socket paths longer than a socket address allows are reached through
// /proc/self/fd/<folder descriptor>/<handle>.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct WindowRecord {
  uint32_t window = 0;
  uint32_t processId = 0;
  uint32_t threadId = 0;
  bool topLevel = true;
  uint64_t serial = 0;  // creation time, orders several matching windows
  std::string className;
  std::string windowName;
};

// The windows folder of the per-user namespace; false with GetLastError() set.
bool WindowsFolder(std::string* folder);

// The socket address of a window in `folder`; holds a folder descriptor when the path
// is too long for sockaddr_un.
class WindowAddress {
 public:
  WindowAddress(const std::string& folder, uint32_t window);
  ~WindowAddress();
  WindowAddress(const WindowAddress&) = delete;
  WindowAddress& operator=(const WindowAddress&) = delete;
  bool valid() const { return length_ != 0; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t length() const { return length_; }
  const std::string& path() const { return path_; }  // the socket's real path

 private:
  sockaddr_un address_{};
  socklen_t length_ = 0;
  int folderFd_ = -1;
  std::string path_;
};

std::string WindowSocketPath(const std::string& folder, uint32_t window);

// Reserves a fresh handle value by binding a listening socket at its path (mode 0600).
// Returns the listening descriptor (non-blocking) and the value, or -1.
int BindWindowSocket(const std::string& folder, uint32_t* window);

// Writes the record under a temporary name, locks it, renames it into place. Returns
// the descriptor holding the lock (the window lives while it is open), or -1.
int PublishWindowRecord(const std::string& folder, const WindowRecord& record);

// Removes a window's record, then its socket: from the first step on nobody finds it.
void UnpublishWindow(const std::string& folder, uint32_t window);

// The newest live top-level window matching class and name (nullopt: any); removes
// the matching leftovers of dead owners it comes across. 0 when none.
uint32_t FindWindowRecord(const std::string& folder, std::optional<std::string_view> className,
                          std::optional<std::string_view> windowName);

// The record of a live window; false when there is none or its owner died.
bool ReadLiveWindowRecord(const std::string& folder, uint32_t window, WindowRecord* record);

// Removes a dead window's files (after checking again under the folder's lock).
void RemoveDeadWindow(const std::string& folder, uint32_t window);

}  // namespace platform
