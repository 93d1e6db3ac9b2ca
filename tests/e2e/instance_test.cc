// One main instance, with real processes in a throw-away installation: later starts
// hand their command lines over, the exit request, crashes, a quitting or hung
// instance and the user's answer, the cold-start marker, the restart hand-over, a
// burst of starts, and another user who must not get in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intake/instance_detection.h"
#include "intake/shell_command_manager.h"
#include "launcher/cold_startup.h"
#include "platform/event.h"
#include "platform/file_mapping.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/namespace_files.h"
#include "platform/window.h"
#include "support/child_process.h"
#include "support/injected_fault.h"
#include "support/install_tree.h"
#include "support/private_pid_namespace.h"
#include "support/scoped_environment.h"
#include "support/shell_quote.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::InstallTree;
using test_support::RunResult;
using test_support::StandinCall;
using test_support::WaitUntil;

constexpr char kKernel[] = "KESTKernel.dll";

struct NodeItem {
  pid_t pid = 0;
  std::string type;
  std::string text;
};

std::vector<NodeItem> NodeItems(const InstallTree& tree) {
  std::vector<NodeItem> items;
  for (const StandinCall& call : tree.StandinCalls(kKernel, "NodeItem")) {
    items.push_back({call.pid, call.arguments.at(0), call.arguments.at(1)});
  }
  return items;
}

bool RunsEngine(const InstallTree& tree, pid_t pid) {
  for (const StandinCall& call : tree.StandinCalls(kKernel, "NodeWindow")) {
    if (call.pid == pid && !call.arguments.empty() && call.arguments[0] == "created") return true;
  }
  return false;
}

size_t EngineStarts(const InstallTree& tree) {
  return tree.StandinCalls(kKernel, "RunMain").size();
}

size_t CountItems(const InstallTree& tree, const std::string& type, const std::string& text) {
  size_t count = 0;
  for (const NodeItem& item : NodeItems(tree)) {
    if (item.type == type && item.text == text) ++count;
  }
  return count;
}

bool HasItem(const InstallTree& tree, const std::string& type, const std::string& text) {
  return CountItems(tree, type, text) > 0;
}

// Exit status of a child, once it has ended: "exit N" or "signal N".
std::string Ended(pid_t pid, std::chrono::milliseconds timeout = 10s) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
    return "still running";
  }
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

bool Alive(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

class InstanceEndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : started_) {
      if (Alive(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  pid_t Start(const std::vector<std::string>& arguments) {
    const pid_t pid = tree_.Start(arguments);
    started_.push_back(pid);
    return pid;
  }

  // The launcher with a free argv[0], so the command line holds no program path (a
  // start the way the shell may make it).
  pid_t StartWithArgv(std::vector<std::string> argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = tree_.Spawn(tree_.launcher(), std::move(argv), actions);
    posix_spawn_file_actions_destroy(&actions);
    started_.push_back(pid);
    return pid;
  }

  // The first start: it becomes the main instance, runs its engine, and its own command
  // line has reached the node window (so later items are the later starts').
  pid_t StartMain(const std::vector<std::string>& arguments = {}) {
    const pid_t pid = Start(arguments);
    EXPECT_TRUE(WaitUntil([&] {
      if (!RunsEngine(tree_, pid)) return false;
      for (const NodeItem& item : NodeItems(tree_)) {
        if (item.pid == pid && item.type == "8") return true;
      }
      return false;
    })) << "no main instance";
    return pid;
  }

  // Ends the running instance the way the shell does, and checks both ends were clean.
  void ExitMain(pid_t main) {
    const pid_t request = Start({"-shell:exit"});
    EXPECT_EQ(Ended(request), "exit 0");
    EXPECT_EQ(Ended(main), "exit 0");
  }

  // The frame window stand-in, as a process named Corvane.exe outside the program folder.
  pid_t StartFrameHost(const std::vector<std::string>& arguments) {
    const std::string folder = tree_.root() + "/other";
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/Corvane.exe";
    if (!std::filesystem::exists(program)) {
      EXPECT_TRUE(
          test_support::CopyExecutable(std::string(CORVANE_BIN_DIR) + "/frame_host", program));
    }
    // Counts made inside a private pid namespace's fork do not come back to this process,
    // so a later host may get the name of an earlier one's file: only a fresh file says
    // this host is up.
    const std::string ready = folder + "/ready-" + std::to_string(++frameHosts_);
    std::filesystem::remove(ready);
    std::vector<std::string> all = arguments;
    all.push_back("--ready-file=" + ready);
    const pid_t pid = tree_.StartProgram(program, all);
    started_.push_back(pid);
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); })) << "frame host not up";
    return pid;
  }

  // A frame host that is a whole instance on its own: mailbox, application and engine
  // mutexes, a shell command window, and a frame window that answers or not.
  pid_t StartFrameHostInstance(const std::string& window, int exitAfterMs = -1) {
    std::vector<std::string> arguments = {
        "--window=" + window,
        "--shell-window",
        std::string("--hold=") + kGlobalAppMutexName,
        std::string("--hold=") + kAppMutexName,
        std::string("--hold=") + kEngineMutexName,
        std::string("--hold-section=") + kCommandMailboxName,
    };
    if (exitAfterMs >= 0) arguments.push_back("--exit-after-ms=" + std::to_string(exitAfterMs));
    return StartFrameHost(arguments);
  }

  // Answers the message box with `answer` and records each time it is asked.
  void AnswerMessageBox(const char* answer) {
    tree_.SetEnv("CORVANE_MESSAGE_BOX_ANSWER", std::string(answer));
    tree_.SetEnv("CORVANE_MESSAGE_BOX_LOG", MessageBoxLog());
  }
  // The message box shows itself on `display`, and records each time it is asked.
  void UseRealDialogsOn(const std::string& display) {
    tree_.SetEnv("DISPLAY", display);
    tree_.SetEnv("CORVANE_MESSAGE_BOX_ANSWER", std::nullopt);
    tree_.SetEnv("CORVANE_MESSAGE_BOX_LOG", MessageBoxLog());
  }
  std::string MessageBoxLog() const { return tree_.root() + "/env/message_box.log"; }
  size_t MessageBoxShown() const {
    const std::string log = test_support::ReadFile(MessageBoxLog());
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  InstallTree tree_;
  std::vector<pid_t> started_;
  int frameHosts_ = 0;
};

