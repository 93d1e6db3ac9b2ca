// Reading the start-up files ahead, and the cold-start marker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "launcher/cold_startup.h"
#include "launcher/preload.h"
#include "platform/atom.h"
#include "platform/event.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

TEST(PreLoadFileTest, ReadsEachFileToItsEnd) {
  test_support::TempDir dir;
  const size_t mebibyte = 1024 * 1024;
  ASSERT_TRUE(test_support::WriteFile(dir.Join("big.dll"), std::string(2 * mebibyte + 7, 'b')));
  ASSERT_TRUE(test_support::WriteFile(dir.Join("exact.dll"), std::string(mebibyte, 'e')));
  ASSERT_TRUE(test_support::WriteFile(dir.Join("empty.dll"), ""));
  ASSERT_TRUE(test_support::WriteFile(dir.Join("resources/app/out/main.js"), "main"));
  // Neither has an end: a pipe without a writer, and a device that never runs dry.
  ASSERT_EQ(::mkfifo(dir.Join("pipe.dll").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.Join("zero.dll").c_str()), 0);
  struct Case {
    const char* relativePath;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"\\big.dll", 2 * mebibyte + 7},
      {"\\exact.dll", mebibyte},
      {"\\empty.dll", 0},
      {"\\resources\\app\\out\\main.js", 4},
      // Skipped after their trace: missing, a folder, a pipe and a device, none of
      // which can be read as a file.
      {"\\missing.dll", 0},
      {"\\resources", 0},
      {"\\pipe.dll", 0},
      {"\\zero.dll", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KestNamespace::PreLoadFileIn(dir.path(), c.relativePath), c.bytes) << c.relativePath;
  }
}

// A size of 0 (as for kernel files, or a file of a multiple of 4 GiB) is no limit: the
// file is read until a read returns nothing. procfs cannot feed a sink either, so this
// file is read through a buffer instead.
TEST(PreLoadFileTest, FileWithoutASizeIsReadUntilItsEnd) {
  EXPECT_GT(KestNamespace::PreLoadFileIn("/proc/self", "\\status"), 0u);
}

TEST(PreLoadFileTest, NullAndMissingFilesOfTheProgramFolderAreSkipped) {
  KestNamespace::PreLoadFile(static_cast<const char*>(nullptr));
  for (const std::string& file : KestNamespace::PreloadList()) KestNamespace::PreLoadFile(file);
}

class ColdStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("XDG_RUNTIME_DIR", dir_.Join("runtime"));
    test_support::WriteFile(dir_.Join("runtime/.keep"), "");
  }
  static bool EventExists() {
    return static_cast<bool>(platform::OpenEvent(0, false, ColdStartUp::kColdStartMarker));
  }

  test_support::TempDir dir_;
  test_support::ScopedEnvironment environment_;
};

TEST_F(ColdStartTest, OnlyTheFirstMainStartOfTheSessionHoldsTheEvent) {
  ColdStartUp::ColdStartEventHandle first = ColdStartUp::InitColdStartUp();
  ASSERT_TRUE(first);
  EXPECT_TRUE(EventExists());
  EXPECT_NE(platform::GlobalFindAtom(ColdStartUp::kColdStartMarker), 0);
  EXPECT_EQ(platform::WaitForSingleObject(first, 0), platform::WAIT_TIMEOUT)
      << "created not signalled";

  EXPECT_FALSE(ColdStartUp::InitColdStartUp()) << "a warm start while the first runs";
  first.Reset();
  EXPECT_FALSE(EventExists());
  EXPECT_FALSE(ColdStartUp::InitColdStartUp()) << "a warm start after the first ended";
  EXPECT_FALSE(EventExists());
}

TEST_F(ColdStartTest, StartWhoseAtomCannotBeAddedSetsNoMarker) {
  // A runtime folder that is a file: neither atom nor event can be made.
  ASSERT_TRUE(test_support::WriteFile(dir_.Join("not-a-folder"), ""));
  environment_.Set("XDG_RUNTIME_DIR", dir_.Join("not-a-folder"));
  EXPECT_FALSE(ColdStartUp::InitColdStartUp());
}

}  // namespace
