// Forwarding a later start's command line: the text rules, the hand-over to a running
// instance, and writes into the mailbox that neither collide nor give up too early.
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "instance_test_support.h"
#include "intake/command_forwarding.h"
#include "intake/command_forwarding_text.h"
#include "intake/command_mailbox.h"
#include "intake/shell_command_manager.h"
#include "intake/task_data_send.h"
#include "platform/command_line.h"
#include "platform/file_mapping.h"
#include "platform/mutex.h"

namespace {

using instance_test::FakeWaitClock;

TEST(WorkingCopyTest, OnlyTheExactAgentFileSwitchIsRewritten) {
  struct Case {
    const char* commandLine;
    const char* workingCopy;
  };
  const Case cases[] = {
      {"Corvane.exe /AgentFile /tmp/a.txt", "Corvane.exe -AgentFile:/tmp/a.txt"},
      {"x /AgentFile a /AgentFile b", "x -AgentFile:a -AgentFile:b"},
      {"x /agentfile a", "x /agentfile a"},
      {"x /AgentFile", "x /AgentFile"},
      {"x //AgentFile /AgentFile a", "x /-AgentFile:-AgentFile:a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeWorkingCopy(c.commandLine), c.workingCopy) << c.commandLine;
  }
}

TEST(RestartProcessIdTest, ReadsTheNumberAfterTheFirstColonLikeWcstol) {
  struct Case {
    const char* workingCopy;
    std::optional<uint32_t> processId;
  };
  const Case cases[] = {
      {"Corvane.exe magnet:?xt=1", std::nullopt},
      {"Corvane.exe -Restart:1234", 1234},
      {"Corvane.exe -Restart: \t+42 more", 42},
      {"Corvane.exe -Restart:12abc", 12},
      {"Corvane.exe -Restart:", 0},
      {"Corvane.exe -Restart", 0},
      // The drive letter's colon comes first: the number read is 0, no process.
      {"C:\\Corvane\\Corvane.exe -Restart:1234", 0},
      {"Corvane.exe -Restart:-5", static_cast<uint32_t>(-5)},
      {"Corvane.exe -Restart:99999999999", 0x7FFFFFFFu},
      {"Corvane.exe -Restart:-99999999999", 0x80000000u},
      // Past the range of 64 bits too: 2^64 + 1234 must not wrap round to process 1234.
      {"Corvane.exe -Restart:18446744073709552850", 0x7FFFFFFFu},
      {"Corvane.exe -Restart:-18446744073709552850", 0x80000000u},
      {"Corvane.exe -restart:77", std::nullopt},
      // Only an argument of its own: not the text inside a link or a file name.
      {"Corvane.exe x:2/Show-Restart.torrent", std::nullopt},
      {"Corvane.exe \"a -Restart:5\"", std::nullopt},
      {"/opt/x-Restart/Corvane.exe :5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RestartProcessId(c.workingCopy), c.processId) << c.workingCopy;
  }
}

TEST(StartTypeValueTest, RunsFromTheColonToTheNextBlankInclusive) {
  struct Case {
    const char* workingCopy;
    const char* value;
  };
  const Case cases[] = {
      {"Corvane.exe", ""},
      {"Corvane.exe -StartType:Magnet -x", "Magnet "},
      {"Corvane.exe -StartType:Magnet", "Magnet"},
      {"Corvane.exe -StartType", "Corvane.exe -StartType"},
      {"Corvane.exe -StartType x:y z", "y "},
      {"Corvane.exe -starttype:lower", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartTypeValue(c.workingCopy), c.value) << c.workingCopy;
  }
}

TEST(ForwardedTextTest, BringToTopOnlyForStartsThatJustAskToBeShown) {
  const std::string copy = "WORKING COPY";
  struct Case {
    std::vector<std::string> arguments;
    const char* startType;
    std::string forwarded;
  };
  const Case cases[] = {
      {{}, "T", "-window:bringtotop -ActiveType:T"},
      {{"Corvane.exe"}, "", copy},
      {{"-starttype:x"}, "", "-window:bringtotop -ActiveType:"},
      {{"-starttype:x", "-quicklaunch:1"}, "v ", "-window:bringtotop -quicklaunch:1-ActiveType:v "},
      {{"-UnfinishTaskNum:3", "-starttype:x"},
       "",
       "-window:bringtotop -UnfinishTaskNum:3-ActiveType:"},
      {{"-STARTTYPE:x", "-QUICKLAUNCH:1"}, "", "-window:bringtotop -QUICKLAUNCH:1-ActiveType:"},
      {{"Corvane.exe", "-starttype:x"}, "", copy},
      {{"-starttype:x", "magnet:?xt=1"}, "", copy},
      {{"-starttype:x", "-quicklaunch:1", "more"}, "", copy},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseForwardedText(c.arguments, copy, c.startType), c.forwarded)
        << c.arguments.size() << " arguments";
  }
}

TEST(RelativePathTest, ExistingFilesNamedRelativelyBecomeAbsolute) {
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::WriteFile(dir.Join("list.torrent"), "d"));
  ASSERT_TRUE(test_support::WriteFile(dir.Join("my file.torrent"), "d"));
  ASSERT_TRUE(test_support::WriteFile(dir.Join("sub/inner.torrent"), "d"));
  // A switch stays a switch even where a file of its name lies in the folder.
  ASSERT_TRUE(test_support::WriteFile(dir.Join("-associate"), "d"));
  // The folder "sub" exists but is no file.
  auto isRegularFile = [](const std::string& path) { return test_support::ReadFile(path) == "d"; };
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> expected;
  };
  const std::string d = dir.path();
  const Case cases[] = {
      {{"Corvane.exe", "list.torrent"}, {"Corvane.exe", d + "/list.torrent"}},
      {{"Corvane.exe", "./sub/../list.torrent"}, {"Corvane.exe", d + "/list.torrent"}},
      {{"Corvane.exe", "my file.torrent"}, {"Corvane.exe", d + "/my file.torrent"}},
      {{"Corvane.exe", "missing.torrent"}, {"Corvane.exe", "missing.torrent"}},
      {{"Corvane.exe", "sub"}, {"Corvane.exe", "sub"}},
      {{"Corvane.exe", "magnet:?xt=urn:btih:1"}, {"Corvane.exe", "magnet:?xt=urn:btih:1"}},
      {{"list.torrent", "-StartType:x"}, {"list.torrent", "-StartType:x"}},
      {{"Corvane.exe", "-associate"}, {"Corvane.exe", "-associate"}},
  };
  for (const Case& c : cases) {
    const std::string commandLine = platform::BuildCommandLine(c.argv);
    const std::string result = MakeRelativeFileArgumentsAbsolute(commandLine, d, isRegularFile);
    EXPECT_EQ(platform::CommandLineToArgvW(result), c.expected) << commandLine;
    if (c.argv == c.expected) {
      EXPECT_EQ(result, commandLine) << "rebuilt although unchanged";
    }
  }
  // With nothing to make absolute, the line goes on exactly as the start was given it,
  // however it was quoted or spaced.
  for (const std::string commandLine : {"\"Corvane.exe\"  \"magnet:?xt=urn:btih:1\"",
                                        "Corvane.exe \"missing.torrent\"   -silent"}) {
    EXPECT_EQ(MakeRelativeFileArgumentsAbsolute(commandLine, d, isRegularFile), commandLine);
  }
}

