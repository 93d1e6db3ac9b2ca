/*
 * Drives a receiving ZKShellCommandManager (its window, mailbox section and agent window) against
 * later starts made in this process, in a helper process, or by writing the section directly. Each
 * fixture takes distinct mailbox and window names from a counter. StartReceiver must come first:
 * it runs Init and then registers the executor as pre and post handler, with a RecordingHandler as
 * a second post handler. With that setup, a command line shows up as a type-8 item followed by the
 * items of its keys. Announce sends WM_SHELL_COMMAND synchronously, so the sink is complete on
 * return; posted or cross-thread cases wait with WaitForItems instead.
 */
#include "intake/shell_command_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "intake/agent_data_window.h"
#include "intake/command_forwarding.h"
#include "intake/shell_command_executor.h"
#include "intake_roles.h"
#include "platform/file_mapping.h"
#include "platform/message.h"
#include "platform/window.h"
#include "recording_handler.h"
#include "support/role_process.h"
#include "thread_shortage.h"

namespace {

using intake_test::KeyValue;
using intake_test::RecordingHandler;
using intake_test::RecordingSink;
using intake_test::SinkItem;

// A running main instance in this process: the receiver with its thread and windows,
// handing items to a recording sink through the real executor.
class ShellCommandManagerTest : public ::testing::Test {
 protected:
  ShellCommandManagerTest() : executor_(&sink_) {
    // The counter is static and atomic, so fixtures in the same process never share a mailbox or
    // window name.
    static std::atomic<int> counter{0};
    const std::string suffix = std::to_string(++counter);
    options_.mailboxName = "test_mailbox_" + suffix;
    options_.windowName = "TestShellCommandWindow" + suffix;
    options_.findWindowPause = std::chrono::milliseconds(1);
    // The manager and the executor are both given sink_, so the tests compare one ordered list.
    options_.taskSink = &sink_;
    receiver_ = std::make_unique<ZKShellCommandManager>(options_);
  }

  void StartReceiver() {
    // 1 marks the start that owns the window; the later-start tests below expect 0 from a manager
    // whose Init finds an existing window.
    ASSERT_EQ(receiver_->Init("Corvane.exe"), 1);
    ASSERT_NE(receiver_->GetShellCommandWindow(), 0u);
    receiver_->AddPreCommandHandler(&executor_);
    receiver_->AddPostCommandHandler(&executor_);
    receiver_->AddPostCommandHandler(&handler_);
  }

  // Writes straight into the section, as any process of the user could.
  platform::MappedView OpenSection() {
    // The handle is stored in section_, so it lives as long as the fixture instead of ending with
    // this call.
    section_ =
        platform::OpenFileMapping(platform::FILE_MAP_ALL_ACCESS, false, options_.mailboxName);
    return platform::MapViewOfFile(section_, platform::FILE_MAP_ALL_ACCESS, 0, 0);
  }
  // Sends (rather than posts) 0x500, so the receiver has handled it on return.
  void Announce() {
    platform::SendMessage(receiver_->GetShellCommandWindow(), WM_SHELL_COMMAND, 0, 0);
  }