TEST_F(InstanceEndToEndTest, SecondStartHandsItsLinkToTheMainInstanceAndEnds) {
  const pid_t main = StartMain();
  const std::string link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  const auto start = Clock::now();
  const pid_t second = Start({link});
  EXPECT_EQ(Ended(second), "exit 0");
  EXPECT_LT(Clock::now() - start, 1s) << "a second start must end within a second";
  EXPECT_EQ(EngineStarts(tree_), 1u) << "the second start loaded the engine";

  ASSERT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", link); }));
  std::vector<std::string> order;
  for (const NodeItem& item : NodeItems(tree_)) {
    EXPECT_EQ(item.pid, main);
    if (item.text.find(link) != std::string::npos) order.push_back(item.type + "|" + item.text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"8|" + tree_.launcherInCommandLine() + " " + link,
                                             "1|" + link}));
  ExitMain(main);
}

// A read of the kernel's files or folders that fails with an I/O error, even after a
// first part has arrived, fails that read only: the start goes on and hands its link
// over. strace makes the one call fail.
TEST_F(InstanceEndToEndTest, SecondStartWhoseSystemReadFailsStillHandsItsLinkOver) {
  if (!test_support::CanInjectFaults()) GTEST_SKIP() << "needs strace to make a call fail";
  struct Case {
    std::string call, path, when;
  } cases[] = {
      {"read", "/proc/meminfo", ""},      // the start's memory figures
      {"getdents64", "/sys/block", "2"},  // the disks, for the peer id
  };
  const pid_t main = StartMain();
  char last = '0';
  for (const Case& c : cases) {
    const std::string link = "magnet:?xt=urn:btih:" + std::string(39, 'a') + ++last;
    const pid_t second =
        tree_.StartProgram(test_support::StraceProgram(),
                           test_support::StraceArguments({c.call, "EIO", c.when},
                                                         {"-P", c.path, tree_.launcher(), link}));
    started_.push_back(second);
    EXPECT_EQ(Ended(second), "exit 0") << c.call << " " << c.path;
    EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", link); })) << c.call << " " << c.path;
  }
  ExitMain(main);
}

// Whether strace has attached to every thread of a process.
bool EveryThreadTraced(pid_t pid) {
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  size_t threads = 0;
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end;
       it.increment(error)) {
    const std::string status = test_support::ReadFile(it->path().string() + "/status");
    if (status.find("\nTracerPid:\t0\n") != std::string::npos) return false;
    ++threads;
  }
  return !error && threads > 0;
}

