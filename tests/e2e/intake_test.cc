// The road of a link through a running installation: the launcher's own command line,
// later starts, the browser-agent window and the kernel stand-in's node window.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/install_tree.h"
#include "support/wait_until.h"

namespace {

using test_support::InstallTree;
using test_support::StandinCall;
using test_support::WaitUntil;

constexpr char kKernel[] = "KESTKernel.dll";

// What the node window of the kernel stand-in received, in order: "type|text".
std::vector<std::string> NodeItems(const InstallTree& tree) {
  std::vector<std::string> items;
  for (const StandinCall& call : tree.StandinCalls(kKernel, "NodeItem")) {
    items.push_back(call.arguments.at(0) + "|" + call.arguments.at(1));
  }
  return items;
}

// Other processes do the work; look at what they recorded until it is there.
bool WaitForNodeItems(const InstallTree& tree, size_t count) {
  return WaitUntil([&] { return NodeItems(tree).size() >= count; });
}

// The agent client from the build, in the installation's environment.
class AgentClient {
 public:
  AgentClient(const InstallTree& tree, const std::vector<std::string>& arguments)
      : output_(tree.root() + "/env/agent-" + std::to_string(++count_) + ".txt") {
    const std::string program = std::string(CORVANE_BIN_DIR) + "/agent_client";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_ = tree.Spawn(program, std::move(argv), actions);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~AgentClient() { Finish(); }

  // What it has written so far.
  std::string Output() const { return test_support::ReadFile(output_); }

  // Its output once it has ended (killed after the time-out).
  std::string Finish(int timeoutMs = 10000) {
    if (pid_ > 0) {
      int status = 0;
      if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; },
                     std::chrono::milliseconds(timeoutMs))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    return test_support::ReadFile(output_);
  }

 private:
  static inline int count_ = 0;
  std::string output_;
  pid_t pid_ = -1;
};

class IntakeEndToEndTest : public ::testing::Test {
 protected:
  // The main instance with `arguments`, running once its node window is up.
  void StartMainInstance(const std::vector<std::string>& arguments) {
    main_ = tree_.Start(arguments);
    ASSERT_GT(main_, 0);
    ASSERT_TRUE(WaitUntil([&] { return !tree_.StandinCalls(kKernel, "NodeWindow").empty(); }))
        << tree_.LogText();
  }
  // A later start asking the main instance to end; the kernel stand-in then returns.
  void EndMainInstance() {
    const test_support::RunResult exit = tree_.Run({"-shell:exit"});
    EXPECT_TRUE(exit.exited) << exit.output;
    const test_support::RunResult main = tree_.Wait(main_);
    EXPECT_TRUE(main.exited) << main.output;
    EXPECT_EQ(main.exitCode, 0);
  }

