// Window sockets and records in the per-user namespace. See window_record.h.
#include "platform/window_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "platform/last_error.h"
#include "platform/namespace_files.h"
#include "platform/regular_file_linux.h"

namespace platform {
namespace {

constexpr size_t kMaxRecordBytes = 4096;
constexpr int kHandleAttempts = 64;
constexpr char kRecordSuffix[] = ".rec";
constexpr char kTemporaryPrefix[] = ".tmp-";
constexpr size_t kHandleTextLength = 8;  // every name HandleText makes ("%08x")

std::string HandleText(uint32_t window) {
  char text[16];
  snprintf(text, sizeof text, "%08x", window);
  return text;
}

// The handle a socket's file name stands for: only the names HandleText makes.
bool ParseHandleText(std::string_view text, uint32_t* window) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(text.data(), end, value, 16);
  if (parsed.ec != std::errc() || parsed.ptr != end || HandleText(value) != text) return false;
  *window = value;
  return true;
}

std::string RecordPath(const std::string& folder, uint32_t window) {
  return folder + "/" + HandleText(window) + kRecordSuffix;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Window handles are positive 31-bit values above the small numbers, so they survive
// a trip through a signed 32-bit message parameter and print as eight digits.
uint32_t RandomHandle() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof value, 0) != sizeof value) {
    value = static_cast<uint32_t>(clock()) ^ static_cast<uint32_t>(getpid() << 12);
  }
  return 0x00010000u + value % 0x7FFE0000u;
}

uint64_t Serial() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::string EncodeRecord(const WindowRecord& record) {
  std::string text = "1";
  auto field = [&text](const std::string& value) {
    text.push_back('\0');
    text += value;
  };
  field(std::to_string(record.window));
  field(std::to_string(record.processId));
  field(std::to_string(record.threadId));
  field(record.topLevel ? "1" : "0");
  field(std::to_string(record.serial));
  field(record.className);
  field(record.windowName);
  text.push_back('\0');
  return text;
}

bool DecodeRecord(const std::string& text, WindowRecord* record) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(text.substr(start, end - start));
  }
  if (fields.size() != 8 || fields[0] != "1") return false;
  char* rest = nullptr;
  record->window = static_cast<uint32_t>(strtoul(fields[1].c_str(), &rest, 10));
  record->processId = static_cast<uint32_t>(strtoul(fields[2].c_str(), &rest, 10));
  record->threadId = static_cast<uint32_t>(strtoul(fields[3].c_str(), &rest, 10));
  record->topLevel = fields[4] == "1";
  record->serial = strtoull(fields[5].c_str(), &rest, 10);
  record->className = fields[6];
  record->windowName = fields[7];
  return true;
}

bool ReadAll(int fd, std::string* text) {
  char buffer[kMaxRecordBytes];
  ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  text->assign(buffer, static_cast<size_t>(got));
  return true;
}

// True while the owner holds its write lock on the record.
bool OwnerHoldsRecord(int fd) {
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell: do not remove
  return probe.l_type != F_UNLCK;
}

enum class RecordState { kLive, kDead, kMissing };

// Reads a record; when `wanted` says no to it, its owner's life is not looked at
// (kLive then only means "readable"), which spares a system call per window that
// does not match.
RecordState LoadRecord(const std::string& path, WindowRecord* record,
                       const std::function<bool(const WindowRecord&)>& wanted = nullptr) {
  // Any process of the user can put a named pipe in a record's place: opened the usual
  // way it would hold every look-up, and every window creation, up for good.
  int fd = OpenRegularFile(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Gone meanwhile is the usual case; anything else (out of descriptors, say) means
    // a window may have been passed over, which the caller's last error tells.
    if (errno != ENOENT) SetLastError(ErrorFromErrno(errno));
    return RecordState::kMissing;
  }
  std::string text;
  bool readable = ReadAll(fd, &text) && DecodeRecord(text, record);
  if (readable && wanted && !wanted(*record)) {
    close(fd);
    return RecordState::kLive;
  }
  bool live = OwnerHoldsRecord(fd);
  close(fd);
  if (!live) return RecordState::kDead;
  return readable ? RecordState::kLive : RecordState::kMissing;
}

