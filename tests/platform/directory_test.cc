/*
 * Tests the platform's file and folder helpers in a temporary folder. They cover FindFiles pattern
 * listings, single-level CreateDirectory, existence checks, deletion, size, truncation and
 * last-write times in FileTime units, and conversions between timespec and FileTime. Before each
 * FindFiles test, SetUp creates a.log, B.LOG, c.txt, the hidden .hidden.log and a folder named
 * sub.log.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

// Keeps the listing's order; callers that compare against a fixed list sort first.
std::vector<std::string> Names(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  return names;
}

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_.Join("a.log"), "a"));
    ASSERT_TRUE(WriteFile(dir_.Join("B.LOG"), "b"));
    ASSERT_TRUE(WriteFile(dir_.Join("c.txt"), "c"));
    ASSERT_TRUE(WriteFile(dir_.Join(".hidden.log"), "h"));
    ASSERT_EQ(CreateDirectory(dir_.Join("sub.log")), CreateDirectoryResult::kCreated);
  }
  TempDir dir_;
};

TEST_F(FindFilesTest, ListsMatchingEntriesOnlyWithoutDotEntries) {
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(FindFiles(dir_.path(), "*.log", &entries));
  std::vector<std::string> names = Names(entries);
  // Sorted because the listing order is not fixed; in byte order '.' comes before 'B', which comes
  // before 'a'.
  std::sort(names.begin(), names.end());
  // The match ignores case (B.LOG), includes hidden names and folders, and leaves out "." and
  // "..", which "*.log" does not match.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.log", "B.LOG", "a.log", "sub.log"}));
  for (const DirectoryEntry& entry : entries) {
    EXPECT_EQ(entry.isFolder, entry.name == "sub.log") << entry.name;
  }
}

TEST_F(FindFilesTest, DotEntriesComeFirstWhenThePatternMatchesThem) {
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(FindFiles(dir_.path(), "*", &entries));
  // The five created entries plus "." and "..".
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  EXPECT_TRUE(entries[0].isFolder);
  EXPECT_TRUE(entries[1].isFolder);
}

TEST_F(FindFilesTest, ReportsLastWriteTimeInUtcFileTime) {
  // The extra 1234 units check that parts of a second below one second are kept exactly.
  const FileTime written = kUnixEpochAsFileTime + 1'700'000'000ull * kFileTimeUnitsPerSecond + 1234;
  ASSERT_TRUE(SetFileLastWriteTime(dir_.Join("a.log"), written));
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(FindFiles(dir_.path(), "a.log", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].lastWriteTime, written);
}

TEST_F(FindFilesTest, ListsDanglingLinksAndFailsOnAMissingFolder) {
  ASSERT_EQ(::symlink("nowhere", dir_.Join("dangling.log").c_str()), 0);
  std::vector<DirectoryEntry> entries;
  // A link whose target does not exist is still listed.
  ASSERT_TRUE(FindFiles(dir_.path(), "dangling.log", &entries));
  EXPECT_EQ(Names(entries), std::vector<std::string>{"dangling.log"});

  // A stale entry shows that a failed call also empties the output.
  entries.push_back({"stale", false, 0});
  EXPECT_FALSE(FindFiles(dir_.Join("missing"), "*", &entries));
  EXPECT_TRUE(entries.empty());
}

TEST(CreateDirectoryTest, CreatesOnlyTheLastComponent) {
  TempDir dir;
  EXPECT_EQ(CreateDirectory(dir.Join("Logs")), CreateDirectoryResult::kCreated);
  EXPECT_EQ(CreateDirectory(dir.Join("Logs")), CreateDirectoryResult::kAlreadyExists);
  // The parent is missing, so nothing is created, not even the parent.
  EXPECT_EQ(CreateDirectory(dir.Join("Corvane Network/Logs")), CreateDirectoryResult::kFailed);
  EXPECT_FALSE(FolderExists(dir.Join("Corvane Network")));
  // A file in the folder's place is not the folder the caller asked for.
  ASSERT_TRUE(WriteFile(dir.Join("file"), "x"));
  EXPECT_EQ(CreateDirectory(dir.Join("file")), CreateDirectoryResult::kFailed);
}

TEST(FilesTest, ExistsDeleteAndLastWriteTime) {
  TempDir dir;
  const std::string path = dir.Join("x.log");
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_EQ(GetFileLastWriteTime(path), std::nullopt);
  EXPECT_FALSE(SetFileLastWriteTime(path, CurrentFileTime()));

  ASSERT_TRUE(WriteFile(path, "x"));
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FolderExists(path));
  // 4321 minutes is three days and one minute.
  const FileTime threeDaysAgo = CurrentFileTime() - 4321ull * 60 * kFileTimeUnitsPerSecond;
  ASSERT_TRUE(SetFileLastWriteTime(path, threeDaysAgo));
  EXPECT_EQ(GetFileLastWriteTime(path), threeDaysAgo);
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_FALSE(FileExists(path));

  // A file open for appending is in use, as on Windows, until it is closed.
  std::FILE* appending = OpenRegularFileForAppending(path);
  ASSERT_NE(appending, nullptr);
  // Deletion is refused while the file is open.
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_TRUE(FileExists(path));
  std::fclose(appending);
  EXPECT_TRUE(DeleteFile(path));

  EXPECT_TRUE(FolderExists(dir.path()));
  EXPECT_FALSE(DeleteFile(dir.path()));  // folders are not files
  EXPECT_TRUE(FolderExists(dir.path()));
}

// Other users may write the folders of shared files: a link planted in a file's place
// must not get another file appended to or deleted.
TEST(FilesTest, ALinkInAFilesPlaceIsNeitherAppendedToNorFollowedWhenDeleted) {
  TempDir dir;
  const std::string elsewhere = dir.Join("elsewhere.txt");
  ASSERT_TRUE(WriteFile(elsewhere, "keep"));
  const std::string link = dir.Join("x.log");
  ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
  // Even while the target is in use, the link can go.
  std::FILE* target = OpenRegularFileForAppending(elsewhere);
  ASSERT_NE(target, nullptr);

  // Opening a symbolic link for appending is refused, even though its target exists.
  EXPECT_EQ(OpenRegularFileForAppending(link), nullptr);
  // Deleting the link removes the link itself, even while its target is open.
  EXPECT_TRUE(DeleteFile(link));
  std::fclose(target);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test_support::ReadFile(elsewhere), "keep");
}

TEST(FilesTest, AnOpenFileCanBeMeasuredAndCut) {
  TempDir dir;
  const std::string path = dir.Join("x.log");
  ASSERT_TRUE(WriteFile(path, "12345"));
  std::FILE* file = OpenRegularFileForAppending(path);
  ASSERT_NE(file, nullptr);
  // The size comes from the open handle, not from the path.
  EXPECT_EQ(FileSize(file), 5u);
  EXPECT_TRUE(TruncateFile(file));
  EXPECT_EQ(FileSize(file), 0u);
  std::fclose(file);
}

TEST(FileTimeTest, ConvertsBetweenUnixTimeAndFileTime) {
  EXPECT_EQ(FileTimeFromTimespec(timespec{0, 0}), kUnixEpochAsFileTime);
  // One second is 10,000,000 units of 100 ns, and 999,999,999 ns truncates to 9,999,999 units, so
  // the total is 19,999,999.
  EXPECT_EQ(FileTimeFromTimespec(timespec{1, 999'999'999}), kUnixEpochAsFileTime + 19'999'999);
  // Times before the FileTime origin are clamped to 0.
  EXPECT_EQ(FileTimeFromTimespec(timespec{-11'644'473'601, 0}), 0u);  // before 1601
  timespec back = TimespecFromFileTime(kUnixEpochAsFileTime - 1);
  // One unit before the Unix epoch is 100 ns earlier: -1 s plus 999,999,900 ns, so the nanoseconds
  // stay non-negative.
  EXPECT_EQ(back.tv_sec, -1);
  EXPECT_EQ(back.tv_nsec, 999'999'900);
  EXPECT_EQ(FileTimeFromTimespec(TimespecFromFileTime(kUnixEpochAsFileTime + 12345)),
            kUnixEpochAsFileTime + 12345);
}

}  // namespace
}  // namespace platform
