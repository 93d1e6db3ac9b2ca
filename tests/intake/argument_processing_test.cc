/*
 * Tests how ZKShellCommandManager turns command-line arguments into key/value notifications for
 * its handlers and which start information it keeps. An existing file or folder is announced as
 * "path", a recognised link as "url", and anything else as a switch split at its first colon. With
 * a second argument of false the pre-command handlers are told, and with true the post-command
 * handlers are told. Files with a known extension and some link kinds also replace the start type,
 * which tests read back through GetStartType.
 */
#include "intake/argument_processing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recording_handler.h"
#include "support/temp_dir.h"

namespace {

using intake_test::KeyValue;
using intake_test::RecordingHandler;

class ArgumentProcessingTest : public ::testing::Test {
 protected:
  // One recorder sits in both lists, so whether its pre or its post records grew shows which list
  // a call reached.
  ArgumentProcessingTest() {
    manager_.AddPreCommandHandler(&handler_);
    manager_.AddPostCommandHandler(&handler_);
  }
  // The one byte "x" only makes the name exist as a regular file inside the temporary folder.
  std::string MakeFile(const std::string& name) {
    const std::string path = dir_.Join(name);
    test_support::WriteFile(path, "x");
    return path;
  }
  std::string StartType() const {
    std::string value;
    manager_.GetStartType(&value);
    return value;
  }

  test_support::TempDir dir_;
  ZKShellCommandManager manager_;
  RecordingHandler handler_;
};

struct FileCase {
  const char* name;
  const char* startType;  // "" : unchanged
};

class FileStartTypeTest : public ArgumentProcessingTest,
                          public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileStartTypeTest, ExistingFilesBecomePathsAndTheirExtensionSetsTheStartType) {
  const std::string path = MakeFile(GetParam().name);
  manager_.ProcessArguments({"-StartType:before", path}, false);
  // An empty case value falls back to "before", the value the first argument set, so a file
  // without a known extension must leave the earlier switch in force.
  const std::string expected = *GetParam().startType ? GetParam().startType : "before";
  EXPECT_EQ(StartType(), expected);
  EXPECT_EQ(handler_.pre.back(), KeyValue("path", path));
}

// Extensions match in any case. Only the last extension counts, so "e.torrent.txt" changes
// nothing. "dir.torrent/inner" changes nothing either, since the file itself has no extension and
// only its folder has one.
INSTANTIATE_TEST_SUITE_P(
    Extensions, FileStartTypeTest,
    ::testing::Values(FileCase{"a.torrent", "Torrent"}, FileCase{"A.TORRENT", "Torrent"},
                      FileCase{"b.Td", "TD"}, FileCase{"c.downlist", "downlist"},
                      FileCase{"d.ZKB", "download_list"}, FileCase{"e.torrent.txt", ""},
                      FileCase{"noextension", ""}, FileCase{"dir.torrent/inner", ""}));

TEST_F(ArgumentProcessingTest, AFolderIsAPathToo) {
  manager_.ProcessArguments({dir_.path()}, false);
  EXPECT_EQ(handler_.pre.back(), KeyValue("path", dir_.path()));
}

struct LinkCase {
  const char* argument;
  const char* startType;  // "" : unchanged
};

class LinkTest : public ArgumentProcessingTest, public ::testing::WithParamInterface<LinkCase> {};

// Passing true sends the "url" notification to the post-command list, which is where the check
// looks.
TEST_P(LinkTest, LinkPrefixesAreRecognisedInAnyCase) {
  manager_.ProcessArguments({"-StartType:before", GetParam().argument}, true);
  EXPECT_EQ(handler_.Post().back(), KeyValue("url", GetParam().argument));
  const std::string expected = *GetParam().startType ? GetParam().startType : "before";
  EXPECT_EQ(StartType(), expected);
}

// http, https and ftp are still announced as links but keep the start type; ed2k, corvane and
// magnet set it in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, LinkTest,
    ::testing::Values(LinkCase{"ed2k://|file|x|1|h|/", "Ed2k"}, LinkCase{"ED2K://x", "Ed2k"},
                      LinkCase{"corvane://abc", "Corvane"}, LinkCase{"CorVane://abc", "Corvane"},
                      LinkCase{"magnet:?xt=urn:btih:0123", "Magnet"},
                      LinkCase{"MAGNET:?xt=urn:btih:0123", "Magnet"},
                      LinkCase{"http://example.org/a", ""}, LinkCase{"HTTPS://example.org/a", ""},
                      LinkCase{"ftp://example.org/a", ""}));

TEST_F(ArgumentProcessingTest, PrefixesAlmostLikeALinkAreSwitches) {
  for (const char* argument : {"magnet:xt", "http:/x", "ed2k:/x"}) {
    // Each of these lacks the "//" or "?" that the recognised forms carry, so none counts as a
    // link.
    EXPECT_FALSE(manager_.ClassifyLink(argument)) << argument;
  }
  // Classifying alone sets no start type, so its initial empty value remains.
  EXPECT_EQ(StartType(), "");
}

// A link is only a link when no file of that name exists (relative to the working
// folder, as the shell hands such names over).
TEST_F(ArgumentProcessingTest, ALinkThatNamesAnExistingFileIsAFile) {
  // The argument is a relative name, so the working folder must be the one that holds the file; it
  // is restored before the checks run.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  ASSERT_TRUE(test_support::WriteFile(dir_.Join("magnet:?x.torrent"), "x"));
  manager_.ProcessArguments({"magnet:?x.torrent"}, false);
  std::filesystem::current_path(previous);
  EXPECT_EQ(handler_.pre.back(), KeyValue("path", "magnet:?x.torrent"));
  // Being a file, it takes the start type from its ".torrent" extension, not from its magnet
  // prefix.
  EXPECT_EQ(StartType(), "Torrent");
}

