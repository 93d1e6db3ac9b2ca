#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/last_error.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using test_support::ChildProcess;

// A long sleeper running under a chosen image name, as the launcher's processes would.
class NamedSleeper {
 public:
  NamedSleeper(const test_support::TempDir& dir, const std::string& imageName)
      : path_(dir.Join(imageName)) {
    // Several sleepers share one copy: a running executable cannot be overwritten.
    if (!std::filesystem::exists(path_)) {
      EXPECT_TRUE(test_support::CopyExecutable("/bin/sleep", path_));
    }
    EXPECT_TRUE(child_.Start(path_, {"600"}));
  }
  uint32_t pid() const { return static_cast<uint32_t>(child_.pid()); }
  const std::string& path() const { return path_; }
  ChildProcess& child() { return child_; }

 private:
  std::string path_;
  ChildProcess child_;
};

const ProcessEntry* FindEntry(const std::vector<ProcessEntry>& entries, uint32_t processId) {
  for (const ProcessEntry& entry : entries) {
    if (entry.processId == processId) return &entry;
  }
  return nullptr;
}

TEST(ProcessSnapshotTest, FindsChildByImageNameWithItsParent) {
  test_support::TempDir dir;
  NamedSleeper sleeper(dir, "Corvane.exe");

  std::vector<ProcessEntry> entries;
  ASSERT_TRUE(CreateProcessSnapshot(&entries));
  const ProcessEntry* entry = FindEntry(entries, sleeper.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->imageName, "Corvane.exe");
  EXPECT_EQ(entry->parentProcessId, GetCurrentProcessId());
  EXPECT_NE(FindEntry(entries, GetCurrentProcessId()), nullptr);
}

TEST(ProcessSnapshotTest, KeepsNamesLongerThanTheKernelsShortName) {
  test_support::TempDir dir;
  NamedSleeper sleeper(dir, "Corvane Helper With A Long Name.exe");

  std::vector<ProcessEntry> entries;
  ASSERT_TRUE(CreateProcessSnapshot(&entries));
  const ProcessEntry* entry = FindEntry(entries, sleeper.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->imageName, "Corvane Helper With A Long Name.exe");
}

// An update may replace the launcher's file while an old instance still runs; that
// instance must still be recognised by its name.
TEST(ProcessSnapshotTest, NamesProcessWhoseExecutableWasDeleted) {
  test_support::TempDir dir;
  NamedSleeper sleeper(dir, "Corvane.exe");
  ASSERT_TRUE(std::filesystem::remove(sleeper.path()));

  std::vector<ProcessEntry> entries;
  ASSERT_TRUE(CreateProcessSnapshot(&entries));
  const ProcessEntry* entry = FindEntry(entries, sleeper.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->imageName, "Corvane.exe");
}

TEST(ProcessSnapshotTest, LeavesOutEndedProcessesNotYetReaped) {
  test_support::TempDir dir;
  NamedSleeper sleeper(dir, "Corvane.exe");
  ASSERT_EQ(kill(sleeper.child().pid(), SIGKILL), 0);
  Handle process = OpenProcess(sleeper.pid());
  ASSERT_TRUE(process);
  ASSERT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);  // now a zombie

  std::vector<ProcessEntry> entries;
  ASSERT_TRUE(CreateProcessSnapshot(&entries));
  EXPECT_EQ(FindEntry(entries, sleeper.pid()), nullptr);
}

// Kernel threads have no executable at all; their name comes from comm.
TEST(ProcessSnapshotTest, NamesProcessWithoutExecutableFromItsShortName) {
  std::string comm = test_support::ReadFile("/proc/2/comm");
  if (comm != "kthreadd\n") GTEST_SKIP() << "no kernel thread daemon visible as pid 2";
  std::vector<ProcessEntry> entries;
  ASSERT_TRUE(CreateProcessSnapshot(&entries));
  const ProcessEntry* entry = FindEntry(entries, 2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->imageName, "kthreadd");
}

TEST(ImageNameEqualsTest, ComparesAsciiLettersWithoutCase) {
  struct Case {
    const char* left;
    const char* right;
    bool equal;
  };
  const Case cases[] = {
      {"Corvane.exe", "Corvane.exe", true},
      {"CORVANE.EXE", "Corvane.exe", true},
      {"corvane.exe", "Corvane.EXE", true},
      {"Corvane.exe", "Corvane.ex", false},
      {"Corvane.exe", "Corvane.exe ", false},
      {"", "", true},
      {"", "Corvane.exe", false},
      {"Ä.exe", "ä.exe", false},  // only ASCII folds, bytes of other letters compare exactly
      {"Corvane[exe", "Corvane{exe", false},  // '[' and '{' differ by 0x20 but are no letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageNameEquals(c.left, c.right), c.equal) << c.left << " vs " << c.right;
  }
}