// An item the node window never answered (here its connection is refused once, as
// when thousands of senders wait on it) is not sent again, but the log names it.
// strace, attached to the running instance, makes the one call fail.
TEST_F(InstanceEndToEndTest, ItemTheNodeWindowNeverAnsweredIsLogged) {
  if (!test_support::CanInjectFaults()) GTEST_SKIP() << "needs strace to make a call fail";
  const pid_t main = StartMain();
  const pid_t tracer = tree_.StartProgram(
      test_support::StraceProgram(),
      test_support::StraceArguments({"connect", "EAGAIN", "1"}, {"-p", std::to_string(main)}));
  started_.push_back(tracer);
  if (!WaitUntil([&] { return EveryThreadTraced(main); })) {
    GTEST_SKIP() << "strace cannot attach to the running instance";
  }

  const std::string link = "magnet:?xt=urn:btih:" + std::string(40, 'c');
  EXPECT_EQ(Ended(Start({link})), "exit 0");
  // The whole command line goes first and meets the refusal; the link after it arrives.
  EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", link); }));
  const std::string lost = "DoRealPost WM_COPYDATA not answered, error " +
                           std::to_string(platform::ERROR_NOT_ENOUGH_QUOTA) + ": " +
                           tree_.launcherInCommandLine() + " " + link + "\n";
  EXPECT_TRUE(WaitUntil([&] { return tree_.LogText().find(lost) != std::string::npos; }))
      << tree_.LogText();
  EXPECT_FALSE(HasItem(tree_, "8", tree_.launcherInCommandLine() + " " + link));
  kill(tracer, SIGINT);
  Ended(tracer);
  ExitMain(main);
}

// A later start may find the first start's window before that start is ready to run its
// engine. Here the first start is held at the cold-start marker, whose atom table lock
// the test has taken, while the later start's text is handled.
TEST_F(InstanceEndToEndTest, LinkHandedOverWhileTheFirstStartIsStillStartingArrives) {
  test_support::ScopedEnvironment environment;
  environment.Set("XDG_RUNTIME_DIR", tree_.runtimeFolder());
  std::string atoms;
  ASSERT_TRUE(platform::NamespaceSubfolder(/*machineWide=*/false, "atoms", &atoms));
  auto atomTableLock = std::make_optional<platform::FolderLock>(atoms);
  ASSERT_TRUE(atomTableLock->held());

  const pid_t main = Start({});
  ASSERT_TRUE(WaitUntil(
      [] { return platform::FindWindow(kShellCommandWindowName, kShellCommandWindowName) != 0; }));
  const std::string link = "magnet:?xt=urn:btih:early";
  EXPECT_EQ(Ended(Start({link})), "exit 0");
  ASSERT_TRUE(WaitUntil([&] {
    return tree_.LogText().find("OnShellPostCommand url, " + link) != std::string::npos;
  })) << tree_.LogText();
  atomTableLock.reset();

  EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", link); })) << "the link was lost";
  EXPECT_TRUE(RunsEngine(tree_, main));
  ExitMain(main);
}

// An instance on its way out has given up its mailbox and window but still holds the
// application mutexes for a moment. A start in that moment waits to take its place: its
// own link and the link of a start that found it meanwhile both arrive.
TEST_F(InstanceEndToEndTest, StartsMeetingAnEndingInstanceTakeItsPlaceWithTheirLinks) {
  test_support::ScopedEnvironment environment;
  environment.Set("XDG_RUNTIME_DIR", tree_.runtimeFolder());
  const pid_t ending = StartFrameHost({"--window=none", std::string("--hold=") + kAppMutexName});
  const std::string first = "magnet:?xt=urn:btih:ending-first";
  const std::string later = "magnet:?xt=urn:btih:ending-later";
  const pid_t main = Start({first});
  ASSERT_TRUE(WaitUntil(
      [] { return platform::FindWindow(kShellCommandWindowName, kShellCommandWindowName) != 0; }));
  EXPECT_EQ(Ended(Start({later})), "exit 0");
  kill(ending, SIGKILL);  // its end lets the mutexes go

  EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", first) && HasItem(tree_, "1", later); }))
      << tree_.LogText();
  EXPECT_TRUE(RunsEngine(tree_, main));
  ExitMain(main);
}