// Items handed to the user interface, waited for with a real (short) deadline.
class RecordingSink : public ITaskDataSink {
 public:
  void SendTaskData2Node(int32_t type, const std::string& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (type == 8) texts_.push_back(text);
    changed_.notify_all();
  }
  void SendAgentTask(int32_t, uint64_t) override {}
  std::vector<std::string> WaitForTexts(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return texts_.size() >= count; });
    return texts_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

class ForwardCommandLineTest : public instance_test::InstanceTest {
 protected:
  std::unique_ptr<ZKShellCommandManager> NewManager(ITaskDataSink* sink = nullptr) {
    ZKShellCommandManager::Options managerOptions;
    managerOptions.taskSink = sink ? sink : &unused_;
    managerOptions.createAgentWindow = false;
    managerOptions.findWindowPause = std::chrono::milliseconds(0);
    return std::make_unique<ZKShellCommandManager>(managerOptions);
  }
  ForwardingOptions Forwarding(ZKShellCommandManager* manager) {
    ForwardingOptions forwarding;
    forwarding.manager = manager;
    forwarding.instance = options_;
    forwarding.freeSlot.clock = &clock_;
    return forwarding;
  }
  // The mailbox as the test sees it, through its own view.
  CommandMailbox Mailbox() {
    if (!view_) {
      section_ =
          platform::OpenFileMapping(platform::FILE_MAP_ALL_ACCESS, false, kCommandMailboxName);
      view_ = platform::MapViewOfFile(section_, platform::FILE_MAP_ALL_ACCESS, 0, 0);
    }
    return CommandMailbox(std::span<uint8_t>(view_.data(), view_.size()));
  }

