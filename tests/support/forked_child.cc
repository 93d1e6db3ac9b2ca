#include "support/forked_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

namespace test_support {
namespace {

std::string ReadAllText(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

size_t ThreadsRunning() {
  std::error_code error;
  const std::filesystem::directory_iterator tasks("/proc/self/task", error);
  return error ? 0 : static_cast<size_t>(std::distance(tasks, {}));
}

}  // namespace

void WriteAllText(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

std::optional<std::string> RunInForkedChild(const std::function<void(int out)>& body) {
  // The child has only the thread that forked. Had another thread held a lock the body
  // needs (the allocator's, say), the child would wait for it forever, and the test
  // with it, now and then.
  if (const size_t threads = ThreadsRunning(); threads > 1) {
    ADD_FAILURE() << "forked while " << threads << " threads ran; fork before starting them";
    return std::nullopt;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(pipeFds[0]);
    body(pipeFds[1]);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string result = ReadAllText(pipeFds[0]);
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  return result;
}

}  // namespace test_support
