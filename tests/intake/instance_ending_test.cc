// Ending an old instance: the grace time, the kill, and the waits for what it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "instance_test_support.h"
#include "intake/instance_detection.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "support/trace_capture.h"

namespace {

using instance_test::InstanceTest;

class EndOldProcessTest : public InstanceTest {};

TEST_F(EndOldProcessTest, InstanceThatLingersPastItsGraceIsKilled) {
  auto& instance = StartInstance("60");
  const auto start = std::chrono::steady_clock::now();
  EndOldProcessById(instance.pid(), options_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(instance.WasKilled());
}

TEST_F(EndOldProcessTest, InstanceThatEndsWithinItsGraceIsNotKilled) {
  auto& instance = StartInstance("0.2");
  options_.oldProcessGraceMs = 10000;
  EndOldProcessById(instance.pid(), options_);
  int status = -1;
  ASSERT_TRUE(instance.child().Wait(&status));
  EXPECT_TRUE(WIFEXITED(status)) << "it was killed although it ended in time";
}

// Letter case does not matter in image names.
TEST_F(EndOldProcessTest, ImageNameInCapitalsCountsAsAnInstance) {
  auto& instance = StartInstance("60", "CORVANE.EXE");
  EndOldProcessById(instance.pid(), options_);
  EXPECT_TRUE(instance.WasKilled());
}

// A "-Restart:" number that names another program, or this very process, leads to no
// kill and no wait, even while a live instance holds its mutexes.
TEST_F(EndOldProcessTest, ProcessThatIsNoOldInstanceIsLeftAloneWithoutWaiting) {
  platform::Handle liveInstance =
      platform::CreateMutex(/*initialOwner=*/true, std::string(kAppMutexName));
  auto& other = StartInstance("60", "sleep");
  for (uint32_t pid : {other.pid(), platform::GetCurrentProcessId()}) {
    SCOPED_TRACE(pid);
    EndOldProcessById(pid, options_);
    EXPECT_EQ(clock_.pauses(), 0);
  }
  EXPECT_TRUE(other.Running());
}

TEST_F(EndOldProcessTest, NumbersThatNameNoProcessDoNothing) {
  platform::Handle liveInstance =
      platform::CreateMutex(/*initialOwner=*/true, std::string(kAppMutexName));
  auto& gone = StartInstance("0");
  const uint32_t gonePid = gone.pid();
  gone.child().Wait();
  for (uint32_t pid : {0u, gonePid, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(pid);
    EndOldProcessById(pid, options_);
    EXPECT_EQ(clock_.pauses(), 0);
  }
}

// After the kill the start waits for the old instance's mutexes, but not for ever: a
// mutex that stays gives up at the bound, and a warning says so.
TEST_F(EndOldProcessTest, WaitForTheOldMutexesEndsAtTheBound) {
  platform::Handle stuck = platform::CreateMutex(/*initialOwner=*/true, std::string(kAppMutexName));
  auto& instance = StartInstance("60");
  test_support::TraceCapture trace(kTraceLevelWarning);
  EndOldProcessById(instance.pid(), options_);
  EXPECT_TRUE(instance.WasKilled());
  EXPECT_EQ(clock_.pauses(), options_.vanish.bound / options_.vanish.interval);
  const std::vector<std::string> warnings = trace.Texts(kTraceLevelWarning);
  EXPECT_TRUE(std::ranges::any_of(warnings, [](const std::string& text) {
    return text.find("gave up waiting for the application mutexes to go after 200 ms") !=
           std::string::npos;
  })) << testing::PrintToString(warnings);
}

// Another start became the main instance while the predecessor was being ended: its
// mutexes will not go, nor will the window it makes just before it claims them, and
// either says so at once.
TEST_F(EndOldProcessTest, InstanceInThePredecessorsPlaceEndsTheWaitAtOnce) {
  for (const bool successorClaimedItsMutexes : {true, false}) {
    SCOPED_TRACE(successorClaimedItsMutexes ? "window and mutexes" : "window only");
    auto& predecessor = StartInstance("60");
    platform::Handle successor;
    if (successorClaimedItsMutexes) {
      successor = platform::CreateMutex(/*initialOwner=*/true, std::string(kAppMutexName));
    }
    instance_test::ShellCommandWindow successorsWindow;
    const int pausesBefore = clock_.pauses();
    EXPECT_FALSE(EndOldProcess(platform::OpenProcess(predecessor.pid()), options_));
    EXPECT_TRUE(predecessor.WasKilled());
    EXPECT_EQ(clock_.pauses(), pausesBefore);
  }
}

TEST_F(EndOldProcessTest, NullHandleOnlyWaitsForTheMutexesToGo) {
  EndOldProcess(platform::Handle(), options_);
  EXPECT_EQ(clock_.pauses(), 0) << "nothing held: nothing to wait for";
}

// An old instance that could not be opened (it ended before it could be) leaves no
// process to end; an instance that holds the mutexes and has its window runs on all
// the same. That is said at once, not after a wait for a window that will not go.
TEST_F(EndOldProcessTest, UnopenedOldInstanceWithAnInstanceRunningOnEndsTheWaitAtOnce) {
  platform::Handle successor =
      platform::CreateMutex(/*initialOwner=*/true, std::string(kAppMutexName));
  instance_test::ShellCommandWindow successorsWindow;
  EXPECT_FALSE(EndOldProcess(platform::Handle(), options_));
  EXPECT_EQ(clock_.pauses(), 0);
}

}  // namespace
