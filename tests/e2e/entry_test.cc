// Whole starts of Corvane.exe in a throw-away installation tree: what every process
// prepares, what it leaves behind, and how it absorbs a broken installation.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/files.h"
#include "support/install_tree.h"

namespace {

using test_support::InstallTree;
using test_support::ReadFile;
using test_support::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// An installation whose engine returns as soon as it has recorded its call.
class QuickTree : public InstallTree {
 public:
  QuickTree() { SetEnv("CORVANE_KERNEL_RETURN_AT_ONCE", "1"); }
};

constexpr char kMagnet[] = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";

void AgeFile(const std::string& path, int minutes) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timeval times[2] = {now, now};
  times[0].tv_sec -= minutes * 60;
  times[1].tv_sec -= minutes * 60;
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

std::string KernelArgument(const InstallTree& tree, size_t index) {
  auto calls = tree.StandinCalls("KESTKernel.dll", "RunMain");
  if (calls.empty() || calls.back().arguments.size() <= index) return "<no call>";
  return calls.back().arguments[index];
}

TEST(LauncherStart, MainStartLogsRecordsMemoryAndHandsTheCommandLineToTheEngine) {
  QuickTree tree;
  tree.SetEnv("NODE_OPTIONS", "--inspect");
  auto result = tree.Run({kMagnet});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);

  const std::string log = tree.LogText();
  EXPECT_THAT(log, HasSubstr("Current Module Name:Corvane(x64)"));
  EXPECT_THAT(log, HasSubstr("CommandLine:" + tree.launcherInCommandLine() + " " + kMagnet));
  EXPECT_THAT(log, HasSubstr("RunMain start. lpCmdLine: "));
  EXPECT_THAT(log, HasSubstr("load KESTKernel.dll, instance: 0x"));
  EXPECT_THAT(log, HasSubstr("GetProcAddress KESTKernel.dll RunMain, fRunMain: 0x"));
  EXPECT_THAT(log, HasSubstr("RunMain end."));

  const std::string memIni = ReadFile(tree.profiles() + "/mem.ini");
  EXPECT_THAT(memIni, ::testing::ContainsRegex("\\[StartMem\\]\r?\nInfo=dwMemoryLoad=[0-9]+,"
                                               "ullTotalPhys=[0-9]+,ullAvailPhys=[0-9]+,"
                                               "ullTotalPageFile=[0-9]+,ullAvailPageFile=[0-9]+"));

  EXPECT_EQ(KernelArgument(tree, 0), tree.launcherInCommandLine() + " " + kMagnet);
  EXPECT_EQ(KernelArgument(tree, 2), "NODE_OPTIONS=<unset>");
  EXPECT_THAT(KernelArgument(tree, 3), HasSubstr("PATH=" + tree.programFolder() + "/:"));
}

TEST(LauncherStart, ChildStartKeepsNodeOptionsAndWritesNoMemoryRecord) {
  QuickTree tree;
  tree.SetEnv("NODE_OPTIONS", "--inspect");
  auto result = tree.Run({"--type=renderer", "--lang=en"});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(tree.profiles() + "/mem.ini"));
  EXPECT_EQ(KernelArgument(tree, 2), "NODE_OPTIONS=--inspect");
}

// Starts a main instance with a link and waits (up to 10 s) until its engine has made
// the node window.
bool StartMainInstanceUntilItsEngineRuns(InstallTree* tree, pid_t* main) {
  *main = tree->Start({kMagnet});
  auto engineRuns = [&] { return !tree->StandinCalls("KESTKernel.dll", "NodeWindow").empty(); };
  for (int i = 0; i < 2000 && !engineRuns(); ++i) usleep(5000);
  return engineRuns();
}

