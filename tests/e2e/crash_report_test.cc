// The crash reporter library as it may be found in an installation: complete, partial,
// missing, or not a library at all. None of these may stop a start.
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/install_tree.h"
#include "telemetry/bug_handler.h"

namespace {

using test_support::InstallTree;
using test_support::StandinCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

constexpr char kBugHandler[] = "ZKBugHandler.dll";

class QuickTree : public InstallTree {
 public:
  QuickTree() { SetEnv("CORVANE_KERNEL_RETURN_AT_ONCE", "1"); }
  std::string bugHandler() const { return programFolder() + "/" + kBugHandler; }

  // Keeps the recorded order, so ElementsAre also checks that "load" came before any entry call.
  std::vector<std::string> BugHandlerCallNames() const {
    std::vector<std::string> names;
    for (const StandinCall& call : StandinCalls()) {
      if (call.component == kBugHandler) names.push_back(call.call);
    }
    return names;
  }
  // The start went on to the engine as if nothing were wrong.
  void ExpectEngineReached(const test_support::RunResult& result) const {
    // A failed ASSERT here ends only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(StandinCalls("KESTKernel.dll", "RunMain").size(), 1u) << result.output;
  }
};

TEST(CrashReporterLibrary, ExportingOnlyThePeerIdGetsJustThatCall) {
  QuickTree tree;
  std::error_code error;
  // overwrite_existing lets the partial library replace the one already at that path.
  fs::copy_file(tree.programFolder() + "/partial/ZKBugHandler.dll", tree.bugHandler(),
                fs::copy_options::overwrite_existing, error);
  ASSERT_FALSE(error) << error.message();
  const auto result = tree.Run({"--type=renderer"});
  tree.ExpectEngineReached(result);
  // Only the peer id entry is exported, so every other call the start might make is skipped rather
  // than recorded.
  EXPECT_THAT(tree.BugHandlerCallNames(), ElementsAre("load", "ZK_SetPeerID"));
}

TEST(CrashReporterLibrary, FileThatIsNotALibraryIsIgnored) {
  QuickTree tree;
  // The load fails on this content, so not even a "load" call is recorded.
  ASSERT_TRUE(test_support::WriteFile(tree.bugHandler(), "MZ this is no shared object\n"));
  tree.ExpectEngineReached(tree.Run({"--type=gpu-process"}));
  EXPECT_THAT(tree.BugHandlerCallNames(), IsEmpty());
}

TEST(CrashReporterLibrary, MissingLibraryIsIgnored) {
  QuickTree tree;
  fs::remove(tree.bugHandler());
  tree.ExpectEngineReached(tree.Run({"--type=kest-plugin-process"}));
  EXPECT_THAT(tree.BugHandlerCallNames(), IsEmpty());
}

// The binding inside this process, against the built stand-ins.
TEST(BugHandlerBinding, BindsAllNineEntryPointsOfTheFullLibrary) {
  BugHandlerBinding binding;
  ASSERT_NE(binding.Load(std::string(CORVANE_BIN_DIR) + "/ZKBugHandler.dll"), nullptr);
  // bound() is also true for a partial library; it says the table was resolved, not that every
  // entry was found.
  ASSERT_TRUE(binding.bound());
  const BugHandlerEntries& e = binding.entries();
  EXPECT_NE(e.ZK_SetBugReportRootDir, nullptr);
  EXPECT_NE(e.ZK_SetPeerID, nullptr);
  EXPECT_NE(e.ZK_InitBugHandler, nullptr);
  EXPECT_NE(e.ZK_SetReportShowMode, nullptr);
  EXPECT_NE(e.ZK_AddCrashProcess, nullptr);
  EXPECT_NE(e.ZK_RemoveCrashProcess, nullptr);
  EXPECT_NE(e.ZK_SetAlwaysSendReport, nullptr);
  EXPECT_NE(e.ZK_SetCustomInfo, nullptr);
  EXPECT_NE(e.ZK_SetContinueDefaultFilter, nullptr);
  EXPECT_EQ(binding.ZK_InitBugHandler(u"Norvik", 0, 0, u"corvane11", u"1.2.3.4"), 0);
}

TEST(BugHandlerBinding, PartialLibraryLeavesTheMissingEntriesUnbound) {
  BugHandlerBinding binding;
  ASSERT_NE(binding.Load(std::string(CORVANE_BIN_DIR) + "/partial/ZKBugHandler.dll"), nullptr);
  EXPECT_TRUE(binding.bound());
  EXPECT_NE(binding.entries().ZK_SetPeerID, nullptr);
  EXPECT_EQ(binding.entries().ZK_SetBugReportRootDir, nullptr);
  EXPECT_EQ(binding.entries().ZK_SetCustomInfo, nullptr);
  // With its entry unbound, the init wrapper returns this fixed error code instead of calling into
  // the library.
  EXPECT_EQ(binding.ZK_InitBugHandler(u"Norvik", 0, 0, u"k", u"v"),
            static_cast<int32_t>(0x80004002u));
  // An unbound setter like this one still yields 0, unlike the init call above.
  EXPECT_EQ(binding.ZK_SetAlwaysSendReport(1), 0);
}

TEST(BugHandlerBinding, EntryPointsAreResolvedOnlyOnce) {
  BugHandlerBinding binding;
  ASSERT_NE(binding.Load(std::string(CORVANE_BIN_DIR) + "/partial/ZKBugHandler.dll"), nullptr);
  // A later load of a fuller library changes nothing: the table is bound.
  ASSERT_NE(binding.Load(std::string(CORVANE_BIN_DIR) + "/ZKBugHandler.dll"), nullptr);
  EXPECT_EQ(binding.entries().ZK_SetBugReportRootDir, nullptr);
}

}  // namespace
