#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/message_box_isolated.h"
#include "platform/module_path.h"

namespace platform::message_box_isolated {
namespace {

// Leaves the child with standard input/output/error and the answer pipe only.
void CloseInheritedDescriptors(int pipeWriter) {
  if (pipeWriter == kAnswerDescriptor) {
    fcntl(kAnswerDescriptor, F_SETFD, 0);  // the dialog program must get it
  } else {
    dup2(pipeWriter, kAnswerDescriptor);  // without close-on-exec
    close(pipeWriter);
  }
  syscall(SYS_close_range, kAnswerDescriptor + 1, UINT_MAX, 0);
}

// Runs between fork and exec: async-signal-safe calls only, everything it needs
// prepared by the parent.
[[noreturn]] void RunChild(const char* program, char* const arguments[], int pipeWriter,
                           pid_t parent) {
  // A dialog nobody waits for any more must not stay on the screen.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  CloseInheritedDescriptors(pipeWriter);
  execv(program, arguments);
  const char result = kNotShown;
  [[maybe_unused]] ssize_t ignored = write(kAnswerDescriptor, &result, 1);
  _exit(127);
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
  const std::string program = ProgramFolder() + "/" + kDialogProgram;
  char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(caption.c_str()),
                             const_cast<char*>(text.c_str()), nullptr};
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
    RunChild(program.c_str(), arguments, fds[1], parent);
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
