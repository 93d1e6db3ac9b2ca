/*
 * Takes one waiting connection without blocking, returning -1 when none is taken.
 */
#include "platform/accept_linux.h"

#include <sys/socket.h>

#include <cerrno>
#include <ctime>

namespace platform {

int AcceptWaiting(int listenFd) {
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
    // 50 ms becomes 50,000,000 ns in tv_nsec, below the one-second limit nanosleep accepts.
    const timespec pause = {0, kAcceptShortagePauseMs * 1000L * 1000L};
    nanosleep(&pause, nullptr);
  }
  return -1;
}

}  // namespace platform
