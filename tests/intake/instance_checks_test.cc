// The quitting and the hung instance: when the user is asked, what OK and Cancel do,
// and that a start from the download client never asks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "instance_test_support.h"
#include "intake/instance_detection.h"
#include "platform/message.h"
#include "platform/mutex.h"
#include "platform/namespace_files.h"
#include "platform/window.h"

namespace {

using instance_test::InstanceTest;
using instance_test::StandInInstance;

constexpr char kDownloadClientStart[] = "Corvane.exe -StartFrom:ZKDownloadClient";
constexpr char kPlainStart[] = "Corvane.exe magnet:?xt=urn:btih:1";

// A frame window on a thread of its own that either answers or never looks at its
// messages again.
class FrameWindow {
 public:
  explicit FrameWindow(bool answers) {
    std::promise<void> created;
    auto ready = created.get_future();
    thread_ = std::thread([this, answers, &created] {
      platform::WNDCLASS windowClass;
      windowClass.lpfnWndProc = platform::DefWindowProc;
      windowClass.lpszClassName = kFrameHostWindowClass;
      platform::RegisterClass(windowClass);
      platform::MSG message;
      platform::PeekMessage(&message, 0, 0, 0, platform::PM_NOREMOVE);
      threadId_ = platform::GetCurrentThreadId();
      window_ = platform::CreateWindowEx(0, kFrameHostWindowClass, "", 0, 0, 0, 0, 0, 0, nullptr);
      created.set_value();
      if (answers) {
        while (platform::GetMessage(&message) > 0) platform::DispatchMessage(&message);
      } else {
        release_.get_future().wait();
      }
    });
    ready.wait();
    answers_ = answers;
  }
  ~FrameWindow() {
    if (answers_) {
      platform::PostThreadMessage(threadId_, platform::WM_QUIT, 0, 0);
    } else {
      release_.set_value();
    }
    thread_.join();
  }
  platform::HWND window() const { return window_; }

 private:
  std::thread thread_;
  std::promise<void> release_;
  uint32_t threadId_ = 0;
  platform::HWND window_ = 0;
  bool answers_ = false;
};

class QuittingInstanceTest : public InstanceTest {
 protected:
  platform::Handle Hold(const char* name) {
    return platform::CreateMutex(/*initialOwner=*/true, std::string(name));
  }
};

TEST_F(QuittingInstanceTest, NothingToDoWithoutAQuittingInstance) {
  auto& instance = StartInstance();
  platform::Handle app = Hold(kAppMutexName);
  // No engine mutex: no instance reached the engine. Engine and application mutexes
  // without the quit mutex: a live instance.
  EXPECT_TRUE(CheckQuittingInstance(kPlainStart, options_));
  platform::Handle engine = Hold(kEngineMutexName);
  EXPECT_TRUE(CheckQuittingInstance(kPlainStart, options_));
  EXPECT_TRUE(MessageBoxCalls().empty());
  EXPECT_TRUE(instance.Running());
}

TEST_F(QuittingInstanceTest, CancelOrTheDownloadClientLeavesEveryProcessRunning) {
  auto& instance = StartInstance();
  platform::Handle engine = Hold(kEngineMutexName);
  platform::Handle quit = Hold(kQuitMutexName);
  EXPECT_FALSE(CheckQuittingInstance(kDownloadClientStart, options_));
  EXPECT_TRUE(MessageBoxCalls().empty()) << "the download client is never asked";
  Answer("cancel");
  EXPECT_FALSE(CheckQuittingInstance(kPlainStart, options_));
  ASSERT_EQ(MessageBoxCalls().size(), 1u);
  EXPECT_NE(MessageBoxCalls()[0].find(kEndInstanceCaption), std::string::npos);
  EXPECT_NE(MessageBoxCalls()[0].find(kEndInstanceText), std::string::npos);
  EXPECT_TRUE(instance.Running());
}

// OK ends every other Corvane.exe process, not only the one that is quitting; an
// instance that dropped its application mutexes counts as quitting too.
TEST_F(QuittingInstanceTest, OkEndsEveryOtherInstance) {
  auto& first = StartInstance();
  auto& second = StartInstance();
  auto& bystander = StartInstance("60", "sleep");
  platform::Handle engine = Hold(kEngineMutexName);
  Answer("ok");
  EXPECT_TRUE(CheckQuittingInstance(kPlainStart, options_));
  EXPECT_TRUE(first.WasKilled());
  EXPECT_TRUE(second.WasKilled());
  EXPECT_TRUE(bystander.Running());
}

// A process that ended between the snapshot and the open is skipped; the sweep goes on.
TEST_F(QuittingInstanceTest, ProcessGoneSinceTheSnapshotIsSkipped) {
  auto& gone = StartInstance("0");
  const uint32_t gonePid = gone.pid();
  gone.child().Wait();
  auto& live = StartInstance();
  options_.snapshot = [&](std::vector<platform::ProcessEntry>* entries) {
    entries->push_back({gonePid, 1, "Corvane.exe"});
    entries->push_back({live.pid(), 1, "Corvane.exe"});
    return true;
  };
  platform::Handle engine = Hold(kEngineMutexName);
  Answer("ok");
  EXPECT_TRUE(CheckQuittingInstance(kPlainStart, options_));
  EXPECT_TRUE(live.WasKilled());
}

// The user may answer long after the question: an instance that has ended by then, and
// one started since, are not for the answer to end.
TEST_F(QuittingInstanceTest, AnAnswerThatComesAfterTheInstanceEndedEndsNothing) {
  auto& newInstance = StartInstance();
  platform::Handle engine = Hold(kEngineMutexName);
  platform::Handle quit = Hold(kQuitMutexName);
  platform::Handle app;
  options_.askUser = [&](const std::string&, const std::string&) {
    quit.Reset();
    app = Hold(kAppMutexName);
    return platform::MessageBoxAnswer::kOk;
  };
  EXPECT_TRUE(CheckQuittingInstance(kPlainStart, options_));
  EXPECT_TRUE(newInstance.Running());
}

// Another user's Corvane.exe cannot be opened; the sweep passes it by and still ends
// this user's own instance.
TEST_F(QuittingInstanceTest, AnotherUsersInstanceDoesNotStopTheSweep) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to sweep as another user";
  auto& othersInstance = StartInstance();
  platform::Handle engine = Hold(kEngineMutexName);
  // A folder the other user can reach and write, for a Corvane.exe of its own.
  const std::string sharedFolder = dir_.Join("shared");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sharedFolder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sharedFolder.c_str(), 0777), 0);
  const pid_t sweeper = fork();
  ASSERT_GE(sweeper, 0);
  if (sweeper == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    // This user's mutexes cannot be opened as nobody, so they all count as existing:
    // an instance that is quitting.
    StandInInstance own;
    if (!own.Start(sharedFolder, "60")) _exit(3);
    options_.snapshot = [&](std::vector<platform::ProcessEntry>* entries) {
      entries->push_back({othersInstance.pid(), 1, "Corvane.exe"});
      entries->push_back({own.pid(), 1, "Corvane.exe"});
      return true;
    };
    options_.askUser = [](const std::string&, const std::string&) {
      return platform::MessageBoxAnswer::kOk;
    };
    if (!CheckQuittingInstance(kPlainStart, options_)) {
      own.child().Kill();
      _exit(1);
    }
    _exit(own.WasKilled() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(sweeper, &status, 0), sweeper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(othersInstance.Running());
}

// A process stopped while it held the object namespace's lock leaves every mutex
// unknown: no instance is taken for a quitting one, and no later start for the main one.
TEST_F(QuittingInstanceTest, MutexesThatCannotBeLookedAtAreNoQuittingInstance) {
  auto& instance = StartInstance();
  platform::Handle engine = Hold(kEngineMutexName);
  platform::Handle app = Hold(kAppMutexName);
  {
    struct ShortLockPatience {
      ShortLockPatience() { platform::SetFolderLockPatience(std::chrono::milliseconds(20)); }
      ~ShortLockPatience() { platform::SetFolderLockPatience(std::chrono::seconds(5)); }
    } patience;
    std::string objects;
    ASSERT_TRUE(platform::NamespaceSubfolder(/*machineWide=*/false, "objects", &objects));
    platform::FolderLock stoppedHolder(objects);
    ASSERT_TRUE(stoppedHolder.held());
    Answer("ok");
    EXPECT_TRUE(CheckQuittingInstance(kPlainStart, options_));
    EXPECT_TRUE(AnyAppMutexExists());
  }
  EXPECT_TRUE(MessageBoxCalls().empty());
  EXPECT_TRUE(instance.Running());
}

class UnresponsiveInstanceTest : public QuittingInstanceTest {};

TEST_F(UnresponsiveInstanceTest, UsableWithoutFrameWindowOrWhenItAnswers) {
  auto& instance = StartInstance();
  EXPECT_TRUE(CheckUnresponsiveInstance(kPlainStart, options_));
  FrameWindow frame(/*answers=*/true);
  EXPECT_TRUE(CheckUnresponsiveInstance(kPlainStart, options_));
  EXPECT_TRUE(MessageBoxCalls().empty());
  EXPECT_TRUE(instance.Running());
}

TEST_F(UnresponsiveInstanceTest, NoOtherInstanceMeansNothingToEnd) {
  FrameWindow frame(/*answers=*/false);
  EXPECT_TRUE(CheckUnresponsiveInstance(kPlainStart, options_));
  EXPECT_TRUE(MessageBoxCalls().empty());
}

TEST_F(UnresponsiveInstanceTest, HungWindowAsksAndOnlyOkEndsTheInstance) {
  struct Case {
    const char* commandLine;
    const char* answer;
    bool asked;
    bool usable;
  };
  const Case cases[] = {
      {kDownloadClientStart, "ok", false, true},
      {kPlainStart, "cancel", true, true},
      {kPlainStart, "ok", true, false},
  };
  FrameWindow frame(/*answers=*/false);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.commandLine) + " / " + c.answer);
    auto& instance = StartInstance();
    const size_t askedBefore = MessageBoxCalls().size();
    Answer(c.answer);
    EXPECT_EQ(CheckUnresponsiveInstance(c.commandLine, options_), c.usable);
    EXPECT_EQ(MessageBoxCalls().size(), askedBefore + (c.asked ? 1 : 0));
    if (c.usable) {
      EXPECT_TRUE(instance.Running());
      instance.child().Kill();
    } else {
      EXPECT_TRUE(instance.WasKilled());
    }
  }
}

// The hung window's process was not the one holding the application mutexes: the
// instance that holds them runs on and takes the command, instead of this start
// becoming a second main instance that meets its mutexes and drops the command. Its
// shell command window ends the wait for its mutexes at once; without one, the wait
// runs to its bound.
TEST_F(UnresponsiveInstanceTest, EndingAProcessThatLeavesTheMutexesHeldKeepsTheCommandForwarded) {
  platform::Handle runningInstance = Hold(kAppMutexName);
  FrameWindow frame(/*answers=*/false);
  Answer("ok");
  for (const bool instanceHasItsWindow : {true, false}) {
    SCOPED_TRACE(instanceHasItsWindow ? "with its window" : "mutexes only");
    std::optional<instance_test::ShellCommandWindow> window;
    if (instanceHasItsWindow) window.emplace();
    auto& hungProcess = StartInstance();
    const int pausesBefore = clock_.pauses();
    EXPECT_TRUE(CheckUnresponsiveInstance(kPlainStart, options_));
    EXPECT_TRUE(hungProcess.WasKilled());
    EXPECT_EQ(clock_.pauses() - pausesBefore,
              instanceHasItsWindow ? 0 : options_.vanish.bound / options_.vanish.interval);
  }
}

// An answering instance that is quitting is treated like a hung one.
TEST_F(UnresponsiveInstanceTest, AnsweringButQuittingInstanceIsEndedAfterOk) {
  auto& instance = StartInstance();
  FrameWindow frame(/*answers=*/true);
  platform::Handle quit = Hold(kQuitMutexName);
  Answer("ok");
  EXPECT_FALSE(CheckUnresponsiveInstance(kPlainStart, options_));
  EXPECT_TRUE(instance.WasKilled());
}

}  // namespace
