#include "support/private_pid_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/pipe_text.h"

namespace test_support {
namespace {

// The first byte of what process 1 reports: a result follows, or namespaces are not
// available here.
constexpr char kResult = 'R';
constexpr char kUnavailable = 'U';

// Process 1 of the namespace: a /proc of its own, then the scenario.
[[noreturn]] void RunAsNamespaceInit(int out, const std::function<std::string()>& scenario) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    WriteAllText(out, std::string_view(&kUnavailable, 1));
    _exit(0);
  }
  WriteAllText(out, std::string(1, kResult) + scenario());
  _exit(0);
}

}  // namespace

std::optional<std::string> RunInPrivatePidNamespace(const std::function<std::string()>& scenario) {
  if (geteuid() != 0) return std::nullopt;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(pipeFds[0]);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      WriteAllText(pipeFds[1], std::string_view(&kUnavailable, 1));
      _exit(0);
    }
    const pid_t init = fork();  // the first child in the new namespace is its process 1
    if (init == 0) RunAsNamespaceInit(pipeFds[1], scenario);
    close(pipeFds[1]);
    int status = 0;
    if (init > 0) waitpid(init, &status, 0);
    _exit(0);
  }
  close(pipeFds[1]);
  const std::string result = ReadAllText(pipeFds[0]);
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  if (result.empty()) return std::string("the scenario ended without a result (crashed?)");
  if (result[0] == kUnavailable) return std::nullopt;
  return result.substr(1);
}

}  // namespace test_support
