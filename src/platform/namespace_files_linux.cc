// Subfolders and creation locks of the namespaces. See namespace_files.h.
#include "platform/namespace_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/last_error.h"
#include "platform/namespace_dir.h"

namespace platform {
namespace {

constexpr auto kLockPatience = std::chrono::seconds(5);
constexpr size_t kMaxFileName = 255;

bool IsPlainByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '{' || c == '}' || c == '-' || c == '.';
}

}  // namespace

bool NamespaceSubfolder(bool machineWide, const std::string& name, std::string* folder) {
  folder->clear();
  std::string base;
  if (!(machineWide ? MachineNamespaceDir(&base) : UserNamespaceDir(&base))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const mode_t mode = machineWide ? 01777 : 0700;
  std::string path = base + "/" + name;
  if (mkdir(path.c_str(), mode) == 0) {
    chmod(path.c_str(), mode);  // the umask may have narrowed it
  } else if (errno != EEXIST) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The per-user folder must be ours alone; in the machine-wide one each file keeps
  // its owner's permissions, which the sticky bit protects.
  if (!machineWide && (info.st_uid != geteuid() || (info.st_mode & 077) != 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  *folder = path;
  return true;
}

FolderLock::FolderLock(const std::string& folder) {
  std::string path = folder + "/.lock";
  // Everybody may open the lock of a machine-wide folder; flock needs no write access.
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return;
  }
  fchmod(fd, 0666);  // fails harmlessly on another user's lock file
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Held for a few microseconds by a creator: poll with growing pauses, bounded.
    auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
    auto pause = std::chrono::microseconds(20);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        SetLastError(ErrorFromErrno(errno));
        close(fd);
        return;
      }
      if (std::chrono::steady_clock::now() >= giveUp) {
        SetLastError(ERROR_TIMEOUT);
        close(fd);
        return;
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(5)) pause *= 2;
    }
  }
  fd_ = fd;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);  // closing drops the flock
}

std::string EscapeForFileName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsPlainByte(c) && !(i == 0 && c == '.')) {
      escaped.push_back(static_cast<char>(c));
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[c >> 4]);
      escaped.push_back(kHex[c & 15]);
    }
  }
  if (escaped.empty() || escaped.size() > kMaxFileName) return std::string();
  return escaped;
}

}  // namespace platform
