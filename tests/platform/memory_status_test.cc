/*
 * Checks how meminfo-style text becomes a MemoryStatus record, and how GlobalMemoryStatusEx reads
 * that record from the system. The parse tests feed literal text. Figures given in kB come out in
 * bytes. The load is the used share of physical memory, in percent. The page-file figures add swap
 * to physical memory. A parse or read that fails must leave the record as it was, which the tests
 * check by presetting the load to 42. SetMemInfoPathForTesting changes the source for the whole
 * process, so the last test resets it with an empty string before it asserts a real read again.
 */
#include "platform/memory_status.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace platform {
namespace {

constexpr uint64_t kKiB = 1024;

TEST(ParseMemoryStatusTest, MapsMeminfoFiguresToTheStatusRecord) {
  MemoryStatus status;
  ASSERT_TRUE(
      ParseMemoryStatus("MemTotal:       1000 kB\n"
                        "MemFree:         100 kB\n"
                        "MemAvailable:    250 kB\n"
                        "SwapTotal:       500 kB\n"
                        "SwapFree:        400 kB\n"
                        "HugePages_Total:       0\n",
                        &status));
  EXPECT_EQ(status.totalPhys, 1000 * kKiB);
  EXPECT_EQ(status.availPhys, 250 * kKiB);
  // 1000 kB in total with 250 kB available leaves 750 kB used, which is a load of 75.
  EXPECT_EQ(status.memoryLoad, 75u);
  // The page-file figures are physical memory plus swap: 1000 + 500 kB in total, and 250 + 400 kB
  // available.
  EXPECT_EQ(status.totalPageFile, 1500 * kKiB);
  EXPECT_EQ(status.availPageFile, 650 * kKiB);
}

TEST(ParseMemoryStatusTest, OlderKernelsWithoutMemAvailableCountFreeBuffersAndCache) {
  MemoryStatus status;
  ASSERT_TRUE(ParseMemoryStatus(
      "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 150 kB\n", &status));
  // Without MemAvailable, the available figure is MemFree + Buffers + Cached = 100 + 50 + 150 kB,
  // so 700 of 1000 kB are used and the load is 70.
  EXPECT_EQ(status.availPhys, 300 * kKiB);
  EXPECT_EQ(status.memoryLoad, 70u);
  EXPECT_EQ(status.totalPageFile, 1000 * kKiB);  // no swap at all
}

TEST(ParseMemoryStatusTest, DamagedFiguresNeverGiveALoadAbove100OrWrap) {
  MemoryStatus status;
  // More available than total is clamped to the total, so the load is 0 rather than a
  // wrapped-around figure.
  ASSERT_TRUE(ParseMemoryStatus("MemTotal: 100 kB\nMemAvailable: 900 kB\n", &status));
  EXPECT_EQ(status.memoryLoad, 0u);
  EXPECT_EQ(status.availPhys, status.totalPhys);
  // This total is just below 2^54 KiB, so in bytes it is just below 2^64. Multiplying that byte
  // count by 100 would not fit in 64 bits, yet the load must still come out as exactly 100.
  ASSERT_TRUE(ParseMemoryStatus("MemTotal: 17179869183999999 kB\nMemAvailable: 0 kB\n", &status));
  EXPECT_EQ(status.memoryLoad, 100u);
}

TEST(ParseMemoryStatusTest, UnreadableTextFailsAndLeavesTheRecordAlone) {
  // In order: empty text, no MemTotal line, a zero total, a total that is not a number, an
  // available figure that is not a number, more digits than 64 bits hold, and a total that fits in
  // KiB but not in bytes.
  const char* cases[] = {
      "",
      "MemFree: 100 kB\n",
      "MemTotal: 0 kB\n",
      "MemTotal: lots kB\n",
      "MemTotal: 100 kB\nMemAvailable: lots kB\n",
      "MemTotal: 99999999999999999999 kB\n",
      "MemTotal: 18014398509481984 kB\n",  // 2^54 KiB overflows in bytes
  };
  for (const char* text : cases) {
    MemoryStatus status;
    // 42 is a sentinel value; the parser's own result would never be 42 here, so finding it
    // unchanged shows that the failed parse wrote nothing.
    status.memoryLoad = 42;
    EXPECT_FALSE(ParseMemoryStatus(text, &status)) << text;
    EXPECT_EQ(status.memoryLoad, 42u) << text;
  }
}

// This reads the running machine, so it can only check relations between the figures. The
// page-file total includes physical memory, so it can be no smaller than totalPhys.
TEST(GlobalMemoryStatusExTest, ReadsTheSystemFigures) {
  MemoryStatus status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.totalPhys, 0u);
  EXPECT_LE(status.availPhys, status.totalPhys);
  EXPECT_LE(status.memoryLoad, 100u);
  EXPECT_GE(status.totalPageFile, status.totalPhys);
}

TEST(GlobalMemoryStatusExTest, FailsWhenTheSourceIsMissingOrCannotBeRead) {
  test_support::TempDir dir;
  // A folder opens but every read of it fails.
  for (const std::string& source : {dir.Join("missing"), dir.path()}) {
    SetMemInfoPathForTesting(source);
    MemoryStatus status;
    status.memoryLoad = 42;
    EXPECT_FALSE(GlobalMemoryStatusEx(&status)) << source;
    EXPECT_EQ(status.memoryLoad, 42u) << source;
  }
  // An empty path restores the default source; the read that follows must succeed again.
  SetMemInfoPathForTesting("");
  MemoryStatus status;
  EXPECT_TRUE(GlobalMemoryStatusEx(&status));
}

}  // namespace
}  // namespace platform
