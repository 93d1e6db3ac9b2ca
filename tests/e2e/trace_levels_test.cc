// The level a viewer asks for decides which of a launcher's events it gets.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/install_tree.h"

namespace {

using test_support::InstallTree;
using ::testing::HasSubstr;
using ::testing::Not;

// The viewer is taken from the build's binary directory, not from the installation tree.
const std::string kViewer = std::string(CORVANE_BIN_DIR) + "/corvane-trace";

// Runs a renderer start while a viewer listens at `level`; returns what the viewer printed.
std::string ViewTheStart(InstallTree& tree, int level, const std::string& lastExpected) {
  // The renderer starts only after the viewer reports that it is listening, so events from the
  // start are sent to an open session.
  const pid_t viewer = tree.StartProgram(kViewer, {"--level", std::to_string(level)});
  EXPECT_TRUE(tree.WaitForOutput(viewer, "listening", 5000)) << tree.OutputSoFar(viewer);
  auto start = tree.Run({"--type=renderer"});
  EXPECT_TRUE(start.exited);
  // With an empty lastExpected nothing is awaited; the viewer is stopped right away and whatever
  // it printed is returned.
  if (!lastExpected.empty()) {
    EXPECT_TRUE(tree.WaitForOutput(viewer, lastExpected, 5000)) << tree.OutputSoFar(viewer);
  }
  kill(viewer, SIGTERM);
  // SIGTERM ends the viewer, and Wait collects all of its output, not only what appeared before
  // the signal.
  return tree.Wait(viewer).output;
}

TEST(TraceLevels, ViewerAtVerboseSeesEveryEventFromTheFirstOne) {
  InstallTree tree;
  tree.SetEnv("CORVANE_KERNEL_RETURN_AT_ONCE", "1");
  // Level 5 must show the "] Enter" events that level 4 does not, along with the RunMain start
  // that carries the launcher's command line.
  const std::string output = ViewTheStart(tree, 5, "RunMain end.");
  EXPECT_THAT(output, HasSubstr("KestNamespace::RunMain"));
  EXPECT_THAT(output, HasSubstr("] RunMain start. lpCmdLine: " + tree.launcherInCommandLine()));
  EXPECT_THAT(output, HasSubstr("ZKStatHelper::InitRendererZKStat - "));
  EXPECT_THAT(output, HasSubstr("] Enter"));
}

TEST(TraceLevels, VerboseEventsAppearOnlyWhenAskedFor) {
  InstallTree tree;
  tree.SetEnv("CORVANE_KERNEL_RETURN_AT_ONCE", "1");
  const std::string output = ViewTheStart(tree, 4, "RunMain end.");
  EXPECT_THAT(output, HasSubstr("] RunMain start."));
  EXPECT_THAT(output, Not(HasSubstr("] Enter")));
}

TEST(TraceLevels, LevelZeroMeansUpToWarnings) {
  InstallTree tree;
  tree.SetEnv("CORVANE_KERNEL_RETURN_AT_ONCE", "1");
  // No event is expected at level 0, so there is nothing to wait for before stopping the viewer.
  const std::string output = ViewTheStart(tree, 0, "");
  EXPECT_THAT(output, Not(HasSubstr("] RunMain start.")));
  EXPECT_THAT(output, Not(HasSubstr("] Enter")));
}

}  // namespace
