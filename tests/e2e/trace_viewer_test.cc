// corvane-trace against real launcher processes: a person runs the viewer in one
// terminal and starts the launcher in another.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/injected_fault.h"
#include "support/install_tree.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using test_support::InstallTree;
using test_support::WaitUntil;
using ::testing::HasSubstr;
using ::testing::Not;

// Built by literal concatenation with the build's binary directory, so it can be constexpr.
constexpr char kViewer[] = CORVANE_BIN_DIR "/corvane-trace";
constexpr char kMagnet[] = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
// Every test waits for this line before starting a launcher, so the session exists before any
// event is sent.
constexpr char kListening[] = "listening to {04E75C72-FB32-4810-9F68-E0A3AFBB6086}";

// An installation whose engine returns as soon as it has recorded its call.
class QuickTree : public InstallTree {
 public:
  QuickTree() { SetEnv("CORVANE_KERNEL_RETURN_AT_ONCE", "1"); }
};

TEST(TraceViewer, PrintsTheEventsOfALauncherStartedWhileItListens) {
  QuickTree tree;
  pid_t viewer = tree.StartProgram(kViewer, {"--level", "4", "--seconds", "60"});
  ASSERT_TRUE(tree.WaitForOutput(viewer, kListening)) << tree.OutputSoFar(viewer);

  auto launcher = tree.Run({kMagnet});
  ASSERT_TRUE(launcher.exited) << launcher.output;
  // The launcher was enabled within its registration, before its entry point ran.
  EXPECT_THAT(launcher.output, HasSubstr("Tracing enabled for Level 4"));
  // The viewer must have printed the load line before SIGINT, or the final output check could race
  // with it.
  ASSERT_TRUE(tree.WaitForOutput(viewer, "] load KESTKernel.dll\n")) << tree.OutputSoFar(viewer);

  kill(viewer, SIGINT);  // Ctrl-C
  auto result = tree.Wait(viewer);
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  // Expected line: a date and time with milliseconds, the name "info" padded, numeric level 4, pid
  // and tid, then a bracket with the source file engine_handoff.cc, a function and a line number,
  // then the message.
  EXPECT_THAT(result.output,
              ::testing::ContainsRegex(
                  "\n[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} info +4 pid "
                  "[0-9]+ tid [0-9]+ \\[[^\n]*engine_handoff\\.cc - [^\n]+ - [0-9]+\\] "
                  "load KESTKernel\\.dll\n"));
  EXPECT_THAT(result.output, Not(HasSubstr(" verbose 5 ")));  // above the level asked for
}

TEST(TraceViewer, RawOptionDumpsEachRecordAndCountBoundsTheRun) {
  QuickTree tree;
  // With --count 1 the viewer stops after the first event, so the test waits for it without
  // sending a signal.
  pid_t viewer = tree.StartProgram(kViewer, {"--raw", "--count", "1", "--seconds", "60"});
  ASSERT_TRUE(tree.WaitForOutput(viewer, kListening)) << tree.OutputSoFar(viewer);
  auto launcher = tree.Run({kMagnet});
  ASSERT_TRUE(launcher.exited) << launcher.output;

  auto result = tree.Wait(viewer);  // ends by itself after one event
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  // Size, zero word, type 20 or 21, a level from 2 to 5.
  EXPECT_THAT(result.output,
              ::testing::ContainsRegex("\n    0000: [0-9a-f]{2} [0-9a-f]{2} 00 00 1[45] 0[2-5] "))
      << result.output;
  EXPECT_THAT(result.output, HasSubstr("corvane-trace: 1 event(s)"));
}

// A record the kernel has no memory for is lost, not the session: the viewer goes on
// receiving the launcher's later events. strace makes the first send fail.
TEST(TraceViewer, KeepsReceivingALaunchersEventsAfterOneCouldNotBeSent) {
  // Without the fault injection the first send cannot be made to fail, so the test is skipped
  // rather than failed.
  if (!test_support::CanInjectFaults()) GTEST_SKIP() << "needs strace to make a call fail";
  QuickTree tree;
  pid_t viewer = tree.StartProgram(kViewer, {"--level", "4", "--seconds", "60"});
  ASSERT_TRUE(tree.WaitForOutput(viewer, kListening)) << tree.OutputSoFar(viewer);

  auto launcher = tree.Wait(tree.StartProgram(
      test_support::StraceProgram(),
      test_support::StraceArguments({"sendmsg", "ENOMEM", "1"}, {tree.launcher(), kMagnet})));
  ASSERT_TRUE(launcher.exited) << launcher.output;
  // The launcher itself reports the failed send and still runs to the end.
  ASSERT_THAT(launcher.output, HasSubstr("TraceEvent() event failed"));
  EXPECT_TRUE(tree.WaitForOutput(viewer, "] load KESTKernel.dll\n")) << tree.OutputSoFar(viewer);
  kill(viewer, SIGINT);
  tree.Wait(viewer);
}

