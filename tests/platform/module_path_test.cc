/*
 * Checks that ExecutablePath is the canonical target of /proc/self/exe, that ProgramFolder is that
 * path's parent and InstallationRoot the parent of ProgramFolder, and that PathBesideExecutable
 * resolves relative paths written with either kind of slash against the executable's own path.
 * Because the base is the executable itself, the first ".." only removes its file name.
 */
#include "platform/module_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace platform {
namespace {

TEST(ModulePathTest, FoldersComeFromTheExecutablePath) {
  std::string executable = ExecutablePath();
  ASSERT_FALSE(executable.empty());
  EXPECT_EQ(executable, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(ProgramFolder(), std::filesystem::path(executable).parent_path().string());
  EXPECT_EQ(InstallationRoot(), std::filesystem::path(ProgramFolder()).parent_path().string());
  EXPECT_NE(ProgramFolder().back(), '/');
}

struct BesideCase {
  const char* relative;
  std::string expected;
};

TEST(ModulePathTest, RelativePathsResolveLikeTheShellPathFunctions) {
  const std::string folder = ProgramFolder();
  const std::string root = InstallationRoot();
  // For "..\\..\\Profiles\\mem.ini", the first ".." drops the executable's name and the second
  // drops its folder, leaving InstallationRoot. "." segments and doubled separators are skipped,
  // and "sub\\.." cancels out.
  const BesideCase cases[] = {
      // The first ".." steps off the executable's own name.
      {"..\\KESTKernel.dll", folder + "/KESTKernel.dll"},
      {"..\\native\\ZKPlayer.dll", folder + "/native/ZKPlayer.dll"},
      {"..\\..\\Profiles\\mem.ini", root + "/Profiles/mem.ini"},
      {"..\\.\\resources\\\\a.xml", folder + "/resources/a.xml"},
      {"../KESTKernel.dll", folder + "/KESTKernel.dll"},
      {"..\\sub\\..\\x", folder + "/x"},
  };
  for (const BesideCase& c : cases) {
    EXPECT_EQ(PathBesideExecutable(c.relative), c.expected) << c.relative;
  }
}

TEST(ModulePathTest, StepsAboveTheRootStayAtTheRoot) {
  // Fourteen ".." steps, more than the path has folders: the extra steps stop at "/" instead of
  // failing.
  EXPECT_EQ(PathBesideExecutable("..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x"),
            "/x");
}

}  // namespace
}  // namespace platform