struct SwitchCase {
  const char* argument;
  const char* key;
  const char* value;
};

class SwitchTest : public ArgumentProcessingTest,
                   public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, SwitchesSplitAtTheFirstColon) {
  manager_.ProcessArguments({GetParam().argument}, false);
  // Each switch yields exactly one notification.
  ASSERT_EQ(handler_.pre.size(), 1u);
  EXPECT_EQ(handler_.pre[0], KeyValue(GetParam().key, GetParam().value));
}

// The first character is dropped whatever it is, so "x" works like "-". The value keeps every
// colon after the first, as in a drive letter. An empty key also gives an empty value.
INSTANTIATE_TEST_SUITE_P(
    Forms, SwitchTest,
    ::testing::Values(SwitchCase{"-lua:script", "lua", "script"},
                      SwitchCase{"/AgentFile:C:\\x.zkb", "AgentFile", "C:\\x.zkb"},
                      SwitchCase{"-associate", "associate", ""},
                      SwitchCase{"xassociate", "associate", ""}, SwitchCase{"-q:", "q", ""},
                      SwitchCase{"-q:a:b", "q", "a:b"}, SwitchCase{":abc", "", ""},
                      SwitchCase{"-:abc", "", ""}, SwitchCase{"x", "", ""}));

TEST_F(ArgumentProcessingTest, KnownSwitchesRecordTheStartInformationWithDashOrSlash) {
  // Switch names match in any case, and either "-" or "/" may lead.
  manager_.ProcessArguments(
      {"-startsource:desk", "/CLIENTPROCESS:browser.exe", "-StartType:shortcut"}, false);
  std::string value;
  manager_.GetStartSource(&value);
  EXPECT_EQ(value, "desk");
  manager_.GetClientProcess(&value);
  EXPECT_EQ(value, "browser.exe");
  EXPECT_EQ(StartType(), "shortcut");
  // A later call overwrites the stored source.
  manager_.ProcessArguments({"/StartSource:menu"}, false);
  manager_.GetStartSource(&value);
  EXPECT_EQ(value, "menu");
}

TEST_F(ArgumentProcessingTest, ALaterLinkReplacesTheStartTypeSwitch) {
  manager_.ProcessArguments({"-StartType:shortcut", "ed2k://|file|a|1|b|/"}, false);
  EXPECT_EQ(StartType(), "Ed2k");
}

// The value is ignored, so "-yunfetchback:0" still sets the flag. Other switches leave it set, and
// only a fresh manager starts at 0.
TEST_F(ArgumentProcessingTest, YunfetchbackSetsTheFlagWithOrWithoutAValueAndNeverResets) {
  EXPECT_EQ(manager_.IsYunFetchBack(), 0);
  manager_.ProcessArguments({"-YunFetchBack"}, false);
  EXPECT_EQ(manager_.IsYunFetchBack(), 1);
  ZKShellCommandManager other;
  other.ProcessArguments({"-yunfetchback:0"}, false);
  EXPECT_EQ(other.IsYunFetchBack(), 1);
  other.ProcessArguments({"-StartType:x"}, false);
  EXPECT_EQ(other.IsYunFetchBack(), 1);
}

TEST_F(ArgumentProcessingTest, OnlyTheLastNonEmptyArgumentsAnswerCounts) {
  // The recorder answers 0 for the key "associate" and 1 for any other key.
  handler_.refusedKeys = {"associate"};
  EXPECT_EQ(manager_.ProcessArguments({"-associate", "-other"}, false), 1);
  EXPECT_EQ(manager_.ProcessArguments({"-other", "-associate"}, false), 0);
  // An empty trailing argument is skipped, so "-associate" still decides the result. With no
  // arguments at all the result is 1.
  EXPECT_EQ(manager_.ProcessArguments({"-other", "-associate", ""}, false), 0);
  EXPECT_EQ(manager_.ProcessArguments({}, false), 1);
}

// The refusal from the first handler makes the result 0, yet the second handler still records the
// call.
TEST_F(ArgumentProcessingTest, EveryHandlerIsToldEvenAfterOneRefused) {
  RecordingHandler second;
  manager_.AddPreCommandHandler(&second);
  handler_.refusedKeys = {"stop"};
  EXPECT_EQ(manager_.NotifyHandlers("stop", "", false), 0);
  EXPECT_EQ(second.pre.size(), 1u);
  EXPECT_EQ(manager_.NotifyHandlers("go", "", false), 1);
}

// This local manager has only a post-command handler, so a call with false reaches nobody.
TEST_F(ArgumentProcessingTest, PreAndPostListsAreSeparate) {
  RecordingHandler postOnly;
  ZKShellCommandManager manager;
  manager.AddPostCommandHandler(&postOnly);
  manager.ProcessArguments({"-a:1"}, false);
  EXPECT_TRUE(postOnly.pre.empty());
  EXPECT_TRUE(postOnly.post.empty());
  manager.ProcessArguments({"-a:1"}, true);
  EXPECT_EQ(postOnly.post, std::vector<KeyValue>({{"a", "1"}}));
}

// ".exe" is not one of the extensions that set a start type, so only the magnet link sets it.
TEST_F(ArgumentProcessingTest, TheProgramPathIsReportedAsAPathAndLeavesTheStartType) {
  const std::string program = MakeFile("Corvane.exe");
  manager_.ProcessArguments({program, "magnet:?xt=1"}, false);
  EXPECT_EQ(handler_.pre[0], KeyValue("path", program));
  EXPECT_EQ(StartType(), "Magnet");
}

}  // namespace