TEST(LauncherStart, ProcessesRunningAtTheSameTimeShareTheDayFile) {
  InstallTree tree;
  pid_t main = 0;
  ASSERT_TRUE(StartMainInstanceUntilItsEngineRuns(&tree, &main)) << tree.OutputSoFar(main);

  auto child = tree.Run({"--type=renderer"});
  ASSERT_TRUE(child.exited) << child.output;
  auto exitRequest = tree.Run({"-shell:exit"});
  ASSERT_TRUE(exitRequest.exited) << exitRequest.output;
  auto mainEnd = tree.Wait(main);
  ASSERT_TRUE(mainEnd.exited) << mainEnd.output;
  EXPECT_EQ(mainEnd.exitCode, 0);

  // The start lines give each process's whole command line; later lines are cut at a
  // bound that a long installation path reaches.
  const std::string log = tree.LogText();
  for (const std::string& arguments :
       {std::string(kMagnet), std::string("--type=renderer"), std::string("-shell:exit")}) {
    EXPECT_THAT(log, HasSubstr("CommandLine:" + tree.launcherInCommandLine() + " " + arguments));
  }
  EXPECT_THAT(child.output + exitRequest.output, Not(HasSubstr("COULD NOT CREATE LOGFILE")));
}

// Without its "Corvane Network" folder a first start has no day file. Its log lines are
// dropped then, not written to standard error, which may be a pipe that nobody reads.
TEST(LauncherStart, StartWithoutALogFolderWritesItsLogLinesNowhere) {
  QuickTree tree;
  std::filesystem::remove_all(tree.programData() + "/Corvane Network");
  auto result = tree.Run({kMagnet});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(tree.LogText(), Not(HasSubstr("RunMain start.")));
  EXPECT_THAT(result.output, Not(HasSubstr("RunMain start.")));
  EXPECT_THAT(result.output, Not(HasSubstr("InitGoogleLogging")));
}

// A main instance may be ended by force (a later start with -Restart, the user): the
// lines it logged until then are in the day file.
TEST(LauncherStart, AProcessKilledWhileItRunsKeepsTheLinesItLogged) {
  InstallTree tree;
  pid_t main = 0;
  ASSERT_TRUE(StartMainInstanceUntilItsEngineRuns(&tree, &main)) << tree.OutputSoFar(main);
  ASSERT_EQ(::kill(main, SIGKILL), 0);
  tree.Wait(main);

  const std::string log = tree.LogText();
  EXPECT_THAT(log, HasSubstr("CommandLine:" + tree.launcherInCommandLine() + " " + kMagnet));
  EXPECT_THAT(log, HasSubstr("GetProcAddress KESTKernel.dll RunMain"));
}

TEST(LauncherStart, EveryEndingProcessPrunesLogsOlderThanThreeDays) {
  for (const char* role : {"", "--type=renderer"}) {
    SCOPED_TRACE(role);
    QuickTree tree;
    std::filesystem::create_directories(tree.logFolder());
    const std::string old = tree.logFolder() + "/Corvane(x64).20200101.log";
    const std::string young = tree.logFolder() + "/Corvane(x64).20200102.log";
    const std::string notALog = tree.logFolder() + "/notes.txt";
    // The day file of a process that started that day and still writes to it.
    const std::string inUse = tree.logFolder() + "/Corvane(x64).20200103.log";
    for (const auto& path : {old, young, notALog, inUse}) ASSERT_TRUE(WriteFile(path, "x"));
    std::FILE* writer = platform::OpenRegularFileForAppending(inUse);
    ASSERT_NE(writer, nullptr);
    AgeFile(old, 4321);
    AgeFile(young, 4319);
    AgeFile(notALog, 9000);
    AgeFile(inUse, 9000);

    std::vector<std::string> arguments;
    if (*role) arguments.push_back(role);
    auto result = tree.Run(arguments);
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(young));
    EXPECT_TRUE(std::filesystem::exists(notALog));
    EXPECT_TRUE(std::filesystem::exists(inUse)) << "its writer would lose every later line";
    std::fclose(writer);
  }
}