  RecordingSink unused_;
  platform::Handle section_;
  platform::MappedView view_;
};

TEST_F(ForwardCommandLineTest, FirstStartGoesOnWithItsWorkingCopy) {
  auto first = NewManager();
  std::string pending = "untouched";
  EXPECT_TRUE(
      ForwardCommandLine("Corvane.exe /AgentFile /tmp/a", &pending, Forwarding(first.get())));
  EXPECT_EQ(pending, "Corvane.exe -AgentFile:/tmp/a");
}

TEST_F(ForwardCommandLineTest, LaterStartHandsItsCommandToTheRunningInstance) {
  RecordingSink received;
  auto first = NewManager(&received);
  std::string pending;
  ASSERT_TRUE(ForwardCommandLine("Corvane.exe", &pending, Forwarding(first.get())));

  struct Case {
    std::string commandLine;
    std::string arrives;
  };
  const Case cases[] = {
      {"Corvane.exe magnet:?xt=urn:btih:1", "Corvane.exe magnet:?xt=urn:btih:1"},
      {"Corvane.exe /AgentFile /tmp/list", "Corvane.exe -AgentFile:/tmp/list"},
      {"-starttype:x -quicklaunch:1", "-window:bringtotop -quicklaunch:1-ActiveType:"},
      {"Corvane.exe -StartType:Tray -UnfinishTaskNum:2",
       "Corvane.exe -StartType:Tray -UnfinishTaskNum:2"},
  };
  size_t count = 0;
  for (const Case& c : cases) {
    auto later = NewManager();
    std::string untouched = "untouched";
    EXPECT_FALSE(ForwardCommandLine(c.commandLine, &untouched, Forwarding(later.get())));
    EXPECT_EQ(untouched, "untouched");
    const std::vector<std::string> texts = received.WaitForTexts(++count);
    ASSERT_EQ(texts.size(), count);
    EXPECT_EQ(texts.back(), c.arrives);
  }
}

TEST_F(ForwardCommandLineTest, RelativeFileOfALaterStartArrivesAbsolute) {
  RecordingSink received;
  auto first = NewManager(&received);
  std::string pending;
  ASSERT_TRUE(ForwardCommandLine("Corvane.exe", &pending, Forwarding(first.get())));
  ASSERT_TRUE(test_support::WriteFile(dir_.Join("work/list.torrent"), "d"));
  const std::string previous = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.Join("work").c_str()), 0);
  auto later = NewManager();
  EXPECT_FALSE(ForwardCommandLine("Corvane.exe list.torrent", &pending, Forwarding(later.get())));
  ASSERT_EQ(chdir(previous.c_str()), 0);
  const std::vector<std::string> texts = received.WaitForTexts(1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Corvane.exe " + dir_.Join("work/list.torrent"));
}