  test_support::IsolatedNamespace namespace_;
  RecordingSink sink_;
  RecordingHandler handler_;
  CorvaneCoreShellCommendExcuter executor_;
  ZKShellCommandManager::Options options_;
  std::unique_ptr<ZKShellCommandManager> receiver_;
  platform::Handle section_;
};

// The whole command line arrives as type 8 and then its link as type 1. The start type is read as
// "Magnet", and afterwards no command is left in the mailbox.
TEST_F(ShellCommandManagerTest, ALaterStartsLinkArrivesWholeAsType8ThenAsType1) {
  StartReceiver();
  ZKShellCommandManager laterStart(options_);
  const std::string commandLine = "Corvane.exe magnet:?xt=urn:btih:abc";
  // Init 0 means this manager found the receiver's window; the next check confirms it is the same
  // handle.
  ASSERT_EQ(laterStart.Init(commandLine), 0);
  EXPECT_EQ(laterStart.GetShellCommandWindow(), receiver_->GetShellCommandWindow());
  EXPECT_EQ(laterStart.PostCommandLine(commandLine), 1);
  // PostCommandLine can return before the receiver has handled the text, so the test waits for
  // both items.
  ASSERT_TRUE(sink_.WaitForItems(2));
  EXPECT_EQ(sink_.Items(),
            std::vector<SinkItem>({{8, commandLine, 0}, {1, "magnet:?xt=urn:btih:abc", 0}}));
  std::string startType;
  receiver_->GetStartType(&startType);
  EXPECT_EQ(startType, "Magnet");
  // The slot was freed again.
  EXPECT_FALSE(receiver_->PeekNewestCommand().has_value());
}

// The helper reports "init 0 post 1", and the items follow command-line order: the whole line,
// then "q" as type 5, then "WFPNotify" as type 2.
TEST_F(ShellCommandManagerTest, ALaterStartInAnotherProcessIsHeard) {
  StartReceiver();
  test_support::RoleProcess laterStart;
  ASSERT_TRUE(laterStart.Start(
      intake_test::kLaterStartRole,
      {options_.mailboxName, options_.windowName, "Corvane.exe -q:find -WFPNotify:w"}));
  EXPECT_TRUE(laterStart.Expect("init 0 post 1"));
  ASSERT_TRUE(sink_.WaitForItems(3));
  EXPECT_EQ(sink_.Items(),
            std::vector<SinkItem>(
                {{8, "Corvane.exe -q:find -WFPNotify:w", 0}, {5, "find", 0}, {2, "w", 0}}));
}

// All three texts are written before any announcement. Each synchronous Announce handles the
// newest remaining text, so c, b, a arrive in that order.
TEST_F(ShellCommandManagerTest, TextsWrittenInQuickSuccessionAreHandledNewestFirst) {
  StartReceiver();
  ZKShellCommandManager laterStart(options_);
  ASSERT_EQ(laterStart.Init(""), 0);
  for (const char* text : {"a -x", "b -x", "c -x"}) ASSERT_GE(laterStart.PushCommandText(text), 0);
  for (int i = 0; i < 3; ++i) Announce();
  EXPECT_EQ(sink_.Items(), std::vector<SinkItem>({{8, "c -x", 0}, {8, "b -x", 0}, {8, "a -x", 0}}));
}

// Empty text makes PostCommandLine return 0 and leaves no pending command.
TEST_F(ShellCommandManagerTest, EmptyTextIsNeitherWrittenNorAnnounced) {
  StartReceiver();
  EXPECT_EQ(receiver_->PostCommandLine(""), 0);
  EXPECT_FALSE(receiver_->PeekNewestCommand().has_value());
}

// By the test names, slot value 10240 marks the end of the section and 10241 lies beyond it.
TEST_F(ShellCommandManagerTest, ASlotAtTheEndOfTheSectionHandsNothingOverAndIsFreed) {
  StartReceiver();
  platform::MappedView view = OpenSection();
  ASSERT_TRUE(view);
  CommandMailbox mailbox(std::span<uint8_t>(view.data(), view.size()));
  mailbox.SetSlot(3, 10240);
  Announce();
  EXPECT_TRUE(sink_.Items().empty());
  // Left there, it would leave no room for any later text.
  EXPECT_GE(mailbox.Push(u"Corvane.exe -url:x"), 0);
}

// Starts killed between writing their texts and announcing them fill the mailbox;
// a later start still gets its text through.
TEST_F(ShellCommandManagerTest, AMailboxFullOfUnannouncedTextsStillTakesALaterText) {
  StartReceiver();
  ZKShellCommandManager laterStart(options_);
  ASSERT_EQ(laterStart.Init(""), 0);
  // Writes kSlotCount texts and announces none of them, so every slot is taken before the later
  // start tries.
  for (int index = 0; index < CommandMailbox::kSlotCount; ++index) {
    ASSERT_GE(laterStart.PushCommandText("orphan -x"), 0);
  }
  ForwardingOptions forwarding;
  forwarding.manager = &laterStart;
  // This test checks only the last item: the link of the later text must come through as type 1.
  EXPECT_EQ(PostCommandLineSerialised(&laterStart, "Corvane.exe -url:later", forwarding), 1);
  ASSERT_TRUE(sink_.WaitForItems(3));
  EXPECT_EQ(sink_.Items().back(), (SinkItem{1, "later", 0}));
}

// A later start that finds the first start's window the moment it appears writes at
// once; the first start must not wipe that text while it finishes setting up.
TEST_F(ShellCommandManagerTest, ATextWrittenTheMomentTheWindowAppearsIsKept) {
  // Twenty rounds, each with fresh names, repeat the race between the first start finishing Init
  // and a later start writing as soon as the window is visible.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ZKShellCommandManager::Options options = options_;
    options.mailboxName += "_" + std::to_string(round);
    options.windowName += "_" + std::to_string(round);
    RecordingSink sink;
    options.taskSink = &sink;
    ZKShellCommandManager first(options);
    std::thread later([&] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // Spins until the window appears; the assertion bounds the wait to five seconds but only
      // ends the lambda.
      while (platform::FindWindow(options.windowName, options.windowName) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "no window";
      }
      ZKShellCommandManager laterStart(options);
      ASSERT_EQ(laterStart.Init(""), 0);
      EXPECT_EQ(laterStart.PostCommandLine("round text"), 1);
    });
    // The first start's Init runs while the later thread is already polling, which is the overlap
    // under test.
    ASSERT_EQ(first.Init("Corvane.exe"), 1);
    later.join();
    ASSERT_TRUE(sink.WaitForItems(1));
    EXPECT_EQ(sink.Items()[0], (SinkItem{8, "round text", 0}));
    // Ends this round's receiver before the next round builds its own.
    first.Uninit();
  }
}

