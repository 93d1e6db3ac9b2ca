// Subfolders and creation locks of the namespaces. See namespace_files.h.
#include "platform/namespace_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// libcrypto's plain MD5 function: its EVP interface would link in the library's whole
// provider machinery, which every start would pay for in the loader.
#define OPENSSL_API_COMPAT 0x10100000L
#include <openssl/md5.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/last_error.h"
#include "platform/namespace_dir.h"

namespace platform {
namespace {

// How long a lock is waited for; process-wide, shortened only by tests.
std::atomic<std::chrono::milliseconds::rep> g_lockPatienceMs{5000};
constexpr size_t kMaxFileName = 255;

bool IsPlainByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '{' || c == '}' || c == '-' || c == '.';
}

constexpr int kLockFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;

// Makes the lock unnamed, opens it to all and only then gives it its name, so that a
// maker killed half-way never leaves a lock other users cannot open. -1 with errno
// (EEXIST when another process named its lock first).
int LinkUnnamedLock(const std::string& folder, const std::string& path) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  if (fchmod(fd, 0666) != 0 ||
      linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// For file systems without unnamed files, or without /proc: made under its name, then
// opened to all.
int CreateNamedLock(const std::string& path) {
  int fd = open(path.c_str(), kLockFlags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) fchmod(fd, 0666);
  return fd;
}

// Opens the folder's lock file, making it when missing. Everybody may open the lock of
// a machine-wide folder (flock needs no write access), so the maker opens it to all,
// whatever the umask.
int OpenLockFile(const std::string& folder) {
  const std::string path = folder + "/.lock";
  int fd = open(path.c_str(), kLockFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = LinkUnnamedLock(folder, path);
  if (fd < 0 && errno != EEXIST) fd = CreateNamedLock(path);
  // Made by another process meanwhile.
  if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), kLockFlags);
  return fd;
}

}  // namespace

bool NamespaceSubfolder(bool machineWide, const std::string& name, std::string* folder) {
  folder->clear();
  std::string base;
  if (!(machineWide ? MachineNamespaceDir(&base) : UserNamespaceDir(&base))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The per-user folder must be ours alone; in the machine-wide one each file keeps
  // its owner's permissions, which the sticky bit protects.
  const std::string path = base + "/" + name;
  if (!EnsureNamespaceFolder(path, machineWide ? 01777 : 0700, /*mustBeOwn=*/!machineWide)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  *folder = path;
  return true;
}

FolderLock::FolderLock(const std::string& folder) {
  int fd = OpenLockFile(folder);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Held for a few microseconds by a creator: poll with growing pauses, bounded.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockPatienceMs);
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

int OpenObjectFile(int folderFd, const std::string& name, int flags) {
  constexpr mode_t kObjectFileMode = 0600;
  flags |= O_CLOEXEC | O_NOFOLLOW;
  int fd = openat(folderFd, name.c_str(), flags, kObjectFileMode);
  struct stat info;
  if (fd < 0 && errno == EACCES &&
      fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
      info.st_uid == geteuid() && fchmodat(folderFd, name.c_str(), kObjectFileMode, 0) == 0) {
    fd = openat(folderFd, name.c_str(), flags, kObjectFileMode);
  }
  if (fd < 0 || (flags & O_CREAT) == 0) return fd;
  // Made now, or earlier by a process of ours: either way no umask decides its mode.
  if (fstat(fd, &info) == 0 && info.st_uid == geteuid() &&
      (info.st_mode & 07777) != kObjectFileMode) {
    fchmod(fd, kObjectFileMode);
  }
  return fd;
}

void SetFolderLockPatience(std::chrono::milliseconds patience) {
  g_lockPatienceMs = patience.count();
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
  if (escaped.size() <= kMaxFileName) return escaped;
  // Too long for a file name: the beginning stays readable, and the digest of the whole
  // name tells apart long names that share it.
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  escaped.resize(kMaxFileName - 1 - 2 * MD5_DIGEST_LENGTH);
  escaped.push_back('~');
  for (unsigned char byte : digest) {
    escaped.push_back(kHex[byte >> 4]);
    escaped.push_back(kHex[byte & 15]);
  }
  return escaped;
}

size_t NameLengthInUnits(const std::string& name) {
  size_t units = 0;
  for (unsigned char c : name) {
    if ((c & 0xC0) != 0x80) ++units;  // continuation bytes belong to their lead's unit
    if (c >= 0xF0) ++units;           // beyond the basic plane: a surrogate pair
  }
  return units;
}

}  // namespace platform
