// The launcher's trace event record: the bytes a trace session receives for one
// message. The first 48 bytes are the platform's event header; all integers are
// little-endian.
//
//   offset  size  content
//        0     2  total size of the record in bytes
//        4     1  type: 20 inline text, 21 counted text
//        5     1  level
//        8    16  thread id, process id, timestamp (filled in by the platform)
//       24    16  event class GUID
//       44     4  flags 0x20000 (the GUID field holds a GUID)
//       48    16  control GUID
//       64    16  local time as eight 16-bit fields (SYSTEMTIME)
//       80        type 20: UTF-16LE text with its terminating zero
//                 type 21: 16-bit byte count of the text with its zero, the text at 82
// Everything else is zero.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/trace_session.h"

namespace trace_record {

// {04E75C72-FB32-4810-9F68-E0A3AFBB6086}: what a trace session enables.
inline constexpr platform::Guid kControlGuid = {
    0x04E75C72, 0xFB32, 0x4810, {0x9F, 0x68, 0xE0, 0xA3, 0xAF, 0xBB, 0x60, 0x86}};
// {6E5E5CBC-8ACF-4FA6-98E4-0C63A075323B}: stamped into every event.
inline constexpr platform::Guid kEventClassGuid = {
    0x6E5E5CBC, 0x8ACF, 0x4FA6, {0x98, 0xE4, 0x0C, 0x63, 0xA0, 0x75, 0x32, 0x3B}};

constexpr uint8_t kTypeInlineText = 20;
constexpr uint8_t kTypeCountedText = 21;
constexpr uint32_t kFlagTracedGuid = 0x20000;

constexpr size_t kTextOffset = 80;
constexpr size_t kCountedTextOffset = 82;
// Header, control GUID, time and 1024 text characters: the inline record's buffer,
// and the slack the counted record's buffer gets on top of its text.
constexpr size_t kRecordBufferBytes = 48 + 16 + 16 + 2048;
constexpr size_t kInlineTextCapacity = 1024;  // units, with the terminating zero

struct SystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;  // 0 = Sunday
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// The current time in the active time zone.
SystemTime LocalSystemTime();
// The time `at` in the active time zone.
SystemTime LocalSystemTimeAt(std::chrono::system_clock::time_point at);

// Writes the inline-text record into `record` (kRecordBufferBytes, zeroed) and returns
// its size. `text` has `length` units (at most kInlineTextCapacity - 1).
size_t BuildInlineRecord(uint8_t* record, uint8_t level, const SystemTime& time,
                         const char16_t* text, size_t length);
// Bytes a counted-text record needs for `length` units: its buffer is allocated with
// CountedRecordBufferBytes and zeroed.
size_t CountedRecordBufferBytes(size_t length);
size_t BuildCountedRecord(uint8_t* record, uint8_t level, const SystemTime& time,
                          const char16_t* text, size_t length);

// What a reader of the trace learns from one record.
struct DecodedRecord {
  uint8_t type = 0;
  uint8_t level = 0;
  uint32_t threadId = 0;
  uint32_t processId = 0;
  uint64_t timestamp = 0;
  platform::Guid eventClassGuid{};
  platform::Guid controlGuid{};
  SystemTime time{};
  std::u16string text;
};
// False when the bytes are not a whole record of either form.
bool DecodeRecord(const uint8_t* record, size_t size, DecodedRecord* decoded);

}  // namespace trace_record
