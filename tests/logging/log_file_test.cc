// The log file's text handling and start-up, in one process.
#include "logging/log_file.h"

#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/text.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "logging/shared_log_file.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(FormatLogText, CutsMessagesToWhatTheWideBufferHeld) {
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  };
  const std::string chinese = "\xE4\xB8\xAD";    // one UTF-16 unit, three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units, four bytes
  const Case cases[] = {
      {"short text stays", "hello", "hello"},
      {"255 units stay", std::string(255, 'a'), std::string(255, 'a')},
      {"256 units lose the last", std::string(256, 'a'), std::string(255, 'a')},
      {"non-ASCII counts units, not bytes",
       [&] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += chinese;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += chinese;
         return s;
       }()},
      {"a pair that does not fit is dropped whole", std::string(254, 'a') + emoji,
       std::string(254, 'a')},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(std::string(FormatLogText("%s", testCase.message.c_str())), testCase.expected);
  }
}

TEST(FormatLogText, FormatsPrintfStyle) {
  EXPECT_STREQ(FormatLogText("%s=%d 0x%08X", "n", 42, 0xABCDu), "n=42 0x0000ABCD");
}

TEST(GetLogDateSuffix, IsTheLocalDateWithALeadingDot) {
  EXPECT_THAT(GetLogDateSuffix(), ::testing::MatchesRegex("\\.20[0-9]{2}[01][0-9][0-3][0-9]"));
}

TEST(InitFileLog, CreatesOnlyTheLastFolderAndStartsOnce) {
  test_support::TempDir temp;
  setenv("ProgramData", temp.path().c_str(), 1);
  std::string folder;
  EXPECT_FALSE(GetLogDirectory(&folder)) << "without Corvane Network there is no file log";
  EXPECT_FALSE(InitFileLog());

  std::filesystem::create_directories(temp.Join("Corvane Network"));
  ASSERT_TRUE(GetLogDirectory(&folder));
  EXPECT_EQ(folder, temp.Join("Corvane Network/Logs/"));
  ASSERT_TRUE(InitFileLog());
  EXPECT_FALSE(InitFileLog()) << "glog cannot be started twice";
  // Standard error may be a pipe that nobody reads: lines go to the day file only.
  ::testing::internal::CaptureStderr();
  FileLogWrite("dir/source.cc", 7, LogSeverity::kInfo, "line with %s", "\xE4\xB8\xAD\xE6\x96\x87");
  FileLogWrite("dir/source.cc", 8, LogSeverity::kError, "error line");
  LOG(WARNING) << "warning line";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ShutdownFileLog();

  const std::string log =
      test_support::ReadFile(folder + "Corvane(x64)" + GetLogDateSuffix() + ".log");
  EXPECT_THAT(log, HasSubstr("Current Module Name:Corvane(x64)"));
  EXPECT_THAT(log, HasSubstr("CommandLine:"));
  EXPECT_THAT(log, HasSubstr("source.cc:7] line with \xE4\xB8\xAD\xE6\x96\x87"));
  // Every severity names the same file; each line is still written once, marked with
  // its own severity.
  const std::pair<const char*, char> lines[] = {
      {"] error line\n", 'E'}, {"] warning line\n", 'W'}, {"] line with ", 'I'}};
  for (const auto& [line, severity] : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Occurrences(log, line), 1u);
    const size_t at = log.find(line);
    if (at == std::string::npos) continue;
    const size_t lineStart = log.rfind('\n', at);
    EXPECT_EQ(log[lineStart == std::string::npos ? 0 : lineStart + 1], severity);
  }
}

// Appending to a pipe would wait for a reader that may never come.
TEST(SharedLogFile, PipeInTheDayFilesPlaceIsNotWritten) {
  test_support::TempDir temp;
  const std::string pipe = temp.Join("Corvane(x64).log");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(SharedLogFile(pipe, 1024).isOpen());
  EXPECT_TRUE(SharedLogFile(temp.Join("other.log"), 1024).isOpen());
}

// The log folder is shared by every user of the machine: a link planted as the day file
// must not get a file elsewhere cut or written.
TEST(SharedLogFile, ALinkInTheDayFilesPlaceIsNotWritten) {
  test_support::TempDir temp;
  const std::string elsewhere = temp.Join("elsewhere.txt");
  ASSERT_TRUE(test_support::WriteFile(elsewhere, std::string(2000, 'k')));
  const std::string dayFile = temp.Join("Corvane(x64).log");
  ASSERT_EQ(::symlink(elsewhere.c_str(), dayFile.c_str()), 0);
  SharedLogFile file(dayFile, 1000);
  EXPECT_FALSE(file.isOpen());
  file.Append("line\n", 5);
  EXPECT_EQ(test_support::ReadFile(elsewhere), std::string(2000, 'k'));
}

// Other processes append to the same file, and this one may be killed at any moment:
// a line is in the file as soon as it was logged, not held back in a buffer.
TEST(SharedLogFile, EachLineIsInTheFileAsSoonAsItIsAppended) {
  test_support::TempDir temp;
  const std::string path = temp.Join("Corvane(x64).log");
  SharedLogFile file(path, 1000);
  file.Append("first\n", 6);
  EXPECT_EQ(test_support::ReadFile(path), "first\n");
  file.Append("second\n", 7);
  EXPECT_EQ(test_support::ReadFile(path), "first\nsecond\n");
}

// A main instance may write its day file for weeks, while later starts write another
// day's: its own writing keeps the file near the limit.
TEST(SharedLogFile, ALongRunningWriterKeepsTheFileNearTheLimit) {
  test_support::TempDir temp;
  const std::string path = temp.Join("Corvane(x64).log");
  const std::string line(99, 'x');
  SharedLogFile file(path, 1000);
  for (int index = 0; index < 100; ++index) file.Append((line + "\n").c_str(), line.size() + 1);
  EXPECT_LT(std::filesystem::file_size(path), 1000u);
}

}  // namespace
