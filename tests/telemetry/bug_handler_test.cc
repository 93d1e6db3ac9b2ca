/*
 * Checks that BugHandlerBinding forwards only the entries it holds: it returns 0 for missing ones
 * and a fixed code for a missing init. Also checks that NewCustomInfo builds its record with the
 * expected byte count and field offsets.
 */
#include "telemetry/bug_handler.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(BugHandlerBinding, UnboundWrappersDoNothingAndSayNoInterfaceForInit) {
  BugHandlerBinding binding;
  EXPECT_FALSE(binding.bound());
  EXPECT_EQ(binding.ZK_SetBugReportRootDir(u"/tmp"), 0);
  EXPECT_EQ(binding.ZK_SetPeerID("ID"), 0);
  EXPECT_EQ(binding.ZK_InitBugHandler(u"Norvik", 0, 0, u"corvane11", u"1.2.3.4"),
            static_cast<int32_t>(0x80004002u));
  EXPECT_EQ(binding.ZK_SetReportShowMode(1), 0);
  EXPECT_EQ(binding.ZK_SetAlwaysSendReport(1), 0);
  EXPECT_EQ(binding.ZK_SetCustomInfo(nullptr), 0);
}

int32_t ReturnSeven(const char*) { return 7; }

TEST(BugHandlerBinding, PartlyBoundTableCallsWhatItHasAndSkipsTheRest) {
  BugHandlerEntries entries;
  entries.ZK_SetPeerID = ReturnSeven;
  BugHandlerBinding binding(entries);
  // Only ZK_SetPeerID is filled in, so it reaches ReturnSeven while the other calls fall back as
  // if unbound.
  EXPECT_EQ(binding.ZK_SetPeerID("ID"), 7);
  EXPECT_EQ(binding.ZK_SetAlwaysSendReport(1), 0);
  EXPECT_EQ(binding.ZK_InitBugHandler(u"Norvik", 0, 0, u"k", u"v"),
            static_cast<int32_t>(0x80004002u));
}

TEST(BugHandlerBinding, MissingLibraryLeavesEveryEntryUnbound) {
  BugHandlerBinding binding;
  // A library that cannot be opened gives null and leaves the table of entries empty.
  EXPECT_EQ(binding.Load("/nonexistent/ZKBugHandler.dll"), nullptr);
  EXPECT_FALSE(binding.bound());
  EXPECT_EQ(binding.entries().ZK_SetPeerID, nullptr);
}

TEST(CustomInfoRecord, HoldsUtf16LeTextWithoutTerminator) {
  const ZKCustomInfo* info = NewCustomInfo("process_type=GPU\n");
  ASSERT_NE(info, nullptr);
  // "process_type=GPU\n" has 17 characters at two bytes each, giving 34, with no terminator
  // counted.
  ASSERT_EQ(info->byteCount, 34u);
  EXPECT_EQ(info->reserved, 0u);
  EXPECT_EQ(std::memcmp(info->text, "p\0r\0o\0", 6), 0);
  // Bytes 32 and 33 hold the last character, the newline.
  EXPECT_EQ(std::memcmp(info->text + 32, "\n\0", 2), 0);
  // The record is laid out as the library reads it.
  EXPECT_EQ(offsetof(ZKCustomInfo, byteCount), 8u);
  EXPECT_EQ(offsetof(ZKCustomInfo, reserved), 12u);
}

TEST(CustomInfoRecord, EmptyTextHasZeroLengthAndAValidPointer) {
  const ZKCustomInfo* info = NewCustomInfo("");
  EXPECT_EQ(info->byteCount, 0u);
  // Even with zero bytes, the text pointer is not null.
  EXPECT_NE(info->text, nullptr);
}

}  // namespace
