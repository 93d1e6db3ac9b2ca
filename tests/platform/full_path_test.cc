/*
 * Tests GetFullPathName, which joins a name to a current directory and normalizes the text, giving
 * the full path and its last component as the file part. The table covers absolute and relative
 * names, backslash separators, '.' and '..', repeated slashes, a trailing separator and the root.
 */
#include "platform/full_path.h"

#include <gtest/gtest.h>

namespace {

struct FullPathCase {
  const char* name;
  const char* path;
  const char* filePart;
};

class FullPathTable : public testing::TestWithParam<FullPathCase> {};

// Each table case resolves against the fixed directory /work/dir.
TEST_P(FullPathTable, ResolvesAgainstCurrentDirectoryByText) {
  const auto full = platform::GetFullPathName(GetParam().name, "/work/dir");
  ASSERT_TRUE(full.has_value()) << GetParam().name;
  EXPECT_EQ(full->path, GetParam().path) << GetParam().name;
  EXPECT_EQ(full->filePart, GetParam().filePart) << GetParam().name;
}

// A '..' above the root stays at the root, and a trailing '.' is dropped so the last folder
// becomes the file part.
INSTANTIATE_TEST_SUITE_P(Names, FullPathTable,
                         testing::Values(FullPathCase{"a.dll", "/work/dir/a.dll", "a.dll"},
                                         FullPathCase{"/opt/x/A.DLL", "/opt/x/A.DLL", "A.DLL"},
                                         FullPathCase{"sub\\B.dll", "/work/dir/sub/B.dll", "B.dll"},
                                         FullPathCase{"./sub/../c.dll", "/work/dir/c.dll", "c.dll"},
                                         FullPathCase{"/../../d.dll", "/d.dll", "d.dll"},
                                         FullPathCase{"//opt///e.dll", "/opt/e.dll", "e.dll"},
                                         // A trailing separator leaves no file part.
                                         FullPathCase{"/opt/x/", "/opt/x/", ""},
                                         FullPathCase{"/", "/", ""},
                                         FullPathCase{"..", "/work", "work"},
                                         FullPathCase{"/opt/x/.", "/opt/x", "x"}));

TEST(FullPath, EmptyNameHasNoFullPath) {
  EXPECT_FALSE(platform::GetFullPathName("", "/work").has_value());
  // The form without a directory also rejects an empty name.
  EXPECT_FALSE(platform::GetFullPathName("").has_value());
}

// The real current directory is unknown here, so only the leading '/' and the file part are
// checked.
TEST(FullPath, RelativeNameUsesTheRealCurrentDirectory) {
  const auto full = platform::GetFullPathName("x.so");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->path.front(), '/');
  EXPECT_EQ(full->filePart, "x.so");
}

}  // namespace
