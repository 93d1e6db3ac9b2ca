#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"
#include "platform/regular_file_linux.h"
#include "platform/sequential_file.h"

namespace platform {

Handle OpenFileForSequentialScan(const std::string& path) {
  // Only a regular file has an end to read to; a folder is refused as CreateFileW does.
  const int fd = OpenRegularFile(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return Handle();
  }
  // A hint only: a file system that ignores it still reads correctly.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Handle(fd, HandleKind::kFile);
}

uint32_t GetFileSizeLow(const Handle& file) {
  struct stat info;
  if (!file || fstat(file.fd(), &info) != 0) {
    SetLastError(file ? ErrorFromErrno(errno) : ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(info.st_size) & 0xFFFFFFFFu);
}

bool ReadFile(const Handle& file, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (!file || file.kind() != HandleKind::kFile) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  ssize_t got;
  do {
    got = read(file.fd(), buffer, bytes);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  *bytesRead = static_cast<uint32_t>(got);
  return true;
}

Handle OpenDiscardSink() {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) SetLastError(ErrorFromErrno(errno));
  return Handle(fd, HandleKind::kFile);
}

bool ReadFileIntoSink(const Handle& file, const Handle& sink, uint32_t bytes, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (!file || file.kind() != HandleKind::kFile || !sink) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  ssize_t got;
  do {
    got = sendfile(sink.fd(), file.fd(), nullptr, bytes);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // The handles are sound, so EINVAL means a file without splice support, as on
    // procfs; such a refusal comes before any data has moved.
    const bool unsupported = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    SetLastError(unsupported ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno));
    return false;
  }
  *bytesRead = static_cast<uint32_t>(got);
  return true;
}

}  // namespace platform
