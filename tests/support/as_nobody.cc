#include "support/as_nobody.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/pipe_text.h"

namespace test_support {

std::optional<std::string> RunAsNobody(const std::function<std::string()>& scenario) {
  if (geteuid() != 0) return std::nullopt;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(pipeFds[0]);
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
      WriteAllText(pipeFds[1], "could not become nobody");
      _exit(0);
    }
    // A marker before the result: a scenario that crashed writes nothing, one that
    // succeeded an empty result.
    WriteAllText(pipeFds[1], "R" + scenario());
    _exit(0);
  }
  close(pipeFds[1]);
  const std::string result = ReadAllText(pipeFds[0]);
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  if (result.empty() || result[0] != 'R') {
    return result.empty() ? "the scenario ended without a result (crashed?)" : result;
  }
  return result.substr(1);
}

}  // namespace test_support