// Under the folder lock: does a window still listen on the handle's socket? A socket
// without a record is either a window between bind and publication or a leftover of
// a process killed in between; sockets are bound, given their mode and made to
// listen under this lock, so only a leftover fails to take the connection (a full
// backlog still means a listener). Without a socket to probe with, it counts as in use.
bool SocketListening(const std::string& folder, uint32_t window) {
  WindowAddress address(folder, window);
  int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return true;
  const bool listening = connect(probe, address.get(), address.length()) == 0 || errno == EAGAIN;
  close(probe);
  return listening;
}

// Under the folder lock: is the handle value in use by a live or nascent window?
// Removes a dead one's files so the value can be taken.
bool HandleInUse(const std::string& folder, uint32_t window) {
  WindowRecord record;
  RecordState state = LoadRecord(RecordPath(folder, window), &record);
  if (state == RecordState::kLive) return true;
  if (state == RecordState::kMissing) {
    struct stat info;
    if (lstat(WindowSocketPath(folder, window).c_str(), &info) != 0) return false;
    if (SocketListening(folder, window)) return true;
  }
  UnpublishWindow(folder, window);
  return false;
}

// Under the folder lock: removes the window's files when its owner is dead. Checked
// here, under the lock, so a window made meanwhile under the same handle value stays.
void RemoveIfDeadLocked(const std::string& folder, uint32_t window) {
  WindowRecord record;
  if (LoadRecord(RecordPath(folder, window), &record) == RecordState::kDead) {
    UnpublishWindow(folder, window);
  }
}

// Calls `visit(window, recordPath)` for each record in the folder.
template <typename Visit>
void ForEachRecord(const std::string& folder, Visit visit) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    SetLastError(ErrorFromErrno(errno));
    return;
  }
  const size_t suffixLength = sizeof kRecordSuffix - 1;
  while (dirent* entry = readdir(dir)) {
    size_t length = strlen(entry->d_name);
    if (length != kHandleTextLength + suffixLength ||
        strcmp(entry->d_name + kHandleTextLength, kRecordSuffix) != 0) {
      continue;
    }
    visit(static_cast<uint32_t>(strtoul(entry->d_name, nullptr, 16)), folder + "/" + entry->d_name);
  }
  closedir(dir);
}

// Under the folder lock: is this a file that a process killed while making a window
// left behind? Such a process leaves its socket without a record (killed between
// bind and publication) or the record's temporary copy (killed between its write and
// its rename); its socket then no longer listens.
bool IsOrphanedFile(const std::string& folder, std::string_view name) {
  const bool temporary = name.starts_with(kTemporaryPrefix);
  if (temporary) name.remove_prefix(sizeof kTemporaryPrefix - 1);
  uint32_t window = 0;
  if (!ParseHandleText(name, &window)) return false;
  struct stat info;
  // A socket with a record is the record sweep's to judge.
  if (!temporary && lstat(RecordPath(folder, window).c_str(), &info) == 0) return false;
  return !SocketListening(folder, window);
}

// Under the folder lock: removes the leftovers of every dead owner, whatever the
// class. FindWindow removes only the records of the class it looks for, and nothing
// else meets the files of a process killed before it published its record, so
// without this they would pile up with each crash until logout, and every look-up
// would read them all.
void RemoveDeadWindowsLocked(const std::string& folder) {
  ForEachRecord(folder, [&folder](uint32_t window, const std::string& /*path*/) {
    RemoveIfDeadLocked(folder, window);
  });
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> orphans;
  while (dirent* entry = readdir(dir)) {
    if (IsOrphanedFile(folder, entry->d_name)) orphans.push_back(folder + "/" + entry->d_name);
  }
  closedir(dir);
  for (const std::string& path : orphans) unlink(path.c_str());
}

}  // namespace

bool WindowsFolder(std::string* folder) {
  return NamespaceSubfolder(/*machineWide=*/false, "windows", folder);
}

std::string WindowSocketPath(const std::string& folder, uint32_t window) {
  return folder + "/" + HandleText(window);
}

