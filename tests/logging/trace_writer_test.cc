/*
 * Tests the trace writer by swapping its platform calls for a fake. The fake keeps every emitted
 * record, the logger handle it went to and each diagnostic line, and lets a test choose the enable
 * level and the errors each call reports. TraceWriterTest installs the fake and marks the provider
 * registered in SetUp, then enables and disables it through TraceControlCallback the way a session
 * would. OnlyRecord decodes the single record a test expects. The cases cover the byte layout, the
 * size bounds between inline, counted and overflow forms, level filtering, skipped formatting,
 * failed enables and emissions, local time, refused malformed records, and a real session in a
 * child process.
 */
#include "logging/trace_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "logging/statements.h"
#include "logging/trace_record.h"
#include "logging/trace_writer_testing.h"
#include "platform/last_error.h"
#include "platform/trace_session.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

using trace_record::DecodedRecord;

// The fake clock's value. The fields follow SystemTime order (year, month, dayOfWeek, day, hour,
// minute, second, milliseconds), so this is Thursday (4) 29 February 2024, 23:59:58.999, the same
// fields the time-zone test expects.
constexpr trace_record::SystemTime kFixedTime = {2024, 2, 4, 29, 23, 59, 58, 999};
// The logger handle the fake session hands out by default; tests compare sentTo against it to
// prove records go to the enabling session.
constexpr platform::TRACEHANDLE kSessionHandle = 0x0000123400005679;

// The session's side of the conversation, played by the test.
struct FakeSession {
  // A copy of each emitted record, as many bytes as the size in its first two bytes says.
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::string> diagnostics;
  // The logger handle for each record, in the same order as records.
  std::vector<platform::TRACEHANDLE> sentTo;
  // What the fake event call returns; a nonzero value makes every following emission fail with
  // that code.
  uint32_t traceEventResult = 0;
  uint8_t enableLevel = 0;
  // When nonzero, the fake level query sets it as the thread's last error before returning
  // enableLevel.
  uint32_t enableLevelError = 0;
};
// Reached by the capture-less lambdas in kFakeCalls; it points at the running test's FakeSession
// only between SetUp and TearDown.
FakeSession* g_fake = nullptr;

// The buffer the fake platform hands to the control callback.
struct FakeEnableBuffer {
  // The handle the fake handle query reads back and returns unchanged.
  platform::TRACEHANDLE loggerHandle;
};

// The fake platform calls, in order: send a record, read the logger handle from the enable buffer,
// report the enable level, give the fixed time, and collect a diagnostic line.
const trace_internal::TracePlatformCalls kFakeCalls = {
    [](uint64_t loggerHandle, const void* record) -> uint32_t {
      // The record is still stored when traceEventResult reports a failure, so a failed emission
      // is counted in records too.
      const auto* bytes = static_cast<const uint8_t*>(record);
      uint16_t size;
      // memcpy, because the record pointer need not be aligned for a uint16_t read.
      std::memcpy(&size, bytes, sizeof(size));
      g_fake->records.emplace_back(bytes, bytes + size);
      g_fake->sentTo.push_back(loggerHandle);
      return g_fake->traceEventResult;
    },
    [](void* buffer) -> uint64_t {
      auto* enable = static_cast<FakeEnableBuffer*>(buffer);
      // An invalid handle also sets ERROR_INVALID_PARAMETER, which the writer's diagnostic shows
      // as 87 in EnableFailuresLeaveTheProviderAsItWas.
      if (enable->loggerHandle == platform::INVALID_TRACEHANDLE) {
        platform::SetLastError(platform::ERROR_INVALID_PARAMETER);
      }
      return enable->loggerHandle;
    },
    [](uint64_t) -> uint8_t {
      // Without a configured error, the thread's last error is left as it was. This lets the
      // leftover-error test show that the writer only counts an error raised during the query
      // itself.
      if (g_fake->enableLevelError != 0) platform::SetLastError(g_fake->enableLevelError);
      return g_fake->enableLevel;
    },
    []() { return kFixedTime; },
    [](const char* line) { g_fake->diagnostics.push_back(line); },
};

class TraceWriterTest : public ::testing::Test {
 protected:
  // g_fake must be set before the fake calls are installed, because any call from then on goes
  // through it. The final Disable starts each test with no session, whatever an earlier test left.
  void SetUp() override {
    g_fake = &fake_;
    trace_internal::SetTracePlatformCallsForTesting(&kFakeCalls);
    // Keeps the earlier registration state so TearDown can restore it for tests outside this
    // fixture.
    wasRegistered_ = trace_internal::SetTraceRegisteredForTesting(true);
    Disable();
  }

