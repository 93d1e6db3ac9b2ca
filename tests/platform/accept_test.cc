// Taking connections when the process has run out of descriptors.
#include "platform/accept_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

// A process out of descriptors, with a connection waiting on a listener it polls,
// would find the listener readable again at once for as long as the shortage lasts;
// each try pauses instead. Runs in a child, whose descriptor limit it lowers: exit 0
// when no connection was taken and the try paused.
int TryToAcceptWithoutDescriptors() {
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // An abstract name the kernel picks, so that another run of this test at the same time
  // (a second build's suite, say) never finds the name taken.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)) != 0) return 2;
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 2;
  if (listen(listener, 4) != 0) return 3;
  const int client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) return 4;
  const rlimit limit = {static_cast<rlim_t>(client + 1), static_cast<rlim_t>(client + 1)};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 5;
  for (int fd = 0; fd < client; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && dup(client) < 0) break;  // fill every free number
  }
  const auto start = std::chrono::steady_clock::now();
  if (platform::AcceptWaiting(listener) >= 0) return 6;
  const auto paused = std::chrono::steady_clock::now() - start;
  return paused >= std::chrono::milliseconds(platform::kAcceptShortagePauseMs) ? 0 : 7;
}

TEST(AcceptWaiting, OutOfDescriptorsItPausesInsteadOfReturningAtOnce) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(TryToAcceptWithoutDescriptors());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