// What reaches the running instance for starts that only want it shown, and for the
// agent-file switch of browser integrations.
TEST_F(InstanceEndToEndTest, LaterStartsForwardTheBringToTopCommandOrTheirWorkingCopy) {
  const pid_t main = StartMain();
  struct Case {
    std::vector<std::string> argv;
    std::string arrives;  // as the type-8 item
  };
  const std::string launcher = tree_.launcher();
  const std::string written = tree_.launcherInCommandLine();
  const Case cases[] = {
      {{launcher}, written},
      {{"-starttype:desktop"}, "-window:bringtotop -ActiveType:"},
      {{"-starttype:desktop", "-quicklaunch:1"}, "-window:bringtotop -quicklaunch:1-ActiveType:"},
      {{"-UnfinishTaskNum:2", "-StartType:Tray"},
       "-window:bringtotop -UnfinishTaskNum:2-ActiveType:Tray"},
      {{launcher, "-starttype:desktop"}, written + " -starttype:desktop"},
      {{launcher, "/AgentFile", "/tmp/list.txt"}, written + " -AgentFile:/tmp/list.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrives);
    const size_t before = CountItems(tree_, "8", c.arrives);
    EXPECT_EQ(Ended(StartWithArgv(c.argv)), "exit 0");
    EXPECT_TRUE(WaitUntil([&] { return CountItems(tree_, "8", c.arrives) == before + 1; }));
  }
  EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "4", "/tmp/list.txt"); }))
      << "the agent file did not arrive as a type-4 item";
  EXPECT_EQ(EngineStarts(tree_), 1u);
  ExitMain(main);
}

TEST_F(InstanceEndToEndTest, ExitRequestWithoutARunningInstanceEndsTheStart) {
  EXPECT_EQ(Ended(Start({"-shell:exit"})), "exit 0");
  EXPECT_NE(tree_.LogText().find("-shell:exit but no process exist"), std::string::npos);
  EXPECT_EQ(EngineStarts(tree_), 0u);
}

// Switch text inside a link is no switch: a first start with such a link becomes the
// main instance instead of taking it for an exit request, and a later one hands its
// link over instead of starting as an engine child.
TEST_F(InstanceEndToEndTest, SwitchTextInsideALinkIsNoSwitch) {
  const pid_t main = StartMain({"http://example.test/git-shell:exit.zip"});
  EXPECT_EQ(tree_.LogText().find("-shell:exit but no process exist"), std::string::npos);
  const std::string link = "magnet:?xt=urn:btih:0123456789abcdef&dn=--type=player";
  EXPECT_EQ(Ended(Start({link})), "exit 0");
  EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", link); }));
  EXPECT_EQ(EngineStarts(tree_), 1u);
  ExitMain(main);
}

// Whenever the main instance dies, nothing it held stops the next start.
TEST_F(InstanceEndToEndTest, NextStartBecomesMainWithinASecondAfterTheInstanceWasKilled) {
  for (auto killAfter : {0ms, 3ms, 10ms, 30ms, 100ms}) {
    SCOPED_TRACE(killAfter.count());
    const pid_t doomed = Start({});
    std::this_thread::sleep_for(killAfter);
    kill(doomed, SIGKILL);
    EXPECT_EQ(Ended(doomed), "signal 9");
  }
  const pid_t doomed = StartMain();
  kill(doomed, SIGKILL);
  EXPECT_EQ(Ended(doomed), "signal 9");

  const auto start = Clock::now();
  const pid_t next = Start({});
  EXPECT_TRUE(WaitUntil([&] { return RunsEngine(tree_, next); }, 1s))
      << "not the main instance within a second";
  EXPECT_LT(Clock::now() - start, 1s);
  ExitMain(next);
}

// Later starts killed at any moment, in the middle of a mailbox write too, leave the
// mailbox and the instance usable.
TEST_F(InstanceEndToEndTest, LaterStartsKilledMidWayLeaveTheInstanceUsable) {
  const pid_t main = StartMain();
  for (auto killAfter : {0ms, 1ms, 2ms, 4ms, 8ms, 16ms}) {
    const pid_t doomed = Start({"magnet:?xt=urn:btih:doomed"});
    std::this_thread::sleep_for(killAfter);
    kill(doomed, SIGKILL);
    Ended(doomed);
  }
  const std::string link = "magnet:?xt=urn:btih:after";
  EXPECT_EQ(Ended(Start({link})), "exit 0");
  EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", link); }));
  EXPECT_TRUE(Alive(main));
  ExitMain(main);
}

