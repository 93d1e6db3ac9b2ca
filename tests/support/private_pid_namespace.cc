#include "support/private_pid_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/forked_child.h"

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
  const std::optional<std::string> result = RunInForkedChild([&](int out) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      WriteAllText(out, std::string_view(&kUnavailable, 1));
      return;
    }
    const pid_t init = fork();  // the first child in the new namespace is its process 1
    if (init == 0) RunAsNamespaceInit(out, scenario);
    if (init > 0) waitpid(init, nullptr, 0);
  });
  if (!result) return std::nullopt;
  if (result->empty()) return std::string("the scenario ended without a result (crashed?)");
  if ((*result)[0] == kUnavailable) return std::nullopt;
  return result->substr(1);
}

}  // namespace test_support
