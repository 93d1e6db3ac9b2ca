/*
 * Tests the Windows-style module loader: LoadLibrary, GetProcAddress, SetDllDirectory and
 * LastModuleError. SetUp loads a system library with plain dlopen and asks dladdr which file holds
 * one of its entries; this gives systemPath_. Tests copy that file into a temporary folder under
 * other names. LoadedFrom then tells which copy a loaded entry came from. TearDown clears the DLL
 * directory with an empty string, since it is process-wide state that would otherwise reach later
 * tests.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace platform {
namespace {

using test_support::TempDir;

// A small system library that the test program itself does not link, copied under
// the names a test needs.
constexpr char kProbeLibrary[] = "libz.so.1";
constexpr char kProbeEntry[] = "zlibVersion";

// dladdr maps an address to the file of the loaded object that contains it; an empty result means
// it found none.
std::string LoadedFrom(void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

class ModuleLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleHandle system = ::dlopen(kProbeLibrary, RTLD_NOW);
    // Skipping from SetUp skips the whole test, so no test here runs without a real library to
    // copy.
    if (system == nullptr) GTEST_SKIP() << kProbeLibrary << " is not installed";
    systemPath_ = LoadedFrom(::dlsym(system, kProbeEntry));
    ::dlclose(system);
  }
  void TearDown() override { SetDllDirectory(""); }

  void CopyProbe(const std::string& name) {
    std::filesystem::copy_file(systemPath_, dir_.Join(name));
  }

  TempDir dir_;
  std::string systemPath_;
};

// The directory is given with a trailing slash; a bare name must still be found in it before the
// system search path is tried.
TEST_F(ModuleLoaderTest, BareNamesAreLookedForInTheDllDirectoryFirst) {
  CopyProbe(kProbeLibrary);
  ASSERT_TRUE(SetDllDirectory(dir_.path() + "/"));
  ModuleHandle module = LoadLibrary(kProbeLibrary);
  ASSERT_NE(module, nullptr) << LastModuleError();
  void* entry = GetProcAddress(module, kProbeEntry);
  ASSERT_NE(entry, nullptr) << LastModuleError();
  // The entry must come from the copy, not from the system's file of the same name.
  EXPECT_EQ(LoadedFrom(entry), dir_.Join(kProbeLibrary));
}

// The DLL directory is set but holds no copy, so the load falls back to the system search path.
TEST_F(ModuleLoaderTest, BareNamesMissingThereFallBackToTheSystemSearch) {
  ASSERT_TRUE(SetDllDirectory(dir_.path()));
  ModuleHandle module = LoadLibrary(kProbeLibrary);
  ASSERT_NE(module, nullptr) << LastModuleError();
  EXPECT_EQ(LoadedFrom(GetProcAddress(module, kProbeEntry)), systemPath_);
}

// The system search does not find a name ending in .dll. It loads by its full path, and by its
// bare name once its folder is the DLL directory.
TEST_F(ModuleLoaderTest, WindowsFileNamesLoadByPathOrFromTheDllDirectory) {
  CopyProbe("zkprobe.dll");
  EXPECT_EQ(LoadLibrary("zkprobe.dll"), nullptr);  // no DLL directory yet
  EXPECT_FALSE(LastModuleError().empty());
  EXPECT_NE(LoadLibrary(dir_.Join("zkprobe.dll")), nullptr) << LastModuleError();
  ASSERT_TRUE(SetDllDirectory(dir_.path()));
  EXPECT_NE(LoadLibrary("zkprobe.dll"), nullptr) << LastModuleError();
}

TEST_F(ModuleLoaderTest, FailuresReturnNullWithAReason) {
  ASSERT_TRUE(test_support::WriteFile(dir_.Join("garbage.dll"), "MZ not an ELF file"));
  const std::string missing = dir_.Join("missing.dll");
  const std::string garbage = dir_.Join("garbage.dll");
  // A missing file, a file that is not ELF, and an empty name: each must fail with a non-empty
  // reason.
  for (const std::string& name : {missing, garbage, std::string()}) {
    EXPECT_EQ(LoadLibrary(name), nullptr) << name;
    EXPECT_FALSE(LastModuleError().empty()) << name;
  }
  ModuleHandle module = LoadLibrary(kProbeLibrary);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "NoSuchEntry"), nullptr);
  // A missing entry also sets the reason, and that reason names the entry that was asked for.
  EXPECT_NE(LastModuleError().find("NoSuchEntry"), std::string::npos) << LastModuleError();
  EXPECT_EQ(GetProcAddress(nullptr, kProbeEntry), nullptr);
}

}  // namespace
}  // namespace platform