  void TearDown() override {
    // Disables while the fake is still installed, so the provider is not left enabled with the
    // fake's handle once the real calls return.
    Disable();
    trace_internal::SetTraceRegisteredForTesting(wasRegistered_);
    trace_internal::SetTracePlatformCallsForTesting(nullptr);
    g_fake = nullptr;
  }

  // Plays a session enabling the provider: it sets the level the fake will report and passes a
  // buffer holding the session's handle. It returns the callback's result, which is 0 on success
  // and also 0 when the handle or level query fails.
  uint32_t Enable(uint8_t level, platform::TRACEHANDLE handle = kSessionHandle) {
    fake_.enableLevel = level;
    FakeEnableBuffer buffer{handle};
    uint32_t size = sizeof(buffer);
    return TraceControlCallback(platform::WMI_ENABLE_EVENTS, trace_internal::TraceProviderContext(),
                                &size, &buffer);
  }

  void Disable() {
    // Handle 0 in the buffer; the disable result is not checked.
    FakeEnableBuffer buffer{0};
    uint32_t size = sizeof(buffer);
    TraceControlCallback(platform::WMI_DISABLE_EVENTS, trace_internal::TraceProviderContext(),
                         &size, &buffer);
  }

  // Expects exactly one record and decodes the last one. When none arrived, it returns an empty
  // record, so later checks fail instead of reading out of range.
  DecodedRecord OnlyRecord() {
    DecodedRecord decoded;
    EXPECT_EQ(fake_.records.size(), 1u);
    if (fake_.records.empty()) return decoded;
    const auto& record = fake_.records.back();
    EXPECT_TRUE(trace_record::DecodeRecord(record.data(), record.size(), &decoded));
    return decoded;
  }

  FakeSession fake_;
  bool wasRegistered_ = false;
};

// Record text comes back as UTF-16; comparing it in UTF-8 lets tests use narrow literals.
std::string Utf8(const std::u16string& text) { return text::Utf16ToUtf8(text); }

TEST_F(TraceWriterTest, InlineRecordHasTheDocumentedBytes) {
  Enable(4);
  TraceWrite(4, "a.cc", "A::B", 7, "x=%d", 42);
  ASSERT_EQ(fake_.records.size(), 1u);
  const std::u16string text = u"[a.cc - A::B - 7] x=42";
  // The text "[a.cc - A::B - 7] x=42" has 22 units. It starts at byte 80 and ends with a two-byte
  // null, so the record is 80 + 44 + 2 = 126 bytes.
  std::vector<uint8_t> expected(82 + 2 * text.size(), 0);
  // The size is stored little-endian in bytes 0 and 1; 126 fits in the low byte.
  expected[0] = static_cast<uint8_t>(expected.size());
  // Byte 4 is the record type (20, the inline form, as in the size cases below) and byte 5 is the
  // level.
  expected[4] = 20;
  expected[5] = 4;
  const uint8_t eventClass[16] = {0xBC, 0x5C, 0x5E, 0x6E, 0xCF, 0x8A, 0xA6, 0x4F,
                                  0x98, 0xE4, 0x0C, 0x63, 0xA0, 0x75, 0x32, 0x3B};
  const uint8_t control[16] = {0x72, 0x5C, 0xE7, 0x04, 0x32, 0xFB, 0x10, 0x48,
                               0x9F, 0x68, 0xE0, 0xA3, 0xAF, 0xBB, 0x60, 0x86};
  // The event class occupies bytes 24 to 39.
  std::memcpy(&expected[24], eventClass, 16);
  // 0x20000 stored little-endian has its only nonzero byte third, so the flags field starts at
  // byte 44.
  expected[46] = 0x02;  // flags 0x20000
  // The control identifier occupies bytes 48 to 63.
  std::memcpy(&expected[48], control, 16);
  const uint16_t time[8] = {2024, 2, 4, 29, 23, 59, 58, 999};
  // Eight little-endian 16-bit time fields fill bytes 64 to 79, in SystemTime order.
  for (int i = 0; i < 8; ++i) {
    expected[64 + 2 * i] = static_cast<uint8_t>(time[i]);
    expected[65 + 2 * i] = static_cast<uint8_t>(time[i] >> 8);
  }
  // ASCII text needs only the low byte of each unit; the high bytes and the terminator stay zero.
  for (size_t i = 0; i < text.size(); ++i) expected[80 + 2 * i] = static_cast<uint8_t>(text[i]);
  EXPECT_EQ(fake_.records[0], expected);
  EXPECT_EQ(fake_.sentTo, std::vector<platform::TRACEHANDLE>{kSessionHandle});
}

// Source "s.cc" and function "F::G" take 4 units each, the constant 22 more: a
// message of `total - 30` units gives that estimated total.
struct SizeCase {
  // Used as the generated test name.
  const char* name;
  // The estimated total the message is sized to reach.
  size_t total;
  // The record type expected in byte 4: 20 for inline, 21 for counted.
  uint8_t type;
  // Whether the text is replaced by the fixed overflow message.
  bool overflow;
};

class TraceWriterSizeTest : public TraceWriterTest,
                            public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TraceWriterSizeTest, EstimatedTotalChoosesTheRecordForm) {
  const SizeCase& size = GetParam();
  Enable(5);
  // Half of the message is a two-byte UTF-8 character: the count is in UTF-16 units.
  size_t units = size.total - 30;
  std::string message;
  // é is two UTF-8 bytes but one UTF-16 unit, so the byte length of message differs from the unit
  // count it should be judged by.
  for (size_t i = 0; i < units; ++i) message += (i % 2 == 0) ? "\xC3\xA9" : "m";
  TraceWrite(3, "s.cc", "F::G", 1234567890, "%s", message.c_str());

  DecodedRecord record = OnlyRecord();
  EXPECT_EQ(record.type, size.type);
  EXPECT_EQ(record.level, 3);
  std::string expectedText = size.overflow
                                 ? "[s.cc - F::G - 1234567890] etw logger buffer is bigger "
                                   "than 60k so it is over flow"
                                 : "[s.cc - F::G - 1234567890] " + message;
  EXPECT_EQ(Utf8(record.text), expectedText);
  const auto& bytes = fake_.records[0];
  // Text bytes including the two-byte terminator.
  size_t textBytes = 2 * (record.text.size() + 1);
  if (size.type == trace_record::kTypeCountedText) {
    // In the counted form, bytes 80 and 81 hold the text's byte count including the terminator,
    // and the text starts at 82. For Counted1024 the text is 27 + 994 = 1021 units, so the count
    // is 2044.
    EXPECT_EQ(bytes[80] | (bytes[81] << 8), static_cast<int>(textBytes));
    EXPECT_EQ(bytes.size(), 82 + textBytes);
  } else {
    // The inline and overflow forms start the text at byte 80 with no count.
    EXPECT_EQ(bytes.size(), 80 + textBytes);
  }
}

// These cases bracket each boundary: up to 1023 stays inline, 1024 through 30719 is counted, and
// from 30720 the overflow message is sent in inline form.
INSTANTIATE_TEST_SUITE_P(Boundaries, TraceWriterSizeTest,
                         ::testing::Values(SizeCase{"Inline1023", 1023, 20, false},
                                           SizeCase{"Counted1024", 1024, 21, false},
                                           SizeCase{"Counted30719", 30719, 21, false},
                                           SizeCase{"Overflow30720", 30720, 20, true},
                                           SizeCase{"Overflow100000", 100000, 20, true}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return info.param.name;
                         });

TEST_F(TraceWriterTest, CharactersOutsideTheBasicPlaneCountTwice) {
  Enable(5);
  // 497 emoji are 994 units: an estimated total of 1024 needs the counted form,
  // although the message has only 497 characters.
  std::string message;
  // Each emoji is four UTF-8 bytes and one surrogate pair, which is two UTF-16 units.
  for (int i = 0; i < 497; ++i) message += "\xF0\x9F\x98\x80";
  TraceWrite(5, "s.cc", "F::G", 1, "%s", message.c_str());
  DecodedRecord record = OnlyRecord();
  EXPECT_EQ(record.type, trace_record::kTypeCountedText);
  EXPECT_EQ(Utf8(record.text), "[s.cc - F::G - 1] " + message);
}

TEST_F(TraceWriterTest, SessionWithoutLevelGetsWarningsAndErrorsOnly) {
  // A session that reports level 0 is treated as level 3. The enable still returns 0 and prints
  // which level took effect.
  EXPECT_EQ(Enable(0), 0u);
  EXPECT_EQ(fake_.diagnostics, std::vector<std::string>{"Tracing enabled for Level 3\n"});
  // The threshold is inclusive: levels up to and including the effective one pass.
  EXPECT_TRUE(TraceWouldEmit(3));
  EXPECT_FALSE(TraceWouldEmit(4));
  TraceWrite(2, "s.cc", "F::G", 1, "error");
  TraceWrite(3, "s.cc", "F::G", 2, "warning");
  TraceWrite(4, "s.cc", "F::G", 3, "information");
  TraceWrite(5, "s.cc", "F::G", 4, "verbose");
  ASSERT_EQ(fake_.records.size(), 2u);
  // Byte 5 of each record holds its level: only the error (2) and the warning (3) got through.
  EXPECT_EQ(fake_.records[0][5], 2);
  EXPECT_EQ(fake_.records[1][5], 3);
}

// The control callback runs on a platform thread whose last error may be left over
// from an earlier failed call: only an error raised by the level query itself counts.
TEST_F(TraceWriterTest, LeftoverErrorOfTheCallbackThreadDoesNotSpoilAnEnable) {
  // Sets a last error as if an earlier call had failed on this thread; the fake level query leaves
  // it there.
  platform::SetLastError(platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(Enable(0), 0u);
  EXPECT_EQ(fake_.diagnostics, std::vector<std::string>{"Tracing enabled for Level 3\n"});
  EXPECT_TRUE(TraceWouldEmit(3));
}

TEST_F(TraceWriterTest, VerboseMessagesReachOnlyASessionThatAskedForThem) {
  Enable(4);
  // Counts the formatter calls so far; a filtered statement must not add one.
  uint64_t formatted = trace_internal::TraceFormatterCalls();
  ZK_TRACE(kTraceLevelVerbose, "F::G", "Enter");
  EXPECT_TRUE(fake_.records.empty());
  EXPECT_EQ(trace_internal::TraceFormatterCalls(), formatted);

  // Enabling again without a disable replaces the level.
  Enable(5);
  ZK_TRACE(kTraceLevelVerbose, "F::G", "Enter");
  DecodedRecord record = OnlyRecord();
  EXPECT_EQ(record.level, 5);
  EXPECT_NE(Utf8(record.text).find("F::G - "), std::string::npos);
}

// A session that asks for errors only sees the failures that log statements report,
// and none of their progress lines.
TEST_F(TraceWriterTest, LogStatementsTraceFailuresAsErrorsAndProgressAsInformation) {
  Enable(kTraceLevelError);
  ZK_LOG_ERROR("F::G", "step %d failed", 3);
  ZK_LOG_INFO("F::G", "step %d done", 4);
  DecodedRecord record = OnlyRecord();
  EXPECT_EQ(record.level, kTraceLevelError);
  EXPECT_THAT(Utf8(record.text), ::testing::HasSubstr(" - F::G - "));
  // Only the end of the text is checked; the prefix carries the source file and line of the
  // statement.
  EXPECT_THAT(Utf8(record.text), ::testing::EndsWith("] step 3 failed"));

  // Cleared so that OnlyRecord sees only the next statement.
  fake_.records.clear();
  Enable(kTraceLevelInformation);
  ZK_LOG_INFO("F::G", "step %d done", 4);
  record = OnlyRecord();
  EXPECT_EQ(record.level, kTraceLevelInformation);
  EXPECT_THAT(Utf8(record.text), ::testing::EndsWith("] step 4 done"));
}

TEST_F(TraceWriterTest, NothingIsFormattedWhileNoSessionListens) {
  int evaluated = 0;
  auto argument = [&] { return ++evaluated; };
  uint64_t formatted = trace_internal::TraceFormatterCalls();
  // SetUp disabled the provider, so every statement below meets a disabled provider.
  ZK_TRACE(kTraceLevelError, "F::G", "%d", argument());
  ZK_TRACE_ERROR_CODE("F::G", 5);
  // A direct function call still evaluates its own arguments, but nothing is formatted.
  TraceWrite(2, "s.cc", "F::G", 1, "%d", 1);
  EXPECT_EQ(evaluated, 0);  // the statement's arguments are not even evaluated
  EXPECT_EQ(trace_internal::TraceFormatterCalls(), formatted);
  EXPECT_TRUE(fake_.records.empty());
}

TEST_F(TraceWriterTest, SessionThatWentAwayStopsEmissionUntilTheNextEnable) {
  Enable(5);
  // ERROR_INVALID_HANDLE from the event call means the session is gone: the writer disables the
  // provider after the first failure.
  fake_.traceEventResult = platform::ERROR_INVALID_HANDLE;
  TraceWrite(4, "s.cc", "F::G", 1, "first");
  TraceWrite(4, "s.cc", "F::G", 2, "second");
  EXPECT_EQ(fake_.records.size(), 1u);  // the second stopped at the enable check
  // The diagnostic carries the error number from the event call.
  EXPECT_EQ(fake_.diagnostics.back(), "TraceEvent() event failed, 6\n");
  // Even an error-level statement is suppressed until a session enables the provider again.
  EXPECT_FALSE(TraceWouldEmit(2));

  fake_.traceEventResult = 0;
  Enable(5);
  TraceWrite(4, "s.cc", "F::G", 3, "third");
  EXPECT_EQ(fake_.records.size(), 2u);
}

TEST_F(TraceWriterTest, OtherEmissionFailuresKeepTheProviderEnabled) {
  Enable(5);
  // Any other failure code only drops that one record.
  fake_.traceEventResult = platform::ERROR_NOT_ENOUGH_MEMORY;  // a session that is behind
  TraceWrite(4, "s.cc", "F::G", 1, "dropped");
  fake_.traceEventResult = 0;
  TraceWrite(4, "s.cc", "F::G", 2, "kept");
  // The fake stores a record even on failure, so two records show that the second write was still
  // attempted.
  EXPECT_EQ(fake_.records.size(), 2u);
  EXPECT_EQ(fake_.diagnostics.back(), "TraceEvent() event failed, 8\n");
}

TEST_F(TraceWriterTest, NullArgumentsProduceNothing) {
  Enable(5);
  uint64_t formatted = trace_internal::TraceFormatterCalls();
  TraceWrite(4, nullptr, "F::G", 1, "text");
  TraceWrite(4, "s.cc", nullptr, 1, "text");
  TraceWrite(4, "s.cc", "F::G", 1, nullptr);
  TraceErrorCode(nullptr, "F::G", 1, 5);
  TraceEmit(4, nullptr);
  EXPECT_TRUE(fake_.records.empty());
  // A null context and a null buffer are each answered with 0 and no change.
  EXPECT_EQ(TraceControlCallback(platform::WMI_ENABLE_EVENTS, nullptr, nullptr, &fake_), 0u);
  EXPECT_EQ(TraceControlCallback(platform::WMI_ENABLE_EVENTS,
                                 trace_internal::TraceProviderContext(), nullptr, nullptr),
            0u);
  EXPECT_LE(trace_internal::TraceFormatterCalls(), formatted + 1);  // only TraceErrorCode's
}

TEST_F(TraceWriterTest, UnregisteredProviderTracesNothing) {
  Enable(5);
  // Turned off after a successful enable, so filtering by level alone would have let both calls
  // through.
  trace_internal::SetTraceRegisteredForTesting(false);
  TraceWrite(2, "s.cc", "F::G", 1, "text");
  TraceErrorCode("s.cc", "F::G", 1, 5);
  EXPECT_TRUE(fake_.records.empty());
}

TEST_F(TraceWriterTest, ErrorCodeTraceIsAWarningWithTheCode) {
  Enable(3);
  // An error code is traced at warning level 3, with the code after "errorid=".
  TraceErrorCode("s.cc", "F::G", 12, 1816);
  DecodedRecord record = OnlyRecord();
  EXPECT_EQ(record.level, 3);
  EXPECT_EQ(Utf8(record.text), "[s.cc - F::G - 12] errorid=1816");

  Enable(2);  // warnings filtered out: not even composed
  uint64_t formatted = trace_internal::TraceFormatterCalls();
  TraceErrorCode("s.cc", "F::G", 13, 5);
  // The formatter count is unchanged, so the text was never built.
  EXPECT_EQ(trace_internal::TraceFormatterCalls(), formatted);
  EXPECT_EQ(fake_.records.size(), 1u);
}

TEST_F(TraceWriterTest, EnableFailuresLeaveTheProviderAsItWas) {
  // The failed handle query is reported through a diagnostic, but the callback still returns 0.
  EXPECT_EQ(Enable(5, platform::INVALID_TRACEHANDLE), 0u);
  EXPECT_EQ(fake_.diagnostics.back(), "GetTraceLoggerHandle failed with, 87.\n");
  // The provider stays disabled, as SetUp left it.
  EXPECT_FALSE(TraceWouldEmit(2));

  fake_.enableLevelError = platform::ERROR_INVALID_HANDLE;
  // The handle query now succeeds but the level query fails. Again the callback returns 0 and
  // nothing is enabled.
  EXPECT_EQ(Enable(0), 0u);
  EXPECT_EQ(fake_.diagnostics.back(), "GetTraceEnableLevel failed with, 6.\n");
  TraceWrite(2, "s.cc", "F::G", 1, "text");
  EXPECT_TRUE(fake_.records.empty());

  uint32_t size = 0;
  // A request code other than enable or disable is answered with 87, the number the
  // invalid-parameter diagnostic above printed.
  EXPECT_EQ(TraceControlCallback(7, trace_internal::TraceProviderContext(), &size, &size), 87u);
}

TEST_F(TraceWriterTest, EmittedTextLongerThanTheInlineFormIsCutWithAMatchingSize) {
  Enable(5);
  // TraceEmit sends text as given; 3000 characters exceed the 1023 units the inline form holds.
  TraceEmit(4, std::string(3000, 'z').c_str());
  DecodedRecord record = OnlyRecord();
  EXPECT_EQ(record.text, std::u16string(1023, u'z'));
  // 80 header bytes, 1023 units of 2 bytes, and a 2-byte terminator make 2128 bytes.
  EXPECT_EQ(fake_.records[0].size(), 82u + 2 * 1023);  // never beyond the record buffer
}

TEST_F(TraceWriterTest, NonAsciiTextTravelsAsUtf16) {
  Enable(4);
  // Two three-byte UTF-8 characters and a four-byte emoji become two UTF-16 units and one
  // surrogate pair.
  TraceWrite(4, "s.cc", "F::G", 9, "%s", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80");
  DecodedRecord record = OnlyRecord();
  EXPECT_EQ(record.text, u"[s.cc - F::G - 9] \u4E2D\u6587 \U0001F600");
}

// An event carries the wall-clock time of the active time zone, field by field as the
// platform's SYSTEMTIME has it: months from 1, days of the week from Sunday = 0.
TEST(TraceRecordTime, IsTheTimeOfTheActiveZone) {
  // 2024-02-29 15:59:58.999 UTC, a Thursday.
  const std::chrono::system_clock::time_point at{std::chrono::milliseconds(1709222398999)};
  trace_record::SystemTime time{};
  {
    // Restores the environment, TZ included, when the block ends.
    test_support::ScopedEnvironment environment;
    environment.Set("TZ", "<+08>-8");  // eight hours ahead of UTC, no daylight saving
    // localtime reads TZ only after tzset, so the new zone must be loaded before the conversion.
    tzset();
    time = trace_record::LocalSystemTimeAt(at);
  }
  // Reloads the restored zone so that later tests see the process's own time zone.
  tzset();
  // Laid out in the same order as kFixedTime.
  const uint16_t fields[8] = {time.year, time.month,  time.dayOfWeek, time.day,
                              time.hour, time.minute, time.second,    time.milliseconds};
  const uint16_t expected[8] = {2024, 2, 4, 29, 23, 59, 58, 999};
  EXPECT_TRUE(std::equal(std::begin(fields), std::end(fields), std::begin(expected)))
      << time.year << "-" << time.month << "-" << time.day << " (" << time.dayOfWeek << ") "
      << time.hour << ":" << time.minute << ":" << time.second << "." << time.milliseconds;
}

// A reader of the trace takes records from other processes: a record whose text count
// disagrees with its size is refused, never read past its end.
TEST(TraceRecordDecode, RefusesACountedRecordThatIsNotWhole) {
  const std::u16string text = u"abc";
  // Allocated at the size BuildCommandLine... the size CountedRecordBufferBytes gives, then cut to
  // the length the build actually wrote.
  std::vector<uint8_t> record(trace_record::CountedRecordBufferBytes(text.size()), 0);
  const size_t size =
      trace_record::BuildCountedRecord(record.data(), 4, kFixedTime, text.data(), text.size());
  record.resize(size);
  struct Case {
    const char* name;
    uint16_t count;
    bool whole;
  };
  // "abc" plus its terminator is 4 units, so the count is 8 bytes. The bad cases use 10, 6 and 7.
  const uint16_t count = static_cast<uint16_t>(2 * (text.size() + 1));
  for (const Case& testCase :
       {Case{"as built", count, true},
        Case{"count past the end", static_cast<uint16_t>(count + 2), false},
        Case{"count short of the end", static_cast<uint16_t>(count - 2), false},
        Case{"odd count", static_cast<uint16_t>(count - 1), false}}) {
    SCOPED_TRACE(testCase.name);
    std::vector<uint8_t> bytes = record;
    // The count is rewritten in place at bytes 80 and 81, little-endian, and nothing else in the
    // record changes.
    bytes[80] = static_cast<uint8_t>(testCase.count);
    bytes[81] = static_cast<uint8_t>(testCase.count >> 8);
    DecodedRecord decoded;
    EXPECT_EQ(trace_record::DecodeRecord(bytes.data(), bytes.size(), &decoded), testCase.whole);
    if (testCase.whole) {
      EXPECT_EQ(decoded.text, text);
    }
  }
}

// The real thing: in a child process with its own namespace folder, a real trace
// session enables the provider that registered at static initialisation.
TEST(TraceWriterSessionTest, ProviderRegisteredAtStartUpReachesARealSession) {
  test_support::TempDir dir;
  test_support::ChildProcess child;
  // The child gets an environment confined to the temporary folder, plus a variable marking it as
  // the child.
  auto environment = test_support::IsolatedEnvironment(dir.path());
  environment["CORVANE_TRACE_WRITER_CHILD"] = "1";
  // The child is this same test binary. The filter runs only the disabled child test, and the
  // second flag allows a disabled test to run.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_TRUE(child.Start(self,
                          {"--gtest_filter=TraceWriterSessionChild.DISABLED_SessionInProcess",
                           "--gtest_also_run_disabled_tests"},
                          environment));
  int status = 0;
  ASSERT_TRUE(child.Wait(&status));
  // Passes only on a normal exit with status 0; a failed assertion in the child makes its test run
  // exit nonzero.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Calls Pump with 20 and copies each delivered record until done() holds. done() is checked before
// every pump, and the loop returns false once 10 seconds have passed.
template <typename Done>
bool PumpUntil(platform::TraceSession* session, std::vector<std::vector<uint8_t>>* records,
               Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    session->Pump(20, [&](const uint8_t* record, size_t size) {
      records->emplace_back(record, record + size);
    });
  }
  return true;
}

TEST(TraceWriterSessionChild, DISABLED_SessionInProcess) {
  // Skipped when run directly, so that only the child started above runs it.
  if (std::getenv("CORVANE_TRACE_WRITER_CHILD") == nullptr) GTEST_SKIP();
  // A process that goes on running has sessions that start later served.
  platform::ServeTraceSessions();
  auto session = platform::TraceSession::Open(trace_record::kControlGuid, nullptr);
  ASSERT_TRUE(session);
  session->Enable(4);
  std::vector<std::vector<uint8_t>> records;
  // Enabling reaches the provider asynchronously; this waits until the writer would emit at level
  // 4.
  ASSERT_TRUE(PumpUntil(session.get(), &records, [] { return TraceWouldEmit(4); }));
  ZK_TRACE(kTraceLevelVerbose, "Child::Run", "filtered out");
  // The line of the next statement, which appears in the record's text.
  const int line = __LINE__ + 1;
  ZK_TRACE(kTraceLevelInformation, "Child::Run", "value %d", 7);
  ASSERT_TRUE(PumpUntil(session.get(), &records, [&] { return !records.empty(); }));
  // Exactly one record: the verbose statement above it was filtered out.
  ASSERT_EQ(records.size(), 1u);
  DecodedRecord record;
  ASSERT_TRUE(trace_record::DecodeRecord(records[0].data(), records[0].size(), &record));
  EXPECT_EQ(record.level, 4);
  EXPECT_EQ(record.processId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(record.controlGuid, trace_record::kControlGuid);
  std::string text = Utf8(record.text);
  EXPECT_EQ(text,
            std::string("[") + __FILE__ + " - Child::Run - " + std::to_string(line) + "] value 7");
  // A session that ends disables the provider again.
  session.reset();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Disabling is also asynchronous: this polls every millisecond, up to 10 seconds, until even
  // errors are suppressed.
  while (TraceWouldEmit(2) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(TraceWouldEmit(2));
}

}  // namespace
