/*
 * Tests the process environment wrappers: a value is stored and read back as given, an empty value
 * differs from a missing one, std::nullopt removes the variable, and names the environment cannot
 * store are refused.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EnvironmentTest, SetGetAndRemove) {
  const std::string name = "CORVANE_ENVIRONMENT_TEST";
  // The value holds '=' and ';' to show such characters inside a value come back unchanged.
  ASSERT_TRUE(SetEnvironmentVariable(name, std::string("a=b;c")));
  EXPECT_EQ(GetEnvironmentVariable(name), "a=b;c");
  ASSERT_TRUE(SetEnvironmentVariable(name, std::string()));
  EXPECT_EQ(GetEnvironmentVariable(name), "");  // empty is not missing
  ASSERT_TRUE(SetEnvironmentVariable(name, std::nullopt));
  EXPECT_EQ(GetEnvironmentVariable(name), std::nullopt);
  EXPECT_TRUE(SetEnvironmentVariable(name, std::nullopt));  // removing twice is fine
}

TEST(EnvironmentTest, NamesAreCaseSensitive) {
  ASSERT_TRUE(SetEnvironmentVariable("CORVANE_Case_Test", std::string("1")));
  // A lookup in another case finds nothing; the test then removes its variable so later tests do
  // not see it.
  EXPECT_EQ(GetEnvironmentVariable("CORVANE_CASE_TEST"), std::nullopt);
  SetEnvironmentVariable("CORVANE_Case_Test", std::nullopt);
}

TEST(EnvironmentTest, RefusesNamesTheEnvironmentCannotHold) {
  EXPECT_FALSE(SetEnvironmentVariable("", std::string("x")));
  // A name holding '=' is refused, and no variable named "A" is left behind.
  EXPECT_FALSE(SetEnvironmentVariable("A=B", std::string("x")));
  EXPECT_EQ(GetEnvironmentVariable("A"), std::nullopt);
}

}  // namespace
}  // namespace platform