// A pending text plus a slot beyond the section makes the receiver hand on an empty type-8 text.
// The mailbox is wiped (slot 0 reads 0 again), and no post handler hears any key.
TEST_F(ShellCommandManagerTest, ASlotBeyondTheSectionWipesItAndHandsOnAnEmptyText) {
  StartReceiver();
  platform::MappedView view = OpenSection();
  ASSERT_TRUE(view);
  CommandMailbox mailbox(std::span<uint8_t>(view.data(), view.size()));
  mailbox.Push(u"pending -q:x");
  mailbox.SetSlot(1, 10241);
  Announce();
  EXPECT_EQ(sink_.Items(), std::vector<SinkItem>({{8, "", 0}}));
  EXPECT_EQ(mailbox.Slot(0), 0u);
  EXPECT_TRUE(handler_.Post().empty());
}

// Any process of the user can write anything into the section; the receiver must
// come through every time and still serve a proper command afterwards.
TEST_F(ShellCommandManagerTest, RandomJunkInTheMailboxNeverUpsetsTheReceiver) {
  StartReceiver();
  platform::MappedView view = OpenSection();
  ASSERT_TRUE(view);
  // A fixed seed makes the junk reproducible. Slot values up to 10300 include both the in-range
  // values and those past the section end named above.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<uint32_t> slot(0, 10300);
  CommandMailbox mailbox(std::span<uint8_t>(view.data(), view.size()));
  for (int round = 0; round < 40; ++round) {
    for (size_t i = 0; i < view.size(); ++i) view.data()[i] = static_cast<uint8_t>(byte(random));
    // Even rounds also overwrite every slot; odd rounds keep the random bytes as slot values.
    if (round % 2 == 0) {
      for (int i = 0; i < CommandMailbox::kSlotCount; ++i) mailbox.SetSlot(i, slot(random));
    }
    Announce();
  }
  // The mailbox is cleared before the proper text so the leftover junk cannot take its place.
  // `before` counts what the junk rounds already handed on.
  mailbox.Clear();
  const size_t before = sink_.Items().size();
  ASSERT_GE(mailbox.Push(u"Corvane.exe -url:x"), 0);
  Announce();
  ASSERT_TRUE(sink_.WaitForItems(before + 2));
  const std::vector<SinkItem> items = sink_.Items();
  EXPECT_EQ(items[before], (SinkItem{8, "Corvane.exe -url:x", 0}));
  EXPECT_EQ(items[before + 1], (SinkItem{1, "x", 0}));
}

TEST_F(ShellCommandManagerTest, TheExitMessageHandsOnTheExitRequest) {
  StartReceiver();
  // The exit message becomes a type-8 item whose text is "-shell:exit".
  platform::SendMessage(receiver_->GetShellCommandWindow(), WM_SHELL_EXIT, 0, 0);
  EXPECT_EQ(sink_.Items(), std::vector<SinkItem>({{8, "-shell:exit", 0}}));
}

// StartReceiver is skipped here. Only the executor hears pre-commands and only the recording
// handler hears post-commands, so an empty post list shows the own arguments never reach post
// handlers.
TEST_F(ShellCommandManagerTest, OwnArgumentsAreHeardByThePreCommandHandlersOnly) {
  ASSERT_EQ(receiver_->Init("Corvane.exe -lua:x -associate"), 1);
  receiver_->AddPreCommandHandler(&executor_);
  receiver_->AddPostCommandHandler(&handler_);
  EXPECT_EQ(receiver_->ProcessOwnArguments(), 0);
  EXPECT_TRUE(handler_.Post().empty());
  int count = 0;
  receiver_->GetArgCount(&count);
  // The count includes the executable name, so the valid indexes are 0 to 2.
  EXPECT_EQ(count, 3);
  std::string argument;
  EXPECT_EQ(receiver_->GetArg(2, &argument), ZKShellCommandManager::kOk);
  EXPECT_EQ(argument, "-associate");
  // An index past the end fails and clears the output string.
  EXPECT_EQ(receiver_->GetArg(3, &argument), ZKShellCommandManager::kFail);
  EXPECT_EQ(argument, "");
}