TEST_F(InstanceEndToEndTest, BurstOfFiftyStartsDeliversEveryLinkExactlyOnce) {
  const pid_t main = StartMain();
  std::vector<pid_t> burst;
  std::set<std::string> links;
  for (int index = 0; index < 50; ++index) {
    const std::string link = "magnet:?xt=urn:btih:burst" + std::to_string(index);
    links.insert(link);
    burst.push_back(Start({link}));
  }
  for (pid_t pid : burst) EXPECT_EQ(Ended(pid, 60s), "exit 0");
  auto delivered = [&] {
    std::map<std::string, int> count;
    for (const NodeItem& item : NodeItems(tree_)) {
      if (item.type == "1" && links.contains(item.text)) ++count[item.text];
    }
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return delivered().size() == links.size(); }, 30s));
  for (const auto& [link, times] : delivered()) EXPECT_EQ(times, 1) << link;
  EXPECT_EQ(delivered().size(), links.size());
  EXPECT_EQ(EngineStarts(tree_), 1u);
  ExitMain(main);
}

TEST_F(InstanceEndToEndTest, FirstMainStartOfTheSessionHoldsTheColdStartEvent) {
  test_support::ScopedEnvironment environment;
  environment.Set("XDG_RUNTIME_DIR", tree_.runtimeFolder());
  auto eventExists = [] {
    return static_cast<bool>(platform::OpenEvent(0, false, ColdStartUp::kColdStartMarker));
  };
  EXPECT_FALSE(eventExists());
  const pid_t first = StartMain();
  EXPECT_TRUE(eventExists());
  ExitMain(first);
  EXPECT_FALSE(eventExists()) << "the event outlived its engine run";

  const pid_t warm = StartMain();
  EXPECT_FALSE(eventExists()) << "a warm start marked itself as cold";
  ExitMain(warm);
}

TEST_F(InstanceEndToEndTest, MissingOrUnreadablePreloadFilesAreSkippedAfterTheirTrace) {
  // node.dll is there but cannot be read as a file; libexpat.dll is missing.
  std::filesystem::create_directories(tree_.programFolder() + "/node.dll");
  std::filesystem::remove(tree_.programFolder() + "/libexpat.dll");
  const pid_t viewer = tree_.StartProgram(std::string(CORVANE_BIN_DIR) + "/corvane-trace",
                                          {"--level", "5", "--seconds", "20"});
  started_.push_back(viewer);
  ASSERT_TRUE(
      WaitUntil([&] { return tree_.OutputSoFar(viewer).find("listening") != std::string::npos; }));

  EXPECT_EQ(Ended(Start({"-shell:exit"})), "exit 0");
  EXPECT_NE(tree_.LogText().find("-shell:exit but no process exist"), std::string::npos)
      << "the start did not go on after the preloads";
  auto traced = [&](const std::string& code) {
    std::istringstream lines(tree_.OutputSoFar(viewer));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("KestNamespace::PreLoadFile") != std::string::npos &&
          line.find("errorid=" + code) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return traced("2") && traced("5"); }, 5s))
      << tree_.OutputSoFar(viewer);
}

// "-Restart:<pid>": the start waits for its predecessor to end before it goes on.
TEST_F(InstanceEndToEndTest, RestartWaitsForThePredecessorToEnd) {
  const pid_t predecessor = StartFrameHost({"--window=none", "--exit-after-ms=400"});
  const pid_t restarted = Start({"-Restart:" + std::to_string(predecessor)});
  std::optional<Clock::time_point> predecessorEnded;
  std::optional<Clock::time_point> restartedRuns;
  int status = 0;
  WaitUntil([&] {
    if (!predecessorEnded && waitpid(predecessor, &status, WNOHANG) == predecessor) {
      predecessorEnded = Clock::now();
    }
    if (!restartedRuns && RunsEngine(tree_, restarted)) restartedRuns = Clock::now();
    return predecessorEnded && restartedRuns;
  });
  ASSERT_TRUE(predecessorEnded && restartedRuns);
  EXPECT_TRUE(WIFEXITED(status)) << "the predecessor was killed although it ended in time";
  EXPECT_LE(*predecessorEnded, *restartedRuns);
  ExitMain(restarted);
}

// A predecessor that is still there after its grace time is killed. The start goes on
// only once it has ended: until then its window and mutexes would look like those of
// an instance that runs on, and the link would be handed to a process about to vanish.
TEST_F(InstanceEndToEndTest, RestartKillsAPredecessorThatOutlastsItsGraceAndTakesItsPlace) {
  const pid_t predecessor = StartMain();
  const std::string link = "magnet:?xt=urn:btih:restart-after-kill";
  const pid_t restarted = Start({"-Restart:" + std::to_string(predecessor), link});
  EXPECT_EQ(Ended(predecessor), "signal 9");
  EXPECT_TRUE(WaitUntil([&] { return RunsEngine(tree_, restarted); }))
      << "the restarted start did not take the predecessor's place";
  EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", link); })) << "the link was lost";
  ExitMain(restarted);
}

