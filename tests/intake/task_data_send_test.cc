#include "intake/task_data_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "intake_roles.h"
#include "platform/file_mapping.h"
#include "support/role_process.h"
#include "support/trace_capture.h"
#include "thread_shortage.h"

namespace {

using intake_test::TextItemLine;
using test_support::RoleProcess;

class TaskDataSendTest : public ::testing::Test {
 protected:
  // Names of this test's own, so its windows meet nobody else's.
  static CTaskDataSend::Options MakeOptions() {
    static std::atomic<int> counter{0};
    CTaskDataSend::Options options;
    const std::string suffix = std::to_string(++counter);
    options.nodeWindowClass = "TestNodeClass" + suffix;
    options.nodeWindowName = "TestNodeWindow" + suffix;
    options.pollInterval = std::chrono::milliseconds(2);
    return options;
  }

  // A node window in a process of its own.
  bool StartNodeWindow(RoleProcess* process, bool crash = false) {
    std::vector<std::string> arguments = {options_.nodeWindowClass, options_.nodeWindowName};
    if (crash) arguments.push_back("crash");
    return process->Start(intake_test::kNodeWindowRole, arguments) && process->Expect("ready");
  }

  test_support::IsolatedNamespace namespace_;
  CTaskDataSend::Options options_ = MakeOptions();
  CTaskDataSend sender_{options_};
};

std::string Line(RoleProcess* process) {
  std::string line;
  return process->ReadLine(&line) ? line : "<nothing>";
}

// Out of threads for a moment: the item waits, and the next one starts the flusher
// that delivers both in order.
TEST_F(TaskDataSendTest, AnItemWaitsWhileNoFlusherCanStart) {
  {
    intake_test::ThreadShortage shortage;
    sender_.SendTaskData2Node(1, "first");
    EXPECT_EQ(sender_.PendingCount(), 1u);
  }
  RoleProcess node;
  ASSERT_TRUE(StartNodeWindow(&node));
  sender_.SendTaskData2Node(1, "second");
  EXPECT_EQ(Line(&node), TextItemLine(1, "first", (5 + 1) * 2));
  EXPECT_EQ(Line(&node), TextItemLine(1, "second", (6 + 1) * 2));
}

TEST_F(TaskDataSendTest, AnItemIsDeliveredAtOnceWhileTheNodeWindowExists) {
  RoleProcess node;
  ASSERT_TRUE(StartNodeWindow(&node));
  sender_.SendTaskData2Node(1, "magnet:?xt=urn:btih:01");
  EXPECT_EQ(sender_.PendingCount(), 0u);
  // cbData counts the UTF-16 units and the terminator.
  EXPECT_EQ(Line(&node), TextItemLine(1, "magnet:?xt=urn:btih:01", (22 + 1) * 2));
  sender_.SendTaskData2Node(8, "");
  EXPECT_EQ(Line(&node), TextItemLine(8, "", 2));
  sender_.SendTaskData2Node(4, "\xE4\xB8\xAD/\xF0\x9F\x98\x80");  // one unit, '/', a pair
  EXPECT_EQ(Line(&node), TextItemLine(4, "\xE4\xB8\xAD/\xF0\x9F\x98\x80", (4 + 1) * 2));
  sender_.SendAgentTask(6, 0x1234567890ull);
  EXPECT_EQ(Line(&node), "item 6 id " + std::to_string(0x1234567890ull));
}

TEST_F(TaskDataSendTest, ItemsOfUnknownTypesOrWithoutAnIdAreDropped) {
  for (int type : {0, 9, -1}) {
    sender_.SendTaskData2Node(type, "x");
    sender_.SendAgentTask(type, 5);
  }
  sender_.SendAgentTask(6, 0);
  EXPECT_EQ(sender_.PendingCount(), 0u);
}

TEST_F(TaskDataSendTest, QueuedItemsArriveInArrivalOrderOnceTheWindowAppears) {
  sender_.SendTaskData2Node(8, "Corvane.exe magnet:?xt=1");
  sender_.SendTaskData2Node(1, "magnet:?xt=1");
  sender_.SendAgentTask(7, 42);
  sender_.SendTaskData2Node(5, "q");
  EXPECT_EQ(sender_.PendingCount(), 4u);
  RoleProcess node;
  ASSERT_TRUE(StartNodeWindow(&node));
  EXPECT_EQ(Line(&node), TextItemLine(8, "Corvane.exe magnet:?xt=1", 50));
  EXPECT_EQ(Line(&node), TextItemLine(1, "magnet:?xt=1", 26));
  EXPECT_EQ(Line(&node), "item 7 id 42");
  EXPECT_EQ(Line(&node), TextItemLine(5, "q", 4));
}

// The user interface gets a command line before the links taken from it, even when its
// window appears between the two.
TEST_F(TaskDataSendTest, ALaterItemNeverOvertakesQueuedOnes) {
  options_.pollInterval = std::chrono::hours(1);  // only a new item makes it look again
  CTaskDataSend sender(options_);
  sender.SendTaskData2Node(8, "Corvane.exe magnet:?xt=2");
  RoleProcess node;
  ASSERT_TRUE(StartNodeWindow(&node));
  sender.SendTaskData2Node(1, "magnet:?xt=2");
  EXPECT_EQ(Line(&node), TextItemLine(8, "Corvane.exe magnet:?xt=2", 50));
  EXPECT_EQ(Line(&node), TextItemLine(1, "magnet:?xt=2", 26));
}

// The user interface may go away and come back (a restart); an item that found no
// window meanwhile must not be left behind by a flusher that already ended.
TEST_F(TaskDataSendTest, AnItemQueuedAfterTheFlusherEndedArrivesWhenTheWindowIsBack) {
  sender_.SendTaskData2Node(8, "first");
  {
    RoleProcess node;
    ASSERT_TRUE(StartNodeWindow(&node));
    EXPECT_EQ(Line(&node), TextItemLine(8, "first", 12));
    node.Finish();
  }
  sender_.SendTaskData2Node(8, "second");
  RoleProcess node;
  ASSERT_TRUE(StartNodeWindow(&node));
  EXPECT_EQ(Line(&node), TextItemLine(8, "second", 14));
}

TEST_F(TaskDataSendTest, ACrashOfTheNodeWindowsOwnerReleasesTheSenderAndLaterItemsWait) {
  RoleProcess crashing;
  ASSERT_TRUE(StartNodeWindow(&crashing, /*crash=*/true));
  // Returns (with 0 inside) as soon as the owner is gone, instead of waiting for ever.
  sender_.SendTaskData2Node(1, "http://example.org/lost");
  EXPECT_NE(crashing.Finish(), 0);
  sender_.SendTaskData2Node(1, "http://example.org/kept");
  RoleProcess node;
  ASSERT_TRUE(StartNodeWindow(&node));
  EXPECT_EQ(Line(&node), TextItemLine(1, "http://example.org/kept", 48));
}

// The browser agent may let go of a task's section once it has announced the task; the
// queued task holds it, so its data is still there when the user interface looks.
TEST_F(TaskDataSendTest, AQueuedAgentTaskKeepsItsSectionUntilItIsDelivered) {
  const std::string name = CTaskDataSend::AgentTaskSectionName(81);
  {
    const platform::Handle agents = platform::CreateFileMapping(platform::PAGE_READWRITE, 64, name);
    ASSERT_TRUE(agents);
    sender_.SendAgentTask(6, 81);
  }
  EXPECT_TRUE(platform::OpenFileMapping(platform::FILE_MAP_READ, false, name));
  RoleProcess node;
  ASSERT_TRUE(StartNodeWindow(&node));
  EXPECT_EQ(Line(&node), "item 6 id 81");
  EXPECT_EQ(sender_.PendingCount(), 0u);  // waits for the flusher to be done
  EXPECT_FALSE(platform::OpenFileMapping(platform::FILE_MAP_READ, false, name));
}

// A task whose section is already gone (the agent ended, say) still reaches the user
// interface; a warning names the section that was missing.
TEST_F(TaskDataSendTest, AnAgentTaskWithoutItsSectionIsQueuedAfterAWarning) {
  test_support::TraceCapture trace(kTraceLevelWarning);
  sender_.SendAgentTask(7, 82);
  EXPECT_EQ(sender_.PendingCount(), 1u);
  const std::vector<std::string> warnings = trace.Texts(kTraceLevelWarning);
  EXPECT_TRUE(std::ranges::any_of(warnings, [](const std::string& text) {
    return text.find("OpenFileMapping CorvaneAgent.Unicode_TaskData_00000052 failed, err: 2") !=
           std::string::npos;
  })) << testing::PrintToString(warnings);
  RoleProcess node;
  ASSERT_TRUE(StartNodeWindow(&node));
  EXPECT_EQ(Line(&node), "item 7 id 82");
}

TEST(AgentTaskSectionNameTest, OnlyTheLow32BitsOfTheIdNameTheSection) {
  EXPECT_EQ(CTaskDataSend::AgentTaskSectionName(0x12345678ABCD5678ull),
            "CorvaneAgent.Unicode_TaskData_abcd5678");
  EXPECT_EQ(CTaskDataSend::AgentTaskSectionName(0x1Full), "CorvaneAgent.Unicode_TaskData_0000001f");
}

}  // namespace
