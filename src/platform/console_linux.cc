#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

// Whether standard output takes a write now without waiting, and has a reader.
bool StandardOutputWritable() {
  pollfd output = {STDOUT_FILENO, POLLOUT, 0};
  if (poll(&output, 1, 0) != 1) return false;
  return (output.revents & POLLOUT) != 0 && (output.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

void WriteToConsole(std::string_view text) {
  if (text.empty() || !StandardOutputWritable()) return;
  // The reader may still go between the look and the write: SIGPIPE is held back for
  // this thread meanwhile, and one raised by the write is taken back before it ends.
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
  if (write(STDOUT_FILENO, text.data(), text.size()) < 0 && errno == EPIPE) {
    const timespec noWait = {0, 0};
    sigtimedwait(&brokenPipe, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform
