/*
 * Checks MatchesWildcard against a table of names, patterns and expected results. The rows cover
 * folding of ASCII letters only, "?" taking a whole multibyte character, "*.*" matching names
 * without a dot, and empty names and patterns. Each row is checked on its own, so one failure does
 * not hide the rest.
 */
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct WildcardCase {
  const char* name;
  const char* pattern;
  // Whether the name is expected to match the pattern.
  bool matches;
};

TEST(MatchesWildcardTest, FollowsFindFirstFilePatterns) {
  // The row of many a's against "*a*a*...*c" must still come out false, since no "c" appears
  // anywhere.
  const WildcardCase cases[] = {
      {"Corvane(x64).20250409.log", "*.log", true},
      {"CORVANE.LOG", "*.log", true},
      {"a.log.old", "*.log", false},
      {"alog", "*.log", false},
      {".log", "*.log", true},
      {"x.log", "*.LoG", true},
      {".", "*.log", false},
      {"..", "*.log", false},
      {".", "*", true},
      {"..", "*", true},
      {".", "*.*", true},
      {"README", "*.*", true},  // "*.*" is every name, dot or not
      {"a.b", "*.*", true},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"abc", "a?", false},
      {"下载.log", "??.log", true},  // "?" is one character, not one byte
      {"下载.log", "?.log", false},
      {"É.log", "é.log", false},  // only ASCII letters fold
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
      {"abcabd", "*abd", true},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"a\xff.log", "*.log", true},  // a malformed name is still matched
  };
  for (const WildcardCase& c : cases) {
    // The brackets around each string make an empty name or pattern visible in the failure
    // message.
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches)
        << "name [" << c.name << "] pattern [" << c.pattern << "]";
  }
}

}  // namespace
}  // namespace platform