// A running instance that is not there to take texts out: the mailbox held by the test,
// no shell command window.
class MailboxWriteTest : public ForwardCommandLineTest {
 protected:
  void SetUp() override {
    ForwardCommandLineTest::SetUp();
    held_ = platform::CreateFileMapping(platform::PAGE_READWRITE, CommandMailbox::kBytes,
                                        std::string(kCommandMailboxName));
    ASSERT_TRUE(held_);
  }
  std::unique_ptr<ZKShellCommandManager> Sender() {
    auto sender = NewManager();
    EXPECT_EQ(sender->Init("Corvane.exe"), 0);
    return sender;
  }
  std::set<std::string> Texts() {
    CommandMailbox mailbox = Mailbox();
    std::set<std::string> texts;
    while (auto text = mailbox.PeekNewest()) {
      texts.insert(text::Utf16ToUtf8(*text));
      mailbox.PopNewest();
    }
    return texts;
  }

  platform::Handle held_;
};

// The main instance died while another start held the mailbox open: nobody is left to
// take a text, so this start becomes the main instance. While an instance holds its
// application mutexes, its window is only late, and the text goes into the mailbox.
TEST_F(MailboxWriteTest, AMailboxWithoutAnInstanceMakesThisStartTheMainOne) {
  const std::string commandLine = "Corvane.exe magnet:?xt=urn:btih:2";
  auto orphan = NewManager();
  std::string pending;
  EXPECT_TRUE(ForwardCommandLine(commandLine, &pending, Forwarding(orphan.get())));
  EXPECT_EQ(pending, commandLine);
  EXPECT_NE(orphan->GetShellCommandWindow(), 0u);
  orphan->Uninit();
  EXPECT_TRUE(Texts().empty());

  platform::Handle app = platform::CreateMutex(/*initialOwner=*/true, std::string(kAppMutexName));
  auto later = NewManager();
  EXPECT_FALSE(ForwardCommandLine(commandLine, &pending, Forwarding(later.get())));
  EXPECT_TRUE(Texts().contains(commandLine));
}

TEST_F(MailboxWriteTest, FullMailboxWaitsForAFreeSlot) {
  auto sender = Sender();
  for (int index = 0; index < CommandMailbox::kSlotCount; ++index) {
    ASSERT_EQ(sender->PushCommandText("text " + std::to_string(index)), index);
  }
  // The running instance takes the newest text out while the writer pauses.
  class FreeingClock : public FakeWaitClock {
   public:
    explicit FreeingClock(CommandMailbox mailbox) : mailbox_(mailbox) {}
    void Pause(std::chrono::milliseconds duration) const override {
      FakeWaitClock::Pause(duration);
      if (pauses() == 3) mailbox_.PopNewest();
    }

   private:
    mutable CommandMailbox mailbox_;
  } clock(Mailbox());
  ForwardingOptions forwarding = Forwarding(sender.get());
  forwarding.freeSlot.clock = &clock;
  EXPECT_NE(PostCommandLineSerialised(sender.get(), "waited", forwarding), -1);
  EXPECT_EQ(clock.pauses(), 3);
  EXPECT_TRUE(Texts().contains("waited"));
}

// The instance whose window a start found ends before the start announces its text, and
// a new instance takes its place with the same mailbox: the new window is told.
TEST_F(MailboxWriteTest, TextForAnInstanceThatEndedMeanwhileReachesTheOneInItsPlace) {
  auto ended = NewManager();
  ASSERT_TRUE(ended->CreateShellCommandWnd());
  auto sender = Sender();
  ASSERT_EQ(sender->GetShellCommandWindow(), ended->GetShellCommandWindow());
  ended->Uninit();
  RecordingSink received;
  auto successor = NewManager(&received);
  EXPECT_EQ(successor->Init("Corvane.exe"), 0);
  ASSERT_TRUE(successor->CreateShellCommandWnd());

  EXPECT_EQ(PostCommandLineSerialised(sender.get(), "told", Forwarding(sender.get())), 0);
  const std::vector<std::string> texts = received.WaitForTexts(1);
  EXPECT_EQ(texts, std::vector<std::string>{"told"});
}