WindowAddress::WindowAddress(const std::string& folder, uint32_t window)
    : path_(WindowSocketPath(folder, window)) {
  address_.sun_family = AF_UNIX;
  std::string target = path_;
  if (target.size() >= sizeof address_.sun_path) {
    folderFd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return;
    target = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + HandleText(window);
    if (target.size() >= sizeof address_.sun_path) return;
  }
  memcpy(address_.sun_path, target.c_str(), target.size() + 1);
  length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
}

WindowAddress::~WindowAddress() {
  if (folderFd_ >= 0) close(folderFd_);
}

int BindWindowSocket(const std::string& folder, uint32_t* window) {
  FolderLock lock(folder);
  if (!lock.held()) return -1;
  RemoveDeadWindowsLocked(folder);
  for (int attempt = 0; attempt < kHandleAttempts; ++attempt) {
    uint32_t candidate = RandomHandle();
    if (HandleInUse(folder, candidate)) continue;
    WindowAddress address(folder, candidate);
    if (!address.valid()) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      SetLastError(ErrorFromErrno(errno));
      return -1;
    }
    if (bind(fd, address.get(), address.length()) == 0) {
      // The folder is private already; the socket is too, for good measure.
      chmod(address.path().c_str(), 0600);
      if (listen(fd, SOMAXCONN) == 0) {
        *window = candidate;
        return fd;
      }
      unlink(address.path().c_str());
    }
    int error = errno;
    close(fd);
    if (error != EADDRINUSE) {
      SetLastError(ErrorFromErrno(error));
      return -1;
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return -1;
}

int PublishWindowRecord(const std::string& folder, const WindowRecord& record) {
  WindowRecord stamped = record;
  stamped.serial = Serial();
  std::string text = EncodeRecord(stamped);
  // A look-up reads no more than kMaxRecordBytes, and a zero byte in a name would split
  // it into fields the record does not have: either way the window could never be found.
  if (text.size() > kMaxRecordBytes || record.className.find('\0') != std::string::npos ||
      record.windowName.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::string temporary = folder + "/" + kTemporaryPrefix + HandleText(record.window);
  int fd = OpenObjectFile(AT_FDCWD, temporary, O_RDWR | O_CREAT | O_TRUNC);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return -1;
  }
  struct flock hold {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fcntl(fd, F_OFD_SETLK, &hold) == 0 &&
            rename(temporary.c_str(), RecordPath(folder, record.window).c_str()) == 0;
  if (!ok) {
    SetLastError(ErrorFromErrno(errno));
    unlink(temporary.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

void UnpublishWindow(const std::string& folder, uint32_t window) {
  // The record first: from then on nobody finds the window.
  unlink(RecordPath(folder, window).c_str());
  unlink(WindowSocketPath(folder, window).c_str());
}

uint32_t FindWindowRecord(const std::string& folder, std::optional<std::string_view> className,
                          std::optional<std::string_view> windowName) {
  uint32_t best = 0;
  uint64_t bestSerial = 0;
  std::vector<uint32_t> dead;
  auto matches = [&](const WindowRecord& record) {
    return record.topLevel &&
           (!className || EqualsIgnoringAsciiCase(*className, record.className)) &&
           (!windowName || EqualsIgnoringAsciiCase(*windowName, record.windowName));
  };
  ForEachRecord(folder, [&](uint32_t window, const std::string& path) {
    WindowRecord record;
    switch (LoadRecord(path, &record, matches)) {
      case RecordState::kDead:
        dead.push_back(window);
        return;
      case RecordState::kMissing:
        return;
      case RecordState::kLive:
        break;
    }
    if (!matches(record)) return;
    if (best == 0 || record.serial > bestSerial) {
      best = record.window;
      bestSerial = record.serial;
    }
  });
  for (uint32_t window : dead) RemoveDeadWindow(folder, window);
  return best;
}

bool ReadLiveWindowRecord(const std::string& folder, uint32_t window, WindowRecord* record) {
  return LoadRecord(RecordPath(folder, window), record) == RecordState::kLive &&
         record->window == window;
}

void RemoveDeadWindow(const std::string& folder, uint32_t window) {
  FolderLock lock(folder);
  if (lock.held()) RemoveIfDeadLocked(folder, window);
}

}  // namespace platform
