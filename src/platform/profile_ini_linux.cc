// Private profile files on disk.
//
// Writers serialise their read-modify-write with an flock on the file itself, and
// readers take it shared, so a reader never sees a write half done. Most writes
// (a record rewritten on every start, to the same length or longer) overwrite the
// file in place: one write within the first page, which the kernel copies whole, so
// even a writer killed mid-call leaves the old text or the new. A write that would
// shrink the file, or outgrow a page, renames a complete new file over it instead;
// renaming over a file costs the file system a flush of the new one (on ext4), which
// every start would pay for. Since the rename swaps the file for a new one, a process
// that waited on the old file checks after locking that the path still names the file
// it locked, and otherwise locks again; no lock file is left beside the profile.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>

#include "platform/profile_ini.h"
#include "platform/profile_text.h"
#include "platform/regular_file_linux.h"

namespace platform {
namespace {

// A writer holds the lock for a few milliseconds; one that stops while holding it
// (a debugger, SIGSTOP) must not hang every later start, so waiting is bounded.
constexpr std::chrono::milliseconds kLockWaitLimit{5000};
constexpr std::chrono::milliseconds kLockRetryPause{2};
// The kernel copies a write into one page in one piece.
constexpr size_t kPageBytes = 4096;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool ReadAll(int fd, std::string* content) {
  content->clear();
  char buffer[8192];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content->append(buffer, static_cast<size_t>(count));
  }
}

// Writes the whole text from the start of the file.
bool WriteAllAt(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    ssize_t count = ::pwrite(fd, content.data() + written, content.size() - written,
                             static_cast<off_t>(written));
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(count);
  }
  return true;
}

bool SameFile(int fd, const std::string& path) {
  struct stat locked, current;
  return ::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &current) == 0 &&
         locked.st_dev == current.st_dev && locked.st_ino == current.st_ino;
}

void Pause(std::chrono::milliseconds duration) {
  timespec pause{0, static_cast<long>(std::chrono::nanoseconds(duration).count())};
  ::nanosleep(&pause, nullptr);
}

bool LockWithinLimit(int fd, int operation, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pause(kLockRetryPause);
  }
}

// Opens and locks the file the path names at the moment the lock is held. A writer
// (`forWriting`) creates a missing file, never its folder, and locks it exclusively.
// False when the file cannot be opened, is no regular file, or cannot be locked in
// time; in the last case it is left open in `file`.
bool OpenLocked(const std::string& path, bool forWriting, FileDescriptor* file) {
  const int flags = forWriting ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
  const int operation = forWriting ? LOCK_EX : LOCK_SH;
  auto deadline = std::chrono::steady_clock::now() + kLockWaitLimit;
  for (;;) {
    file->Reset(OpenRegularFile(path, flags, 0666));
    if (file->get() < 0) return false;
    if (!LockWithinLimit(file->get(), operation, deadline)) return false;
    if (SameFile(file->get(), path)) return true;
    // Another writer replaced the file while we waited: lock the new one.
  }
}

// Whether `updated` can overwrite `old` in place with a write a kill cannot split:
// it covers the whole old text (nothing to cut off afterwards) within one page.
bool CanOverwriteInPlace(const std::string& old, const std::string& updated) {
  return updated.size() >= old.size() && updated.size() <= kPageBytes;
}

// Puts the old text back over a write cut short, into blocks the file already has.
bool PutBack(int fd, const std::string& old) {
  return WriteAllAt(fd, old) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0;
}

// Past the old end the write needs new blocks, and a full file system (or a file-size
// limit) can stop it there with the head of the new text already over the old one:
// the old text goes back, so that a refused write leaves the file as it was instead of
// cut short.
bool OverwriteInPlace(int fd, const std::string& old, const std::string& updated) {
  if (WriteAllAt(fd, updated)) return true;
  PutBack(fd, old);  // refused either way
  return false;
}

// Writes `content` to a new file beside `path` and renames it over `path`. No fsync:
// the main process writes its record on every start, and a flush costs it several
// milliseconds there. A crash of the process still leaves the old file or the new
// one (and ext4 flushes a file renamed over another one by itself).
bool ReplaceFile(const std::string& path, int oldFd, const std::string& content) {
  // Named after the file, cut so that the suffix still fits a file name: a profile whose
  // name is near the limit must take a replacement like any other.
  constexpr size_t kSuffixBytes = sizeof(".XXXXXX") - 1;
  const size_t nameStart = path.rfind('/') + 1;  // npos + 1: no folder, the name is all
  const size_t nameBytes = std::min(path.size() - nameStart, size_t{NAME_MAX} - kSuffixBytes);
  std::string temp = path.substr(0, nameStart + nameBytes) + ".XXXXXX";
  FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return false;
  struct stat old;
  // The new file keeps the old one's permissions (mkostemp makes it 0600).
  bool ok = ::fstat(oldFd, &old) == 0 && ::fchmod(out.get(), old.st_mode & 07777) == 0 &&
            WriteAllAt(out.get(), content);
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path) {
  FileDescriptor file;
  // A writer stuck holding the lock (a debugger, SIGSTOP) is waited for only so long;
  // the file is then read as it stands.
  OpenLocked(path, /*forWriting=*/false, &file);
  std::string text;
  if (file.get() < 0 || !ReadAll(file.get(), &text)) return defaultValue;
  return FindProfileValue(text, section, key).value_or(defaultValue);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path) {
  // A line break in a name or value would write entries nobody asked for.
  if (!IsStorableProfileEntry(section, key, value)) return false;
  FileDescriptor file;
  if (!OpenLocked(path, /*forWriting=*/true, &file)) return false;
  std::string text;
  if (!ReadAll(file.get(), &text)) return false;
  std::string updated = SetProfileValue(text, section, key, value);
  if (CanOverwriteInPlace(text, updated)) return OverwriteInPlace(file.get(), text, updated);
  return ReplaceFile(path, file.get(), updated);
}

}  // namespace platform
