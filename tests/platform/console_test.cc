// Console text from a process whose standard output nobody reads.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Runs WriteToConsole in a child whose standard output is the pipe's write end, and
// tells how the child ended: "exit 0", "signal N", or "still running" after 5 s.
std::string WriteIntoPipe(int pipeWriteEnd) {
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeWriteEnd, STDOUT_FILENO);
    platform::WriteToConsole("a line for nobody\n");
    _exit(0);
  }
  int status = 0;
  for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
    if (waited == 500) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return "still running";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

TEST(WriteToConsole, APipeWithoutAReaderNeitherKillsNorHoldsTheProcessUp) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EQ(WriteIntoPipe(ends[1]), "exit 0");
  close(ends[1]);
}

TEST(WriteToConsole, AFullPipeNeitherKillsNorHoldsTheProcessUp) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (write(ends[1], block.data(), block.size()) > 0) {
  }
  // The child's write end waits, as a normal standard output does.
  fcntl(ends[1], F_SETFL, 0);
  EXPECT_EQ(WriteIntoPipe(ends[1]), "exit 0");
  close(ends[0]);
  close(ends[1]);
}

TEST(WriteToConsole, AReaderGetsTheText) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(WriteIntoPipe(ends[1]), "exit 0");
  close(ends[1]);
  char text[64] = {};
  EXPECT_EQ(read(ends[0], text, sizeof text - 1), 18);
  EXPECT_STREQ(text, "a line for nobody\n");
  close(ends[0]);
}

}  // namespace
