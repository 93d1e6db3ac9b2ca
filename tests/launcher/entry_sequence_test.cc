// The start-up sequence's branches, run in the test process with the orchestration
// and the final termination replaced.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "launcher/entry.h"
#include "platform/com.h"
#include "support/temp_dir.h"

namespace {

using test_support::ReadFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Filled in by the replaced callbacks during one Run; terminatedWith stays empty unless
// terminateProcess was called, and result keeps -1 until RunEntrySequence returns.
struct SequenceRun {
  bool runMainCalled = false;
  std::optional<int> terminatedWith;
  int result = -1;
};

// An installation root in a temp folder: <root>/Corvane/Corvane.exe and <root>/Profiles.
class EntrySequenceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh installation root, and NODE_OPTIONS is set every time so a test can
  // tell whether the run removed it or left it.
  void SetUp() override {
    std::filesystem::create_directories(temp_.Join("Corvane"));
    std::filesystem::create_directories(temp_.Join("Profiles"));
    setenv("ProgramData", temp_.Join("data").c_str(), 1);
    setenv("NODE_OPTIONS", "--inspect", 1);
  }
  // The failure flag is process-wide, so it is cleared here; otherwise the COM test would also
  // make every later test fail.
  void TearDown() override { platform::SetCoInitializeFailsForTesting(false); }

  // The command line is the executable path, a space and the arguments, e.g.
  // "<root>/Corvane/Corvane.exe --type=gpu-process".
  SequenceRun Run(const std::string& arguments, int runMainResult = 0) {
    SequenceRun run;
    EntryContext context;
    context.executablePath = temp_.Join("Corvane/Corvane.exe");
    context.commandLine = context.executablePath + " " + arguments;
    // Both lambdas capture by reference; that is sound only because RunEntrySequence returns
    // before run and runMainResult go out of scope.
    context.runMain = [&](const std::string&) {
      run.runMainCalled = true;
      return runMainResult;
    };
    // Records the exit code instead of ending the test process, so the assertions after the run
    // can still execute.
    context.terminateProcess = [&](int code) { run.terminatedWith = code; };
    run.result = RunEntrySequence(context);
    return run;
  }

  // Reads the start-memory record that a main-process run writes under Profiles.
  std::string MemIni() const { return ReadFile(temp_.Join("Profiles/mem.ini")); }
  std::string ProgramFolder() const { return temp_.Join("Corvane"); }

  test_support::TempDir temp_;
};

TEST_F(EntrySequenceTest, MainProcessDropsNodeOptionsAndRecordsStartMemory) {
  // A magnet link has no --type switch, so this run is treated as the main process.
  SequenceRun run = Run("magnet:?xt=urn:btih:00");
  EXPECT_TRUE(run.runMainCalled);
  EXPECT_EQ(run.terminatedWith, 0);
  EXPECT_EQ(getenv("NODE_OPTIONS"), nullptr);
  EXPECT_THAT(MemIni(), HasSubstr("Info=dwMemoryLoad="));
}

TEST_F(EntrySequenceTest, OnlyATypeSwitchOfItsOwnMakesAChildProcess) {
  // Runs first, while NODE_OPTIONS is still set from SetUp, so the kept value and the absent
  // mem.ini both come from the child run.
  SequenceRun child = Run("--lang=en --type=renderer");
  EXPECT_TRUE(child.runMainCalled);
  ASSERT_NE(getenv("NODE_OPTIONS"), nullptr);
  EXPECT_STREQ(getenv("NODE_OPTIONS"), "--inspect");
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("Profiles/mem.ini")));

  // The same text inside a link the user opens is no switch.
  SequenceRun link = Run("\"http://x.invalid/?a=--type=b\"");
  EXPECT_TRUE(link.runMainCalled);
  // Unset here although the child run kept it, which shows the link run took the main-process
  // path.
  EXPECT_EQ(getenv("NODE_OPTIONS"), nullptr);
  EXPECT_THAT(MemIni(), HasSubstr("Info=dwMemoryLoad="));
}

TEST_F(EntrySequenceTest, ComFailureEndsBeforeTheOrchestrationWithExitCodeZero) {
  // Makes CoInitialize report failure for this run only; TearDown clears the flag afterwards.
  platform::SetCoInitializeFailsForTesting(true);
  SequenceRun run = Run("");
  EXPECT_FALSE(run.runMainCalled);
  EXPECT_FALSE(run.terminatedWith.has_value()) << "the runtime's own exit ends this path";
  EXPECT_EQ(run.result, 0);
}

TEST_F(EntrySequenceTest, ExitCodeIsZeroWhateverTheOrchestrationReturns) {
  // The orchestration returns 7, yet the test expects the process to end with 0.
  SequenceRun run = Run("--type=gpu-process", /*runMainResult=*/7);
  EXPECT_EQ(run.terminatedWith, 0);
}

TEST_F(EntrySequenceTest, MissingProfilesFolderIsNotCreated) {
  // With Profiles gone, the run must still reach the orchestration and must not create the folder
  // in order to write mem.ini.
  std::filesystem::remove_all(temp_.Join("Profiles"));
  SequenceRun run = Run("");
  EXPECT_TRUE(run.runMainCalled);
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("Profiles")));
}

TEST(PrependProgramFolderToPath, PutsTheFolderFirstUnlessAlreadyThereInAnyCase) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::string expected;
  };
  // Given without a trailing slash; a prepended entry gets one, and only an existing entry that
  // has one matches, ignoring letter case.
  const std::string folder = "/opt/Corvane App/Corvane";
  const Case cases[] = {
      {"already there", "/usr/bin:/opt/Corvane App/Corvane/:/bin",
       "/usr/bin:/opt/Corvane App/Corvane/:/bin"},
      {"already there in other case", "/OPT/corvane app/CORVANE/", "/OPT/corvane app/CORVANE/"},
      {"there without the trailing slash", "/usr/bin:/opt/Corvane App/Corvane",
       "/opt/Corvane App/Corvane/:/usr/bin:/opt/Corvane App/Corvane"},
      {"elsewhere", "/usr/bin:/bin", "/opt/Corvane App/Corvane/:/usr/bin:/bin"},
      // An empty element would search the working directory.
      {"missing", std::nullopt, "/opt/Corvane App/Corvane/"},
      {"empty", "", "/opt/Corvane App/Corvane/"},
  };
  // All cases share the process PATH, so each case sets or unsets it before calling the function.
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    if (testCase.path) {
      setenv("PATH", testCase.path->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    PrependProgramFolderToPath(folder);
    // ASSERT rather than EXPECT, so a null PATH ends the loop instead of crashing in the
    // std::string construction.
    ASSERT_NE(getenv("PATH"), nullptr);
    EXPECT_EQ(std::string(getenv("PATH")), testCase.expected);
  }
}

TEST(FormatStartMemInfo, HasTheFiveFiguresInOrder) {
  EXPECT_THAT(FormatStartMemInfo(), StartsWith("dwMemoryLoad="));
  // MatchesRegex must match the whole string, so extra fields or a different order of the five
  // would fail.
  EXPECT_THAT(FormatStartMemInfo(),
              ::testing::MatchesRegex("dwMemoryLoad=[0-9]+,ullTotalPhys=[0-9]+,ullAvailPhys=[0-9]+,"
                                      "ullTotalPageFile=[0-9]+,ullAvailPageFile=[0-9]+"));
}

}  // namespace