  InstallTree tree_;
  pid_t main_ = -1;
};

TEST_F(IntakeEndToEndTest, OwnMagnetLinkReachesTheNodeWindowWholeThenAsALink) {
  const std::string link = "magnet:?xt=urn:btih:0123456789abcdef";
  StartMainInstance({link});
  ASSERT_TRUE(WaitForNodeItems(tree_, 2));
  const std::vector<std::string> items = NodeItems(tree_);
  EXPECT_EQ(items[0].rfind("8|", 0), 0u) << items[0];
  EXPECT_NE(items[0].find(link), std::string::npos);
  EXPECT_EQ(items[1], "1|" + link);
  EndMainInstance();
}

TEST_F(IntakeEndToEndTest, ATorrentFileArrivesOnlyInsideTheWholeCommandLine) {
  const std::string torrent = tree_.root() + "/Some File.TORRENT";
  ASSERT_TRUE(test_support::WriteFile(torrent, "d4:infoe"));
  StartMainInstance({torrent});
  ASSERT_TRUE(WaitForNodeItems(tree_, 1));
  EndMainInstance();
  const std::vector<std::string> items = NodeItems(tree_);
  // Its own line, then the exit request's line; no item of a single argument.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0].find(torrent), std::string::npos) << items[0];
  EXPECT_EQ(items[0].rfind("8|", 0), 0u);
  EXPECT_EQ(items[1].rfind("8|", 0), 0u);
}

TEST_F(IntakeEndToEndTest, AssociateAsTheLastArgumentEndsTheStartBeforeTheEngineLoads) {
  const test_support::RunResult run = tree_.Run({"-StartType:x", "-associate"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(tree_.StandinCalls(kKernel, "RunMain").empty());
  EXPECT_EQ(tree_.LogText().find("load KESTKernel.dll"), std::string::npos);
  EXPECT_NE(tree_.LogText().find("RunMain end."), std::string::npos);
}

TEST_F(IntakeEndToEndTest, ALaterStartsLinkReachesTheRunningInstance) {
  StartMainInstance({});
  ASSERT_TRUE(WaitForNodeItems(tree_, 1));
  const std::string link = "ed2k://|file|a.iso|1|0123456789ABCDEF0123456789ABCDEF|/";
  const test_support::RunResult later = tree_.Run({link});
  EXPECT_TRUE(later.exited);
  ASSERT_TRUE(WaitForNodeItems(tree_, 3));
  const std::vector<std::string> items = NodeItems(tree_);
  EXPECT_EQ(items[1].rfind("8|", 0), 0u);
  EXPECT_NE(items[1].find(link), std::string::npos);
  EXPECT_EQ(items[2], "1|" + link);
  // The later start ended without an engine of its own.
  EXPECT_EQ(tree_.StandinCalls(kKernel, "RunMain").size(), 1u);
  EndMainInstance();
  // The running instance's log tells what it was handed.
  EXPECT_NE(tree_.LogText().find("OnShellPostCommand url, " + link), std::string::npos)
      << tree_.LogText();
}

// A start whose standard error is a pipe with no reader left, as under a parent that
// has gone: its error line goes to the day file, and the start ends normally.
TEST_F(IntakeEndToEndTest, AnErrorLineWithAReaderlessStandardErrorGoesOnlyToTheDayFile) {
  StartMainInstance({});
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  // Longer than the mailbox holds: the start drops it with an error line.
  const pid_t later = tree_.Spawn(
      tree_.launcher(), {tree_.launcher(), "magnet:?xt=" + std::string(70000, 'a')}, actions);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  ASSERT_GT(later, 0);
  int status = 0;
  ASSERT_EQ(waitpid(later, &status, 0), later);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

  const std::string log = tree_.LogText();
  const std::string error = "command too long for the mailbox, dropped";
  const size_t first = log.find(error);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(error, first + 1), std::string::npos) << "written once";
  EndMainInstance();
}

TEST_F(IntakeEndToEndTest, BrowserIntegrationTasksAndTheProcessHandle) {
  StartMainInstance({});
  EXPECT_EQ(AgentClient(tree_, {"task", "0x1100", "4660"}).Finish(), "result 1\n");
  EXPECT_EQ(AgentClient(tree_, {"task", "0x3300", "4661"}).Finish(), "result 0\n");
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& item : NodeItems(tree_)) {
      if (item == "6|id=4660") return true;
    }
    return false;
  }));
  for (const std::string& item : NodeItems(tree_)) EXPECT_NE(item, "6|id=4661");

  // The handle lets the integration wait for the application's end.
  AgentClient waiting(tree_, {"process", "20000"});
  ASSERT_TRUE(WaitUntil([&] { return waiting.Output().find("handle") != std::string::npos; }));
  EndMainInstance();
  const std::string output = waiting.Finish();
  EXPECT_NE(output.find("handle "), std::string::npos);
  EXPECT_EQ(output.find("handle 0"), std::string::npos) << output;
  EXPECT_NE(output.find("ended"), std::string::npos) << output;
}

}  // namespace
