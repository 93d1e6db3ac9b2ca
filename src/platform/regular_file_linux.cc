/*
 * Opens with O_NONBLOCK so the open never waits, then keeps the descriptor only when fstat shows a
 * regular file, otherwise EACCES.
 */
#include "platform/regular_file_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenRegularFile(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat opened;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) return fd;
  ::close(fd);
  errno = EACCES;
  return -1;
}

}  // namespace platform
