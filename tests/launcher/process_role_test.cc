#include "launcher/process_role.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RoleCase {
  const char* commandLine;
  const char* role;
};

class ProcessRoleTable : public testing::TestWithParam<RoleCase> {};

TEST_P(ProcessRoleTable, CommandLineGivesRole) {
  EXPECT_EQ(ParseProcessRole(GetParam().commandLine), GetParam().role) << GetParam().commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ProcessRoleTable,
    testing::Values(
        RoleCase{"/opt/Corvane/Corvane.exe", "Browser"},
        RoleCase{"/opt/Corvane/Corvane.exe magnet:?xt=urn:btih:0", "Browser"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=renderer --lang=en", "Render"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=gpu-process", "GPU"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=kest-plugin-process", "Plugin"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=utility", "Utility"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=player", "Player"},
        // The values are case-sensitive: another letter case is no known role.
        RoleCase{"/opt/Corvane/Corvane.exe --type=RENDERER", "Undefined"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=Player", "Undefined"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=zygote", "Undefined"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=", "Undefined"},
        // A longer value still starts with the known one.
        RoleCase{"/opt/Corvane/Corvane.exe --type=utility-x", "Utility"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=renderer-extra", "Render"},
        // Only an argument of its own is a switch, quoted or not; the text inside a
        // download link or the program's path never picks a role.
        RoleCase{"/opt/Corvane/Corvane.exe \"--type=renderer\"", "Render"},
        RoleCase{"/opt/Corvane/Corvane.exe \"http://example.test/get?--type=\"", "Browser"},
        RoleCase{"/opt/Corvane/Corvane.exe \"http://example.test/?--type=player\"", "Browser"},
        RoleCase{"/opt/Corvane/Corvane.exe \"a --type=player\"", "Browser"},
        RoleCase{"/opt/--type=player/Corvane.exe", "Browser"},
        // The first value of the fixed order wins, not the first switch.
        RoleCase{"/opt/Corvane/Corvane.exe --type=player --type=renderer", "Render"},
        RoleCase{"/opt/Corvane/Corvane.exe --type=utility --type=gpu-process", "GPU"},
        RoleCase{"", "Browser"}));

TEST(ProcessRole, IsComputedOnceAndKept) {
  const std::string first = GetProcessRole();
  EXPECT_EQ(GetProcessRole(), first);
}

TEST(ProcessRole, RolesCompareInAnyLetterCase) {
  EXPECT_TRUE(IsRole("Player", "player"));
  EXPECT_TRUE(IsRole("gpu", "GPU"));
  EXPECT_FALSE(IsRole("Plugin", "Player"));
  EXPECT_FALSE(IsRole("Utility", "Utilit"));
}

}  // namespace