// The day file holds at most ten megabytes: a start that finds it at the limit starts
// it over, one that finds it just short of the limit appends to it.
TEST(LauncherStart, DayFileAtItsSizeLimitStartsOverWhenAProcessOpensIt) {
  constexpr size_t kLimit = 10 * 1024 * 1024;
  struct Case {
    const char* name;
    size_t size;
    bool startsOver;
  };
  for (const Case& testCase :
       {Case{"at the limit", kLimit, true}, Case{"just short of it", kLimit - 1, false}}) {
    SCOPED_TRACE(testCase.name);
    QuickTree tree;
    std::filesystem::create_directories(tree.logFolder());
    ASSERT_TRUE(WriteFile(tree.LogFilePath(), std::string(testCase.size, 'o')));
    auto result = tree.Run({"--type=renderer"});
    ASSERT_TRUE(result.exited) << result.output;
    const std::string log = tree.LogText();
    EXPECT_THAT(log, HasSubstr("Current Module Name:Corvane(x64)"));
    if (testCase.startsOver) {
      EXPECT_LT(log.size(), 1024u * 1024) << "the old lines were kept";
    } else {
      EXPECT_TRUE(log.size() > testCase.size && log.find_first_not_of('o') == testCase.size)
          << "the old lines were not kept whole";
    }
  }
}

// A broken installation never stops a start: each case still exits with 0.
TEST(LauncherStart, AbsorbsABrokenInstallation) {
  struct Case {
    const char* name;
    void (*breakIt)(InstallTree&);
    const char* expectedLogLine;  // null: no log file is expected
  };
  const Case cases[] = {
      {"missing Profiles folder",
       [](InstallTree& tree) { std::filesystem::remove_all(tree.profiles()); }, "RunMain end."},
      {"log folder cannot be created",
       [](InstallTree& tree) {
         std::filesystem::remove_all(tree.programData() + "/Corvane Network");
         WriteFile(tree.programData() + "/Corvane Network", "not a folder");
       },
       nullptr},
      {"missing kernel library",
       [](InstallTree& tree) { std::filesystem::remove(tree.programFolder() + "/KESTKernel.dll"); },
       "GetProcAddress KESTKernel.dll RunMain, fRunMain: 0x00000000, err: 126"},
      {"kernel library that is not a shared object",
       [](InstallTree& tree) { WriteFile(tree.programFolder() + "/KESTKernel.dll", "MZ junk"); },
       "load KESTKernel.dll, instance: 0x00000000"},
      {"kernel library without RunMain",
       [](InstallTree& tree) {
         std::filesystem::copy_file("/lib/x86_64-linux-gnu/libm.so.6",
                                    tree.programFolder() + "/KESTKernel.dll",
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "GetProcAddress KESTKernel.dll RunMain, fRunMain: 0x00000000, err: 127"},
      {"memory record with garbage lines",
       [](InstallTree& tree) {
         WriteFile(tree.profiles() + "/mem.ini", "\x01garbage\n[[[\n=\nInfo=x\n[StartMem\n");
       },
       "RunMain end."},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    QuickTree tree;
    testCase.breakIt(tree);
    auto result = tree.Run({kMagnet});
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 0);
    if (testCase.expectedLogLine) {
      EXPECT_THAT(tree.LogText(), HasSubstr(testCase.expectedLogLine));
    } else {
      EXPECT_FALSE(std::filesystem::exists(tree.LogFilePath()));
    }
  }
}

TEST(LauncherStart, GarbageInTheMemoryRecordIsKeptBesideTheNewValue) {
  QuickTree tree;
  WriteFile(tree.profiles() + "/mem.ini", "junk line\n[Other]\nkey=value\n");
  ASSERT_TRUE(tree.Run({}).exited);
  const std::string memIni = ReadFile(tree.profiles() + "/mem.ini");
  EXPECT_THAT(memIni, HasSubstr("junk line"));
  EXPECT_THAT(memIni, HasSubstr("key=value"));
  EXPECT_THAT(memIni, HasSubstr("Info=dwMemoryLoad="));
}

TEST(LauncherStart, AnOverlongCommandLineReachesTheEngineWhole) {
  QuickTree tree;
  const std::string longArgument = "http://example.invalid/" + std::string(100000, 'a');
  auto result = tree.Run({"--type=renderer", longArgument});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(KernelArgument(tree, 0), HasSubstr(longArgument));
}

}  // namespace