// Numbers that name no predecessor of ours neither stall a start nor end a process.
TEST_F(InstanceEndToEndTest, RestartWithoutAPredecessorOfOursGoesOnAtOnce) {
  const pid_t main = StartMain();
  test_support::ChildProcess bystander;
  ASSERT_TRUE(bystander.Start("/usr/bin/sleep", {"60"}));
  for (const std::string& value : {std::string(), std::string("999999999"), std::string("-7"),
                                   std::to_string(bystander.pid())}) {
    SCOPED_TRACE(value);
    const auto start = Clock::now();
    EXPECT_EQ(Ended(Start({"-Restart:" + value})), "exit 0");
    EXPECT_LT(Clock::now() - start, 2s);
  }
  EXPECT_TRUE(bystander.running() && kill(bystander.pid(), 0) == 0);
  EXPECT_TRUE(Alive(main));
  ExitMain(main);
}

// A "-Restart" number that is the start's own ends nothing either: the start neither
// waits out the grace time for itself nor kills itself, and its link arrives.
TEST_F(InstanceEndToEndTest, RestartNamingTheStartItselfHandsItsLinkOverAtOnce) {
  const pid_t main = StartMain();
  const std::string link = "magnet:?xt=urn:btih:self-restart";
  const auto start = Clock::now();
  // exec keeps the shell's process id, so "$$" is the launcher's own.
  const pid_t self = tree_.StartProgram(
      "/bin/sh", {"-c", "exec \"$0\" -Restart:$$ \"$1\"", tree_.launcher(), link});
  started_.push_back(self);
  EXPECT_EQ(Ended(self), "exit 0");
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(WaitUntil([&] { return HasItem(tree_, "1", link); })) << "the link was lost";
  EXPECT_TRUE(Alive(main));
  ExitMain(main);
}

// A hung instance: its frame window does not answer. The start asks; OK ends the old
// instance (here it finishes within its grace time) and the start goes on as the main
// instance; Cancel and the download client hand the command to the old instance.
TEST_F(InstanceEndToEndTest, HungInstanceIsEndedOnlyWithTheUsersConsent) {
  struct Case {
    const char* answer;
    std::vector<std::string> arguments;
    size_t asked;
    bool becomesMain;
  };
  const Case cases[] = {
      {"cancel", {"magnet:?xt=urn:btih:hung"}, 1, false},
      {"ok", {"-StartFrom:ZKDownloadClient"}, 0, false},
      {"ok", {"magnet:?xt=urn:btih:hung"}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " " + c.arguments[0]);
    AnswerMessageBox(c.answer);
    std::filesystem::remove(MessageBoxLog());
    // Within the 3000 ms grace the old instance finishes by itself when asked to end.
    const pid_t hung = StartFrameHostInstance("hung", c.becomesMain ? 2500 : -1);
    const pid_t start = Start(c.arguments);
    if (c.becomesMain) {
      EXPECT_TRUE(WaitUntil([&] { return RunsEngine(tree_, start); }));
      EXPECT_EQ(Ended(hung), "exit 0");
      ExitMain(start);
    } else {
      EXPECT_EQ(Ended(start), "exit 0");
      EXPECT_TRUE(Alive(hung));
      kill(hung, SIGKILL);
      Ended(hung);
    }
    EXPECT_EQ(MessageBoxShown(), c.asked);
  }
}

// Two starts that both end the same hung instance both go on as the main instance. The
// one that does not get the application mutexes waits out its bound (10 s) for them,
// then hands its link to the one that did, through the mailbox they share. Links of
// later starts meanwhile go to either start's window, and each reaches the one node
// window once.
TEST_F(InstanceEndToEndTest, TwoStartsEndingTheSameHungInstanceBothDeliverTheirLinks) {
  AnswerMessageBox("ok");
  const pid_t hung = StartFrameHostInstance("hung", 2500);
  std::vector<std::string> links = {"magnet:?xt=urn:btih:consent-1",
                                    "magnet:?xt=urn:btih:consent-2"};
  const pid_t starts[] = {Start({links[0]}), Start({links[1]})};
  EXPECT_EQ(Ended(hung), "exit 0");
  ASSERT_TRUE(
      WaitUntil([&] { return RunsEngine(tree_, starts[0]) || RunsEngine(tree_, starts[1]); }));
  for (int later = 0; later < 4; ++later) {
    links.push_back("magnet:?xt=urn:btih:meanwhile-" + std::to_string(later));
    EXPECT_EQ(Ended(Start({links.back()})), "exit 0");
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        return std::ranges::all_of(
            links, [&](const std::string& link) { return CountItems(tree_, "1", link) == 1; });
      },
      30s))
      << tree_.LogText();
  const bool firstIsMain = RunsEngine(tree_, starts[0]);
  EXPECT_NE(firstIsMain, RunsEngine(tree_, starts[1])) << "exactly one main instance";
  EXPECT_EQ(Ended(starts[firstIsMain ? 1 : 0], 30s), "exit 0");
  ExitMain(starts[firstIsMain ? 0 : 1]);
}

