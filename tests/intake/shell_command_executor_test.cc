/*
 * Checks the executor's two key tables through a recording sink. Pre-command keys decide whether a
 * start goes on, and post-command keys become sink items of a fixed type. The near-miss cases
 * (other letter case, an extra or missing letter, an empty key) show that both tables match whole
 * keys case-sensitively. Pre-commands never hand anything to the sink, and post-commands return
 * true even when nothing is handed over.
 */
#include "intake/shell_command_executor.h"

#include <gtest/gtest.h>

#include "recording_handler.h"

namespace {

using intake_test::RecordingSink;
using intake_test::SinkItem;

struct PreCase {
  const char* key;
  bool goesOn;
};

class PreCommandTest : public ::testing::TestWithParam<PreCase> {};

// Only the six stop keys answer false; near misses such as "Associate" or "associat" let the start
// go on.
TEST_P(PreCommandTest, OnlyTheExactStopKeysEndTheStart) {
  RecordingSink sink;
  CorvaneCoreShellCommendExcuter executor(&sink);
  EXPECT_EQ(executor.OnShellPreCommand(GetParam().key, "value"), GetParam().goesOn);
  EXPECT_TRUE(sink.Items().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PreCommandTest,
    ::testing::Values(PreCase{"associate", false}, PreCase{"unassociate", false},
                      PreCase{"regprotocol", false}, PreCase{"unregprotocol", false},
                      PreCase{"inittaskdb", false}, PreCase{"notifymaintab", false},
                      PreCase{"Associate", true}, PreCase{"ASSOCIATE", true},
                      PreCase{"associatex", true}, PreCase{"associat", true}, PreCase{"url", true},
                      PreCase{"path", true}, PreCase{"", true}));

struct PostCase {
  const char* key;
  // Types 1 to 5 are the only ones a post key produces here; "lua" and "notifymaintab" are known
  // keys that still yield nothing.
  int32_t type;  // 0: nothing handed over
};

class PostCommandTest : public ::testing::TestWithParam<PostCase> {};

TEST_P(PostCommandTest, KeysOfThePostTableBecomeItemsOfTheirType) {
  RecordingSink sink;
  CorvaneCoreShellCommendExcuter executor(&sink);
  EXPECT_TRUE(executor.OnShellPostCommand(GetParam().key, "the value"));
  const std::vector<SinkItem> items = sink.Items();
  if (GetParam().type == 0) {
    EXPECT_TRUE(items.empty());
  } else {
    EXPECT_EQ(items, std::vector<SinkItem>({{GetParam().type, "the value", 0}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PostCommandTest,
    ::testing::Values(PostCase{"lua", 0}, PostCase{"url", 1}, PostCase{"notifymaintab", 0},
                      PostCase{"WFPNotify", 2}, PostCase{"ZKUrlSnifferNotify", 3},
                      PostCase{"AgentFile", 4}, PostCase{"q", 5}, PostCase{"URL", 0},
                      PostCase{"Url", 0}, PostCase{"qq", 0}, PostCase{"Q", 0},
                      PostCase{"wfpnotify", 0}, PostCase{"agentfile", 0}, PostCase{"path", 0},
                      PostCase{"associate", 0}, PostCase{"", 0}));

// An empty value still makes an item, so an empty query is not confused with no query.
TEST(PostCommandTest, AnEmptyQueryIsStillHandedOver) {
  RecordingSink sink;
  CorvaneCoreShellCommendExcuter executor(&sink);
  executor.OnShellPostCommand("q", "");
  EXPECT_EQ(sink.Items(), std::vector<SinkItem>({{5, "", 0}}));
}

// Instance returns the same pointer on every call.
TEST(ShellCommandExecutorTest, TheProcessWideExecutorIsOneObject) {
  EXPECT_EQ(CorvaneCoreShellCommendExcuter::Instance(), CorvaneCoreShellCommendExcuter::Instance());
}

}  // namespace
