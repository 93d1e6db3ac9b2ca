#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file_linux.h"

namespace platform {

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool FolderExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DeleteFile(const std::string& path) {
  // A file held open for appending is in use (see OpenRegularFileForAppending). The
  // exclusive lock is kept until the name is gone, so no process can take the file
  // up in between.
  // A symbolic link is deleted itself; its target is neither opened nor locked.
  const int fd = OpenRegularFile(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  const bool deleted = ::unlink(path.c_str()) == 0;
  if (fd >= 0) ::close(fd);
  return deleted;
}

std::optional<FileTime> GetFileLastWriteTime(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileTimeFromTimespec(info.st_mtim);
}

bool SetFileLastWriteTime(const std::string& path, FileTime lastWriteTime) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
  times[1] = TimespecFromFileTime(lastWriteTime);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

namespace {

std::FILE* OpenRegularFileAsStream(const std::string& path, int flags, const char* mode) {
  const int fd = OpenRegularFile(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (!file) ::close(fd);
  return file;
}

}  // namespace

std::FILE* OpenRegularFileForReading(const std::string& path) {
  return OpenRegularFileAsStream(path, O_RDONLY, "rb");
}

std::FILE* OpenRegularFileForAppending(const std::string& path) {
  // Files appended to live in folders other users may write (the day log), where a
  // link planted in the file's place would have us write to, or cut, a file of its
  // choosing.
  std::FILE* file = OpenRegularFileAsStream(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, "a");
  // Marks the file as in use for as long as it is open, so that DeleteFile in another
  // process leaves it alone as Windows would, instead of taking its name while lines
  // are still written to it. Shared: every appender holds it at once.
  if (file) ::flock(::fileno(file), LOCK_SH | LOCK_NB);
  return file;
}

std::optional<uint64_t> FileSize(std::FILE* file) {
  struct stat info;
  if (::fstat(::fileno(file), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

bool TruncateFile(std::FILE* file) { return ::ftruncate(::fileno(file), 0) == 0; }

}  // namespace platform
