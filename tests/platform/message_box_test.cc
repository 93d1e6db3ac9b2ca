/*
 * Tests the MessageBox paths that need no X server, plus the UTF-8 decoder the dialog uses.
 * CORVANE_MESSAGE_BOX_ANSWER injects an answer. An unset or unreachable DISPLAY gives Cancel.
 * Every call appends one tab-separated line to the file named by CORVANE_MESSAGE_BOX_LOG: the
 * answer, how it was reached ("injected", "no-display"), the caption and the text. The fixture
 * points that variable at a fresh temporary file before each test and clears any injected answer,
 * so the tests see only their own lines.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/dialog/message_box_text.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

constexpr char kCaption[] = "Norvik提醒你";
constexpr char kText[] = "Norvik正在保存您的上次使用信息，强制运行可能会导致信息丢失，是否继续？";

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("CORVANE_MESSAGE_BOX_LOG", log_.c_str());
    // Passing nullptr unsets the variable, so an answer injected by the outer environment cannot
    // decide these tests.
    environment_.Set("CORVANE_MESSAGE_BOX_ANSWER", nullptr);
  }
  std::string Log() const { return test_support::ReadFile(log_); }

  test_support::TempDir dir_;
  std::string log_ = dir_.Join("message_box.log");
  test_support::ScopedEnvironment environment_;
};

TEST_F(MessageBoxTest, InjectedAnswerIsReturnedAndRecorded) {
  struct Case {
    const char* injected;
    MessageBoxAnswer answer;
    const char* recorded;
  };
  // Matching ignores case but nothing else: "OK" is accepted, while "yes" and "ok " with a
  // trailing space both fall to Cancel, and are logged as cancel.
  const Case cases[] = {
      {"ok", MessageBoxAnswer::kOk, "ok"},
      {"OK", MessageBoxAnswer::kOk, "ok"},
      {"cancel", MessageBoxAnswer::kCancel, "cancel"},
      {"Cancel", MessageBoxAnswer::kCancel, "cancel"},
      // A mistyped hook must not be taken as consent, nor wait for a user.
      {"yes", MessageBoxAnswer::kCancel, "cancel"},
      {"ok ", MessageBoxAnswer::kCancel, "cancel"},
  };
  // DISPLAY is set to a value, yet the injected answer must still be used without trying to reach
  // any server.
  environment_.Set("DISPLAY", ":0");  // must not matter: the injected answer wins
  std::string expected;
  for (const Case& c : cases) {
    environment_.Set("CORVANE_MESSAGE_BOX_ANSWER", c.injected);
    EXPECT_EQ(MessageBox(kCaption, kText), c.answer) << c.injected;
    // The log line records the normalised answer, never the raw injected text, followed by the
    // "injected" source.
    expected += std::string(c.recorded) + "\tinjected\t" + kCaption + "\t" + kText + "\n";
  }
  EXPECT_EQ(Log(), expected);
}

TEST_F(MessageBoxTest, WithoutDisplayAnswersCancelAtOnce) {
  // In order: unset, empty, a display number with no server behind it, and a socket path that does
  // not exist. Each one is logged with the "no-display" source.
  const char* displays[] = {nullptr, "", ":4242", "/nonexistent/socket:0"};
  std::string expected;
  for (const char* display : displays) {
    environment_.Set("DISPLAY", display);
    EXPECT_EQ(MessageBox(kCaption, kText), MessageBoxAnswer::kCancel)
        << (display ? display : "(unset)");
    expected += std::string("cancel\tno-display\t") + kCaption + "\t" + kText + "\n";
  }
  EXPECT_EQ(Log(), expected);
}

// Tabs, carriage returns, line feeds and backslashes in the caption or text are written as the
// two-character escapes \t, \r, \n and \\. A tab in the log therefore only ever separates fields,
// and each call takes exactly one line.
TEST_F(MessageBoxTest, RecordKeepsEachCallOnOneLine) {
  environment_.Set("CORVANE_MESSAGE_BOX_ANSWER", "ok");
  MessageBox("a\tb", "line one\nline two\r\nback\\slash");
  EXPECT_EQ(Log(), "ok\tinjected\ta\\tb\tline one\\nline two\\r\\nback\\\\slash\n");
}

TEST_F(MessageBoxTest, UnwritableRecordDoesNotChangeTheAnswer) {
  // The log's folders do not exist, so the write fails. The answer must still be returned as if
  // the log were fine.
  environment_.Set("CORVANE_MESSAGE_BOX_LOG", dir_.Join("missing/folder/log").c_str());
  environment_.Set("CORVANE_MESSAGE_BOX_ANSWER", "ok");
  EXPECT_EQ(MessageBox(kCaption, kText), MessageBoxAnswer::kOk);
}

TEST(MessageBoxTextTest, DecodesUtf8AndReplacesMalformedSequences) {
  struct Case {
    std::string utf8;
    std::u32string expected;
  };
  // Each malformed sequence becomes a single U+FFFD. In the last case, the byte that ended the
  // broken sequence ('z') is decoded as a character of its own rather than dropped.
  const Case cases[] = {
      {"OK", U"OK"},
      {"提醒", U"提醒"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"a\x80z", U"a\uFFFDz"},          // stray continuation byte
      {"\xE6\x8F", U"\uFFFD"},          // cut off at the end
      {"\xC0\xAF", U"\uFFFD"},          // overlong "/"
      {"\xED\xA0\x80", U"\uFFFD"},      // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD"},  // beyond U+10FFFF
      {"\xE6\x8Fz", U"\uFFFDz"},        // the byte that broke it is not swallowed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_box_text::DecodeUtf8(c.utf8), c.expected) << c.utf8;
  }
}

}  // namespace
}  // namespace platform