// A quitting instance (engine and quit mutexes held). OK ends every other Corvane.exe
// process, so these cases run in a pid namespace of their own: the sweep must never
// reach another test's or a person's launcher.
TEST_F(InstanceEndToEndTest, QuittingInstanceIsSweptOnlyWithTheUsersConsent) {
  struct Case {
    const char* answer;
    std::string argument;
    size_t asked;
    bool swept;
  };
  const Case cases[] = {
      {"cancel", "magnet:?xt=urn:btih:quit", 1, false},
      {"ok", "-StartFrom:ZKDownloadClient", 0, false},
      {"ok", "magnet:?xt=urn:btih:quit", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " " + c.argument);
    AnswerMessageBox(c.answer);
    std::filesystem::remove(MessageBoxLog());
    // Process ids start over in every namespace: records of an earlier case would match.
    std::filesystem::remove(tree_.standinLog());
    const std::optional<std::string> failures = test_support::RunInPrivatePidNamespace([&] {
      std::ostringstream failed;
      const pid_t main = StartMain();
      const pid_t quitting =
          StartFrameHost({"--window=none", std::string("--hold=") + kQuitMutexName});
      const pid_t start = Start({c.argument});
      if (c.swept) {
        if (!WaitUntil([&] { return RunsEngine(tree_, start); })) failed << "not main; ";
        if (Ended(main, 2s) != "signal 9") failed << "main instance not ended; ";
        if (Ended(quitting, 2s) != "signal 9") failed << "quitting process not ended; ";
      } else {
        if (Ended(start) != "exit 0") failed << "the start did not end; ";
        if (!Alive(main) || !Alive(quitting)) failed << "a process was ended; ";
        if (RunsEngine(tree_, start)) failed << "the start became main; ";
      }
      return failed.str();
    });
    if (!failures) GTEST_SKIP() << "no private pid namespace here (needs root)";
    EXPECT_EQ(*failures, "");
    EXPECT_EQ(MessageBoxShown(), c.asked);
  }
}