// Output into a pipe nobody reads: Ctrl-C still ends the viewer, and with it the
// session, so that another viewer can listen.
TEST(TraceViewer, StopsOnRequestWhileItsOutputPipeIsFull) {
  QuickTree tree;
  int output[2];
  // O_CLOEXEC keeps the pipe out of the launchers the test starts later; only the dup2 gives the
  // viewer its end as stdout.
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  // The pipe is shrunk so a few raw records fill it. The result is not checked, so on failure the
  // pipe keeps its default size.
  fcntl(output[1], F_SETPIPE_SZ, 4096);
  const std::string errors = tree.root() + "/viewer.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // stdout goes into the unread pipe, so the listening line is looked for in a file that stderr is
  // sent to.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t viewer = tree.Spawn(kViewer, {kViewer, "--raw", "--seconds", "60"}, actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed so that the viewer holds the only one.
  close(output[1]);
  ASSERT_TRUE(WaitUntil([&] {
    return test_support::ReadFile(errors).find(kListening) != std::string::npos;
  })) << test_support::ReadFile(errors);
  for (int start = 0; start < 3; ++start) ASSERT_TRUE(tree.Run({kMagnet}).exited);

  kill(viewer, SIGINT);
  auto result = tree.Wait(viewer);
  EXPECT_TRUE(result.exited) << "the viewer did not stop";
  EXPECT_EQ(result.exitCode, 0);
  // The read end stays open until the viewer has ended, so a full pipe blocks its writes rather
  // than failing them. SIGINT has to end it while it is blocked.
  close(output[0]);
  // A second viewer reaching the listening state shows the first one released the session.
  pid_t next = tree.StartProgram(kViewer, {"--seconds", "60"});
  EXPECT_TRUE(tree.WaitForOutput(next, kListening)) << tree.OutputSoFar(next);
  kill(next, SIGTERM);
  tree.Wait(next);
}

TEST(TraceViewer, StartedWithoutStandardStreamsWritesIntoNoFileOfTheSession) {
  QuickTree tree;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Closing 0, 1 and 2 lets the next files the viewer opens take those numbers. The check below
  // shows that event text did not reach the session's lock file through one of them.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  const pid_t viewer = tree.Spawn(kViewer, {kViewer, "--seconds", "60"}, actions);
  posix_spawn_file_actions_destroy(&actions);
  const std::string session =
      tree.runtimeFolder() + "/corvane/trace/{04E75C72-FB32-4810-9F68-E0A3AFBB6086}";
  const std::string lock = session + ".lock";
  // The state is written when the session enables the providers.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(session + ".state"); }));
  ASSERT_TRUE(tree.Run({kMagnet}).exited);
  kill(viewer, SIGTERM);
  EXPECT_TRUE(tree.Wait(viewer).exited);
  EXPECT_EQ(std::filesystem::file_size(lock), 0u) << "event lines went into the session's lock";
}

TEST(TraceViewer, ASecondViewerIsToldThatOneListensAlready) {
  InstallTree tree;
  pid_t first = tree.StartProgram(kViewer, {"--seconds", "60"});
  ASSERT_TRUE(tree.WaitForOutput(first, kListening)) << tree.OutputSoFar(first);
  auto second = tree.Wait(tree.StartProgram(kViewer, {"--seconds", "60"}));
  ASSERT_TRUE(second.exited);
  // The refused second viewer exits with 1, and the first goes on to exit with 0.
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_THAT(second.output, HasSubstr("another trace session already listens"));
  kill(first, SIGTERM);
  EXPECT_EQ(tree.Wait(first).exitCode, 0);
}

TEST(TraceViewer, RefusesArgumentsItDoesNotKnow) {
  InstallTree tree;
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--level"}, {"--level", "256"}, {"--count", "x"}, {"--verbose"}}) {
    auto result = tree.Wait(tree.StartProgram(kViewer, arguments));
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 2) << arguments[0];
    EXPECT_THAT(result.output, HasSubstr("usage: corvane-trace"));
  }
}

}  // namespace
