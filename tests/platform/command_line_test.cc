#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

using Argv = std::vector<std::string>;

struct SplitCase {
  const char* commandLine;
  Argv argv;
};

// The Windows splitting rules, including the ones BuildCommandLine never produces
// but another program's text may hold.
TEST(CommandLineToArgvWTest, SplitsByTheWindowsRules) {
  const SplitCase cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog a b", {"prog", "a", "b"}},
      {"prog  \t a\t\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      // Program name: backslashes before a quote are not escapes.
      {"\"C:\\dir\\\" a", {"C:\\dir\\", "a"}},
      {"pro\"g r\"am a", {"prog ram", "a"}},
      {" a b", {"", "a", "b"}},
      {"\"\" a", {"", "a"}},
      // 2n backslashes + quote: n backslashes, the quote delimits.
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      // 2n+1 backslashes + quote: n backslashes and a literal quote.
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \\\"", {"p", "\""}},
      // Backslashes not before a quote stay as they are.
      {"p a\\\\b\\ c\\", {"p", "a\\\\b\\", "c\\"}},
      // "" inside quotes: a literal quote, still inside quotes.
      {"p \"a\"\"b c\" d", {"p", "a\"b c", "d"}},
      {"p \"\"", {"p", ""}},
      {"p \"\" \"\"", {"p", "", ""}},
      {"p a\"\"b", {"p", "ab"}},
      // An unclosed quote runs to the end.
      {"p \"a b", {"p", "a b"}},
      {"p a\nb", {"p", "a\nb"}},
      {"p --type=renderer \"--x=a b\"", {"p", "--type=renderer", "--x=a b"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(CommandLineToArgvW(c.commandLine), c.argv)
        << "command line: [" << c.commandLine << "]";
  }
}

// Arguments that each break a naive quoting in its own way.
TEST(BuildCommandLineTest, HardArgumentsComeBackExactly) {
  const Argv cases[] = {
      {"/opt/corvane/Corvane.exe"},
      {"/opt/My Programs/Corvane.exe", "a b"},
      {""},
      {"", "", ""},
      {"p", ""},
      {"p", "a\tb"},
      {"p", "\""},
      {"p", "\"\""},
      {"p", "a\"b"},
      {"p", "\\"},
      {"p", "\\\\"},
      {"p", "a\\"},
      {"p", "a b\\"},
      {"p", "a b\\\\"},
      {"p", "\\\"a"},
      {"p", "\\\\\"a b"},
      {"p", "C:\\Program Files\\"},
      {"p", "--type=gpu-process", "--flag=\"quoted value\""},
      {"p", "magnet:?xt=urn:btih:abc&dn=a b"},
      {"p", "下载 文件.torrent", "ünïcødé"},
      {"p", " leading", "trailing ", "\t"},
      {"p\\", "x"},
      {"p\\\\", "\\"},
      {"p", "line\nbreak"},
  };
  for (const Argv& argv : cases) {
    std::string commandLine = BuildCommandLine(argv);
    EXPECT_EQ(CommandLineToArgvW(commandLine), argv) << "command line: [" << commandLine << "]";
  }
}

TEST(BuildCommandLineTest, LeavesPlainArgumentsUnquoted) {
  EXPECT_EQ(BuildCommandLine({"/opt/Corvane.exe", "--type=renderer", "a\\b"}),
            "/opt/Corvane.exe --type=renderer a\\b");
}

// A program name cannot carry a quote; the quote is dropped but nothing after it is
// misread.
TEST(BuildCommandLineTest, QuoteInProgramNameIsDroppedWithoutShiftingArguments) {
  Argv argv = {"/tmp/a\"b c/prog", "x", "y z"};
  EXPECT_EQ(CommandLineToArgvW(BuildCommandLine(argv)), (Argv{"/tmp/ab c/prog", "x", "y z"}));
  argv = {"\"", "--type=gpu"};
  EXPECT_EQ(CommandLineToArgvW(BuildCommandLine(argv)), (Argv{"", "--type=gpu"}));
}

std::string RandomArgument(std::mt19937& random, bool programName) {
  // Weighted towards the characters the rules treat specially.
  static const std::string alphabet[] = {"\\", "\\", "\"", "\"", " ",  "\t", "a", "b",
                                         "-",  "=",  "\n", "é",  "下", ":",  "?", "'"};
  std::uniform_int_distribution<size_t> lengthPick(0, 8);
  std::uniform_int_distribution<size_t> charPick(0, std::size(alphabet) - 1);
  std::string argument;
  for (size_t i = lengthPick(random); i > 0; --i) {
    const std::string& piece = alphabet[charPick(random)];
    if (programName && piece == "\"") continue;
    argument += piece;
  }
  return argument;
}

TEST(BuildCommandLineTest, RandomArgumentListsRoundTrip) {
  std::mt19937 random(20250409);  // fixed seed: a failure must reproduce
  std::uniform_int_distribution<size_t> countPick(1, 6);
  for (int round = 0; round < 20000; ++round) {
    Argv argv;
    for (size_t i = countPick(random); i > 0; --i) {
      argv.push_back(RandomArgument(random, argv.empty()));
    }
    std::string commandLine = BuildCommandLine(argv);
    ASSERT_EQ(CommandLineToArgvW(commandLine), argv) << "command line: [" << commandLine << "]";
  }
}

TEST(ProcessCommandLineTest, IsTheArgumentsJoinedAndStaysValid) {
  char program[] = "/opt/My Programs/Corvane.exe";
  char link[] = "magnet:?xt=urn:btih:abc&dn=a b";
  char* argv[] = {program, link, nullptr};
  SetProcessCommandLine(2, argv);
  const std::string& commandLine = GetCommandLineW();
  EXPECT_EQ(CommandLineToArgvW(commandLine), (Argv{program, link}));
  EXPECT_EQ(&commandLine, &GetCommandLineW());
}

}  // namespace
}  // namespace platform