// Processes of another user reach neither the mailbox nor the windows.
TEST_F(InstanceEndToEndTest, AnotherUserCannotWriteTheMailboxOrPostToTheWindows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const pid_t main = StartMain();
  test_support::ScopedEnvironment environment;
  environment.Set("XDG_RUNTIME_DIR", tree_.runtimeFolder());
  const platform::HWND window =
      platform::FindWindow(kShellCommandWindowName, kShellCommandWindowName);
  ASSERT_NE(window, 0u);

  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    std::string report;
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      report = "could not become nobody";
    } else {
      if (platform::OpenFileMapping(platform::FILE_MAP_ALL_ACCESS, false, kCommandMailboxName)) {
        report += "opened the mailbox; ";
      }
      if (platform::CreateFileMapping(platform::PAGE_READWRITE, 20480,
                                      std::string(kCommandMailboxName))) {
        report += "created over the mailbox; ";
      }
      if (platform::FindWindow(kShellCommandWindowName, kShellCommandWindowName) != 0) {
        report += "found the window; ";
      }
      if (platform::PostMessage(window, WM_SHELL_COMMAND, 0, 0)) report += "posted; ";
    }
    if (write(results[1], report.data(), report.size()) < 0) _exit(1);
    _exit(0);
  }
  close(results[1]);
  char buffer[256];
  std::string report;
  for (ssize_t got; (got = read(results[0], buffer, sizeof(buffer))) > 0;)
    report.append(buffer, got);
  close(results[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(report, "");
  ExitMain(main);
}

// Xvfb, xdotool and ImageMagick are slow on a loaded machine: the guards against a hang
// in the real-dialog tests are generous.
constexpr auto kPatience = 60s;

// A private X server for the real-dialog tests; its display name, or empty when it did
// not start.
std::string StartXServer(test_support::ChildProcess* server) {
  int displayFds[2];
  if (pipe2(displayFds, O_CLOEXEC) != 0) return "";
  fcntl(displayFds[1], F_SETFD, 0);  // Xvfb writes the display number into it
  // -noreset: a server resets whenever its last client leaves (each xdotool search), and
  // a dialog that connects during the reset is refused; a desktop never resets so.
  const bool started =
      server->Start("/usr/bin/Xvfb", {"-displayfd", std::to_string(displayFds[1]), "-screen", "0",
                                      "800x600x24", "-nolisten", "tcp", "-noreset"});
  close(displayFds[1]);
  std::string number;
  if (started) {
    WaitUntil(
        [&] {
          pollfd reader{displayFds[0], POLLIN, 0};
          char buffer[16];
          if (poll(&reader, 1, 10) > 0) {
            const ssize_t got = read(displayFds[0], buffer, sizeof(buffer));
            if (got > 0) number.append(buffer, static_cast<size_t>(got));
          }
          return number.find('\n') != std::string::npos;
        },
        kPatience);
  }
  close(displayFds[0]);
  if (number.find('\n') == std::string::npos) return "";
  return ":" + number.substr(0, number.find('\n'));
}

// The real dialog, on a private X server, in the hung-instance path: kept as a picture
// and answered with Enter (OK) as a person would. The hung instance waits for the
// answer however long it takes.
TEST_F(InstanceEndToEndTest, DialogOfTheHungInstanceIsShownForReal) {
  for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"}) {
    if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is needed";
  }
  test_support::ChildProcess server;
  const std::string display = StartXServer(&server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  UseRealDialogsOn(display);

  const pid_t hung = StartFrameHostInstance("hung");
  const pid_t start = Start({"magnet:?xt=urn:btih:dialog"});
  auto shell = [&](const std::string& command) {
    std::string output;
    FILE* pipe = popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return output;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    pclose(pipe);
    return output;
  };
  std::string dialog;
  ASSERT_TRUE(WaitUntil(
      [&] {
        dialog =
            shell(std::string("xdotool search --onlyvisible --name '") + kEndInstanceCaption + "'");
        return !dialog.empty();
      },
      kPatience))
      << "no dialog titled " << kEndInstanceCaption
      << "; message boxes so far: " << test_support::ReadFile(MessageBoxLog());
  dialog = dialog.substr(0, dialog.find('\n'));
  const std::string artifacts = std::string(CORVANE_BIN_DIR) + "/../artifacts";
  std::filesystem::create_directories(artifacts);
  const std::string picture = test_support::ShellQuoted(artifacts + "/instance_hung_dialog.png");
  // Mapped before painted: wait until the picture holds more than background colours.
  EXPECT_TRUE(WaitUntil(
      [&] {
        shell("import -window root " + picture);
        return std::atoi(shell("convert " + picture + " -format %k info:").c_str()) > 8;
      },
      kPatience))
      << "the dialog was never painted";

  shell("xdotool key --window " + dialog + " Return");
  EXPECT_TRUE(WaitUntil([&] { return RunsEngine(tree_, start); }, kPatience))
      << "OK did not end the old instance";
  EXPECT_NE(Ended(hung), "still running");
  EXPECT_NE(test_support::ReadFile(MessageBoxLog()).find("ok\tdialog\t"), std::string::npos);
  tree_.SetEnv("DISPLAY", std::nullopt);
  ExitMain(start);
  server.Signal(SIGTERM);
  server.Wait();
}

// Without the dialog program nobody can be asked, which is a Cancel at once: the start
// ends and the hung instance is left alone, even though a display is there.
TEST_F(InstanceEndToEndTest, MissingDialogProgramAnswersCancelAtOnce) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is needed";
  test_support::ChildProcess server;
  const std::string display = StartXServer(&server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  ASSERT_TRUE(std::filesystem::remove(tree_.programFolder() + "/CorvaneDialog.exe"));
  UseRealDialogsOn(display);

  const pid_t hung = StartFrameHostInstance("hung");
  const pid_t start = Start({"magnet:?xt=urn:btih:nodialog"});
  EXPECT_EQ(Ended(start), "exit 0");
  EXPECT_TRUE(Alive(hung));
  EXPECT_EQ(test_support::ReadFile(MessageBoxLog()).rfind("cancel\tno-display\t", 0), 0u)
      << test_support::ReadFile(MessageBoxLog());
  tree_.SetEnv("DISPLAY", std::nullopt);
  server.Signal(SIGTERM);
  server.Wait();
}

}  // namespace