TEST(ProcessTest, TerminateEndsProcessAndWaitSeesIt) {
  test_support::TempDir dir;
  NamedSleeper sleeper(dir, "Corvane.exe");
  Handle process = OpenProcess(sleeper.pid());
  ASSERT_TRUE(process);
  EXPECT_EQ(GetProcessId(process), sleeper.pid());
  std::string name;
  EXPECT_TRUE(GetProcessImageName(process, &name));
  EXPECT_EQ(name, "Corvane.exe");

  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(process, 0));
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);

  int status = 0;
  ASSERT_TRUE(sleeper.child().Wait(&status));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// Once the process has been reaped its number may belong to a new process; a handle
// must never lead to that one.
TEST(ProcessTest, HandleOfReapedProcessNeverReachesItsNumber) {
  test_support::TempDir dir;
  NamedSleeper sleeper(dir, "Corvane.exe");
  Handle process = OpenProcess(sleeper.pid());
  ASSERT_TRUE(process);
  sleeper.child().Kill();

  EXPECT_EQ(GetProcessId(process), 0u);
  std::string name = "unchanged";
  EXPECT_FALSE(GetProcessImageName(process, &name));
  EXPECT_EQ(name, "");
  EXPECT_FALSE(TerminateProcess(process, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // as Windows answers for an ended process
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
}

TEST(ProcessTest, OpenOfVanishedOrInvalidIdFailsAsInvalidParameter) {
  test_support::TempDir dir;
  uint32_t vanished = 0;
  {
    NamedSleeper sleeper(dir, "Corvane.exe");
    vanished = sleeper.pid();
  }  // killed and reaped here
  for (uint32_t processId : {vanished, 0u, 0xFFFFFFFFu}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(OpenProcess(processId)) << processId;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << processId;
  }
}

// The launcher opens other instances "with all access"; a process of another user must
// be refused rather than handed out as a handle that cannot terminate it.
TEST(ProcessTest, OpenOfAnotherUsersProcessIsAccessDenied) {
  if (geteuid() != 0) {
    EXPECT_FALSE(OpenProcess(1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    return;
  }
  // As root, look at ourselves from a child that has given up its rights.
  uint32_t rootProcess = GetCurrentProcessId();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    bool refused = !OpenProcess(rootProcess) && GetLastError() == ERROR_ACCESS_DENIED;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop to an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class ProcessWaitTest : public ::testing::Test {
 protected:
  // Starts `count` sleepers and opens each. Callers stop when one cannot be opened:
  // the tests index the handles by the count they asked for.
  void StartSleepers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      sleepers_.push_back(std::make_unique<NamedSleeper>(dir_, "Corvane.exe"));
      handles_.push_back(OpenProcess(sleepers_.back()->pid()));
      ASSERT_TRUE(handles_.back());
    }
  }

  test_support::TempDir dir_;
  std::vector<std::unique_ptr<NamedSleeper>> sleepers_;
  std::vector<Handle> handles_;
};

TEST_F(ProcessWaitTest, WaitsForAnyOrAllWithTimeout) {
  ASSERT_NO_FATAL_FAILURE(StartSleepers(3));
  EXPECT_EQ(WaitForProcesses(handles_, false, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForProcesses(handles_, true, 20), WAIT_TIMEOUT);

  ASSERT_TRUE(TerminateProcess(handles_[1], 0));
  EXPECT_EQ(WaitForProcesses(handles_, false, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForProcesses(handles_, true, 20), WAIT_TIMEOUT);

  ASSERT_TRUE(TerminateProcess(handles_[2], 0));
  ASSERT_EQ(WaitForSingleObject(handles_[2], INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForProcesses(handles_, false, 0), WAIT_OBJECT_0 + 1);  // the lowest index
  ASSERT_TRUE(TerminateProcess(handles_[0], 0));
  EXPECT_EQ(WaitForProcesses(handles_, true, INFINITE), WAIT_OBJECT_0);
}

// More processes than one Windows wait could take (64).
TEST_F(ProcessWaitTest, WaitsForAllOfManyProcesses) {
  ASSERT_NO_FATAL_FAILURE(StartSleepers(70));
  for (const Handle& handle : handles_) ASSERT_TRUE(TerminateProcess(handle, 0));
  EXPECT_EQ(WaitForProcesses(handles_, true, INFINITE), WAIT_OBJECT_0);
}

TEST_F(ProcessWaitTest, WaitOnNoneOrOnOtherHandlesFails) {
  EXPECT_EQ(WaitForProcesses({}, true, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_NO_FATAL_FAILURE(StartSleepers(1));
  handles_.emplace_back();
  EXPECT_EQ(WaitForProcesses(handles_, false, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  handles_.back() = Handle(dup(0), HandleKind::kFile);
  EXPECT_EQ(WaitForProcesses(handles_, false, 0), WAIT_FAILED);
  EXPECT_FALSE(TerminateProcess(handles_.back(), 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform
