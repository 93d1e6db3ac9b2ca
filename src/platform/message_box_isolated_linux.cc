#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/message_box_isolated.h"
#include "platform/message_box_x11.h"

namespace platform::message_box_isolated {
namespace {

// What the child writes into the pipe: one byte.
constexpr char kAnsweredOk = 'O';
constexpr char kAnsweredCancel = 'C';
constexpr char kNotShown = 'N';

constexpr int kChildPipe = 3;

// Leaves the child with standard input/output/error and the answer pipe only.
void CloseInheritedDescriptors(int pipeWriter) {
  if (pipeWriter != kChildPipe) {
    dup2(pipeWriter, kChildPipe);
    close(pipeWriter);
  }
  syscall(SYS_close_range, kChildPipe + 1, UINT_MAX, 0);
}

[[noreturn]] void RunChild(const std::string& caption, const std::string& text, int pipeWriter,
                           pid_t parent) {
  // A dialog nobody waits for any more must not stay on the screen.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  CloseInheritedDescriptors(pipeWriter);
  MessageBoxAnswer answer = MessageBoxAnswer::kCancel;
  char result = kNotShown;
  if (message_box_x11::ShowDialog(caption, text, &answer)) {
    result = answer == MessageBoxAnswer::kOk ? kAnsweredOk : kAnsweredCancel;
  }
  ssize_t ignored = write(kChildPipe, &result, 1);
  (void)ignored;
  _exit(0);  // no at-exit handlers or destructors of the launcher's objects here
}

// The child's byte, or 0 when it ended without writing one.
char ReadResult(int pipeReader) {
  char result = 0;
  ssize_t got;
  do {
    got = read(pipeReader, &result, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 ? result : 0;
}

void Reap(pid_t child) {
  // ECHILD when the launcher ignores SIGCHLD: the kernel has reaped it already.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool ShowDialog(const std::string& caption, const std::string& text, MessageBoxAnswer* answer) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    RunChild(caption, text, fds[1], parent);
  }
  close(fds[1]);
  char result = ReadResult(fds[0]);
  close(fds[0]);
  Reap(child);
  if (result == kNotShown) return false;
  *answer = result == kAnsweredOk ? MessageBoxAnswer::kOk : MessageBoxAnswer::kCancel;
  return true;
}

}  // namespace platform::message_box_isolated