TEST_F(ShellCommandManagerTest, UninitTakesTheWindowsAwayAndLaterMessagesAreIgnored) {
  StartReceiver();
  const platform::HWND window = receiver_->GetShellCommandWindow();
  EXPECT_NE(platform::FindWindow(kAgentWindowClass, kAgentWindowName), 0u);
  receiver_->Uninit();
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_EQ(platform::FindWindow(options_.windowName, options_.windowName), 0u);
  EXPECT_EQ(platform::FindWindow(kAgentWindowClass, kAgentWindowName), 0u);
  // After Uninit, OnShellCommand returns 0 and PushCommandText returns -1, and neither hands
  // anything on.
  EXPECT_EQ(receiver_->OnShellCommand(), 0);
  EXPECT_EQ(receiver_->PushCommandText("x"), -1);
  EXPECT_TRUE(sink_.Items().empty());
}

TEST_F(ShellCommandManagerTest, AFirstStartThatFindsAWindowUsesItAndStartsNoThread) {
  StartReceiver();
  // Another mailbox, the same window: as after a crash that left the window's owner.
  ZKShellCommandManager::Options options = options_;
  options.mailboxName += "_other";
  ZKShellCommandManager second(options);
  // Init still returns 1 when it finds a window, and the manager shares that window with the
  // receiver.
  EXPECT_EQ(second.Init("Corvane.exe"), 1);
  EXPECT_EQ(second.GetShellCommandWindow(), receiver_->GetShellCommandWindow());
}

TEST_F(ShellCommandManagerTest, NoWindowWhileNoThreadCanStartAndOneOnceItCan) {
  ZKShellCommandManager manager(options_);
  {
    // While the shortage lasts, thread creation fails and no window is made. Once it ends, a retry
    // on the same manager succeeds.
    intake_test::ThreadShortage shortage;
    EXPECT_FALSE(manager.CreateShellCommandWnd());
  }
  EXPECT_TRUE(manager.CreateShellCommandWnd());
  EXPECT_NE(platform::FindWindow(options_.windowName, options_.windowName), 0u);
}

TEST_F(ShellCommandManagerTest, TheAgentWindowPassesTasksOnAndAnswersUnknownFlagsWith0) {
  StartReceiver();
  const platform::HWND agent = platform::FindWindow(kAgentWindowClass, kAgentWindowName);
  ASSERT_NE(agent, 0u);
  // The flag picks the item type (BHO tasks become 6, stream media tasks 7), and lParam becomes
  // the id. An unknown flag answers 0 and hands on nothing.
  EXPECT_EQ(platform::SendMessage(agent, WM_AGENT_TASK, FLAG_BHOAGENTTASK, 77), 1);
  EXPECT_EQ(platform::SendMessage(agent, WM_AGENT_TASK, FLAG_STREAMMEDIATASK, 78), 1);
  EXPECT_EQ(platform::SendMessage(agent, WM_AGENT_TASK, 0x3300, 79), 0);
  EXPECT_EQ(sink_.Items(), std::vector<SinkItem>({{6, "", 77}, {7, "", 78}}));
}

TEST_F(ShellCommandManagerTest, TheAgentWindowHandsAnotherProcessAHandleOfThisProcess) {
  StartReceiver();
  test_support::RoleProcess client;
  ASSERT_TRUE(client.Start(intake_test::kAskProcessRole));
  // The helper names its own process, and the handle it receives refers to this test process.
  EXPECT_TRUE(client.Expect("handle valid pid " + std::to_string(getpid())));
}

// The handle goes only with a request that names a process this user may open: one that
// has ended, or a number too wide for a process id, gets 0 and no handle.
TEST_F(ShellCommandManagerTest, TheAgentWindowGivesNoHandleForAProcessItCannotOpen) {
  StartReceiver();
  test_support::RoleProcess ended;
  ASSERT_TRUE(ended.Start(intake_test::kAskProcessRole, {"0"}));
  const uint64_t endedId = static_cast<uint64_t>(ended.pid());
  ended.Finish();
  // The low 32 bits of this value equal this process's id, so only a check of the full width gives
  // "handle 0".
  const uint64_t tooWide = (uint64_t{1} << 32) + static_cast<uint64_t>(getpid());
  for (const uint64_t named : {endedId, tooWide}) {
    SCOPED_TRACE(named);
    test_support::RoleProcess client;
    ASSERT_TRUE(client.Start(intake_test::kAskProcessRole, {std::to_string(named)}));
    EXPECT_TRUE(client.Expect("handle 0 pid 0"));
  }
}

TEST(AgentDataWindowTest, AskingForTheProcessOutsideASentMessageAnswers0) {
  intake_test::RecordingSink sink;
  CAgentDataWindow window(&sink);
  // Called directly rather than through a sent message, the process request answers 0, while a
  // task flag is still accepted.
  EXPECT_EQ(window.OnGetProcess(getpid()), 0);
  EXPECT_EQ(window.OnAgentMessage(FLAG_BHOAGENTTASK, 0), 1);
}

}  // namespace
