/*
 * Checks that each known-folder function takes its Windows-style variable first and otherwise the
 * Linux convention, with trailing slashes removed except from the root itself. Each case sets its
 * variables through its own ScopedEnvironment, created afresh in every loop round.
 */
#include "platform/known_folders.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_environment.h"

namespace {

using platform::CommonAppDataFolder;
using platform::RoamingAppDataFolder;
using platform::TempFolder;

// what names the case in failure output; folder is the function under test.
struct FolderCase {
  const char* what;
  std::function<std::string()> folder;
  // Variables the folder may come from, in the order they are asked; nullptr unsets.
  std::vector<std::pair<const char*, const char*>> environment;
  const char* expected;
};

// Each folder comes from its Windows variable first and otherwise from where a Linux
// desktop keeps such things, without a trailing "/".
TEST(KnownFoldersTest, EachFolderComesFromItsVariableElseFromTheLinuxConvention) {
  // An empty APPDATA counts as unset, so the search goes on down to HOME; all trailing slashes are
  // cut, so '/home/u/xdg//' becomes '/home/u/xdg' while '/' stays '/'.
  const FolderCase cases[] = {
      {"common data from ProgramData",
       CommonAppDataFolder,
       {{"ProgramData", "/srv/data/"}},
       "/srv/data"},
      {"common data without ProgramData",
       CommonAppDataFolder,
       {{"ProgramData", nullptr}},
       "/var/lib"},
      {"roaming data from APPDATA",
       RoamingAppDataFolder,
       {{"APPDATA", "/home/u/roaming"}, {"XDG_CONFIG_HOME", "/home/u/xdg"}},
       "/home/u/roaming"},
      {"roaming data from XDG_CONFIG_HOME",
       RoamingAppDataFolder,
       {{"APPDATA", nullptr}, {"XDG_CONFIG_HOME", "/home/u/xdg//"}, {"HOME", "/home/u"}},
       "/home/u/xdg"},
      {"roaming data under HOME",
       RoamingAppDataFolder,
       {{"APPDATA", ""}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", "/home/u/"}},
       "/home/u/.config"},
      {"temporary from TMPDIR", TempFolder, {{"TMPDIR", "/scratch/"}}, "/scratch"},
      {"temporary without TMPDIR", TempFolder, {{"TMPDIR", nullptr}}, "/tmp"},
      {"root stays root", TempFolder, {{"TMPDIR", "/"}}, "/"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Created inside the loop so that no case's variables carry over into the next.
    test_support::ScopedEnvironment environment;
    for (const auto& [name, value] : c.environment) environment.Set(name, value);
    EXPECT_EQ(c.folder(), c.expected);
  }
}

}  // namespace