TEST_F(MailboxWriteTest, MailboxThatStaysFullGivesUpAtTheBound) {
  auto sender = Sender();
  for (int index = 0; index < CommandMailbox::kSlotCount; ++index) {
    ASSERT_EQ(sender->PushCommandText("text " + std::to_string(index)), index);
  }
  EXPECT_EQ(PostCommandLineSerialised(sender.get(), "dropped", Forwarding(sender.get())), -1);
  EXPECT_EQ(clock_.pauses(), 1000);  // 10 s in 10 ms steps, none of them slept
  EXPECT_FALSE(Texts().contains("dropped"));
}

TEST_F(MailboxWriteTest, TextThatCanNeverFitIsRefusedAtOnce) {
  auto sender = Sender();
  const std::string longest(10207, 'x');
  EXPECT_EQ(PostCommandLineSerialised(sender.get(), longest + "x", Forwarding(sender.get())), -1);
  EXPECT_EQ(clock_.pauses(), 0);
  EXPECT_NE(PostCommandLineSerialised(sender.get(), longest, Forwarding(sender.get())), -1);
}

TEST_F(MailboxWriteTest, StartWithoutAMailboxDropsItsTextAtOnce) {
  auto unopened = NewManager();  // as when the mailbox could not be created or mapped
  EXPECT_EQ(PostCommandLineSerialised(unopened.get(), "dropped", Forwarding(unopened.get())), -1);
  EXPECT_EQ(clock_.pauses(), 0);
}

// Writers that start at the same moment each get a slot of their own.
TEST_F(MailboxWriteTest, ConcurrentWritersNeverOverwriteEachOther) {
  constexpr int kWriters = CommandMailbox::kSlotCount;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<ZKShellCommandManager>> senders;
    for (int index = 0; index < kWriters; ++index) senders.push_back(Sender());
    std::barrier start(kWriters);
    std::vector<std::thread> writers;
    for (int index = 0; index < kWriters; ++index) {
      writers.emplace_back([&, index] {
        start.arrive_and_wait();
        PostCommandLineSerialised(
            senders[index].get(),
            "writer " + std::to_string(index) + " of round " + std::to_string(round),
            Forwarding(senders[index].get()));
      });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(Texts().size(), static_cast<size_t>(kWriters)) << "round " << round;
  }
}

TEST_F(MailboxWriteTest, WriterWaitsForTheWriterBeforeIt) {
  auto sender = Sender();
  platform::Handle lock =
      platform::CreateMutex(/*initialOwner=*/true, std::string(kMailboxWriterMutexName));
  ASSERT_TRUE(lock);
  std::thread writer(
      [&] { PostCommandLineSerialised(sender.get(), "after the lock", Forwarding(sender.get())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Mailbox().PeekNewest()) << "written while another writer held the lock";
  platform::ReleaseMutex(lock);
  writer.join();
  EXPECT_TRUE(Texts().contains("after the lock"));
}

// A writer killed while it held the lock hands it on abandoned; the next one writes,
// and lets go of the lock again, or every later writer would wait out its bound.
TEST_F(MailboxWriteTest, LockOfAWriterThatDiedIsTakenOver) {
  auto sender = Sender();
  int leftOpen = -1;
  std::thread dying([&] {
    platform::Handle lock =
        platform::CreateMutex(/*initialOwner=*/true, std::string(kMailboxWriterMutexName));
    leftOpen = lock.Release();  // stays open, as in a process that was killed mid-write
  });
  dying.join();
  EXPECT_NE(PostCommandLineSerialised(sender.get(), "taken over", Forwarding(sender.get())), -1);
  EXPECT_TRUE(Texts().contains("taken over"));
  std::thread nextWriter([] {
    platform::Handle lock =
        platform::CreateMutex(/*initialOwner=*/false, std::string(kMailboxWriterMutexName));
    EXPECT_EQ(platform::WaitForSingleObject(lock, 0), platform::WAIT_OBJECT_0)
        << "the lock taken over was kept";
    platform::ReleaseMutex(lock);
  });
  nextWriter.join();
  close(leftOpen);
}

}  // namespace
