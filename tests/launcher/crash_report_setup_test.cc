/*
 * Tests crash report setup by binding fake reporter entries that append each call's name and
 * arguments to a process-wide list, then comparing that list with the expected calls in order. The
 * fakes turn UTF-16 arguments into UTF-8 and null pointers into "<null>", so one string comparison
 * covers every argument. Further tests cover the folder and product-key helpers, an unbound
 * binding, and the warning left when the peer id record cannot be written.
 */
#include "launcher/crash_report_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

// What the fake crash reporter received, call by call.
struct ReceivedCall {
  std::string name;
  std::vector<std::string> arguments;
  bool operator==(const ReceivedCall&) const = default;
};

// The list is a function-local static shared by all tests, so each test that inspects it clears it
// first.
std::vector<ReceivedCall>& Received() {
  static std::vector<ReceivedCall> calls;
  return calls;
}

// A null pointer becomes "<null>" so a missing argument shows up in the comparison instead of
// failing the conversion.
std::string Wide(const char16_t* text) { return text ? text::Utf16ToUtf8(text) : "<null>"; }

int32_t SetRootDir(const char16_t* folder) {
  Received().push_back({"ZK_SetBugReportRootDir", {Wide(folder)}});
  return 0;
}
int32_t SetPeerId(const char* peerId) {
  Received().push_back({"ZK_SetPeerID", {peerId}});
  return 0;
}
int32_t Init(const char16_t* name, uintptr_t a, uintptr_t b, const char16_t* key,
             const char16_t* version) {
  Received().push_back(
      {"ZK_InitBugHandler",
       {Wide(name), std::to_string(a), std::to_string(b), Wide(key), Wide(version)}});
  return 0;
}
int32_t SetShowMode(int32_t mode) {
  Received().push_back({"ZK_SetReportShowMode", {std::to_string(mode)}});
  return 0;
}
int32_t SetAlwaysSend(int32_t flag) {
  Received().push_back({"ZK_SetAlwaysSendReport", {std::to_string(flag)}});
  return 0;
}
// Decodes the record the way the library reads it: bytes, count, reserved word.
int32_t SetCustomInfo(const ZKCustomInfo* info) {
  // Exactly byteCount bytes are read, with no search for a terminator, so the count must match the
  // text for the decoded string to compare equal.
  const std::string bytes(reinterpret_cast<const char*>(info->text), info->byteCount);
  Received().push_back({"ZK_SetCustomInfo",
                        {text::Utf16ToUtf8(text::FromUtf16LeBytes(bytes)),
                         std::to_string(info->byteCount), std::to_string(info->reserved)}});
  return 0;
}

// All six entries are filled in, so every call made by the settings reaches a recorder.
BugHandlerBinding FakeReporter() {
  BugHandlerEntries entries;
  entries.ZK_SetBugReportRootDir = SetRootDir;
  entries.ZK_SetPeerID = SetPeerId;
  entries.ZK_InitBugHandler = Init;
  entries.ZK_SetReportShowMode = SetShowMode;
  entries.ZK_SetAlwaysSendReport = SetAlwaysSend;
  entries.ZK_SetCustomInfo = SetCustomInfo;
  return BugHandlerBinding(entries);
}

struct RoleCase {
  const char* role;
  bool showMode;
  const char* productKey;
};

class CrashReportSettingsTable : public testing::TestWithParam<RoleCase> {
 protected:
  // Clears the shared list before each case so only this case's calls are compared.
  void SetUp() override { Received().clear(); }
};

TEST_P(CrashReportSettingsTable, MakesEverySettingInOrder) {
  const RoleCase& c = GetParam();
  // The three facts are the temporary folder, the peer id and the version; each appears unchanged
  // in one expected call.
  CrashReportFacts facts{"/home/u/tmp", "0A1B2C3D4E5FDBAQ", "5.1.0.1"};
  ApplyCrashReportSettings(c.showMode, c.role, facts, FakeReporter());

  const std::string role = c.role;
  // The custom-info byte count is two bytes per UTF-16 unit of "process_type=" (13) plus the role
  // plus "\n". For "GPU" that gives 2 * (3 + 14) = 34. The "0" is the reserved word.
  const std::vector<ReceivedCall> expected = {
      {"ZK_SetBugReportRootDir", {"/home/u/tmp/Corvane Network/zk11/"}},
      {"ZK_SetPeerID", {"0A1B2C3D4E5FDBAQ"}},
      {"ZK_InitBugHandler", {"Norvik", "0", "0", c.productKey, "5.1.0.1"}},
      {"ZK_SetReportShowMode", {c.showMode ? "1" : "0"}},
      {"ZK_SetAlwaysSendReport", {"1"}},
      {"ZK_SetCustomInfo",
       {"process_type=" + role + "\n", std::to_string(2 * (role.size() + 14)), "0"}},
  };
  EXPECT_EQ(Received(), expected);
}

// The orchestration passes show mode 1 for GPU and Plugin; Utility never gets here.
INSTANTIATE_TEST_SUITE_P(Roles, CrashReportSettingsTable,
                         testing::Values(RoleCase{"Browser", false, "corvane11"},
                                         RoleCase{"Render", false, "corvane11"},
                                         RoleCase{"GPU", true, "corvane11"},
                                         RoleCase{"Plugin", true, "corvane11"},
                                         RoleCase{"Undefined", false, "corvane11"},
                                         RoleCase{"Player", false, "native_player"},
                                         RoleCase{"player", false, "native_player"}));

// "é" takes two UTF-8 bytes but one UTF-16 unit, so a count taken from the UTF-8 text (21 bytes,
// giving 42) would not match the expected 40.
TEST(CrashReportSettings, NonAsciiRoleTextCountsUtf16Bytes) {
  Received().clear();
  ApplyCrashReportSettings(false, "Rénder", {"/t", "ID", ""}, FakeReporter());
  ASSERT_EQ(Received().size(), 6u);
  // 13 + 6 + 1 UTF-16 units, two bytes each.
  EXPECT_EQ(Received()[5].arguments,
            (std::vector<std::string>{"process_type=Rénder\n", "40", "0"}));
  // An executable without version information hands on an empty version.
  EXPECT_EQ(Received()[2].arguments[4], "");
}

TEST(CrashReportSettings, UnboundReporterTakesEveryCallQuietly) {
  // A default-constructed binding is unbound, and applying settings through it must neither fail
  // nor bind it.
  BugHandlerBinding unbound;
  ApplyCrashReportSettings(true, "GPU", {"/t", "ID", "1.2.3.4"}, unbound);
  EXPECT_FALSE(unbound.bound());
}

// A peer id that could not be kept may differ at the next start, and crash reports of
// this machine would then come under several ids: the set-up says so in a warning.
TEST(CrashReportSetup, PeerIdRecordThatCannotBeSavedLeavesAWarning) {
  test_support::TempDir temp;
  test_support::ScopedEnvironment environment;
  // ProgramData is pointed at a temporary folder so the store path in the expected warning is
  // known.
  environment.Set("ProgramData", temp.Join("ProgramData"));
  // A file where the store folder belongs makes the record impossible to write.
  ASSERT_TRUE(test_support::WriteFile(temp.Join("ProgramData/Corvane Network/DownloadLib"), "x"));
  std::vector<std::string> warnings;
  {
    test_support::TraceCapture capture(kTraceLevelWarning);
    // The warnings are read while the capture is still in scope.
    SetupCrashReportForRole(false, "Browser");
    warnings = capture.Texts(kTraceLevelWarning);
  }
  const std::string expected = "peer id record " +
                               temp.Join("ProgramData/Corvane Network/DownloadLib/pub_store.dat") +
                               " not saved";
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& text) {
    return text.find(expected) != std::string::npos;
  })) << testing::PrintToString(warnings);
}

TEST(CrashReportFolder, JoinsTheTemporaryFolderOnce) {
  // Exactly one separator is placed between the folder and "Corvane Network", whether or not the
  // folder ends in one. An empty folder yields a relative path.
  EXPECT_EQ(CrashReportFolder("/tmp"), "/tmp/Corvane Network/zk11/");
  EXPECT_EQ(CrashReportFolder("/tmp/"), "/tmp/Corvane Network/zk11/");
  EXPECT_EQ(CrashReportFolder("/"), "/Corvane Network/zk11/");
  EXPECT_EQ(CrashReportFolder(""), "Corvane Network/zk11/");
}

TEST(CrashReportProductKey, OnlyThePlayerIsTheNativePlayer) {
  // Matching ignores case but must be exact: "Players" falls back to the default key.
  EXPECT_EQ(CrashReportProductKey("Player"), "native_player");
  EXPECT_EQ(CrashReportProductKey("PLAYER"), "native_player");
  EXPECT_EQ(CrashReportProductKey("Players"), "corvane11");
  EXPECT_EQ(CrashReportProductKey("Browser"), "corvane11");
}

}  // namespace
