/*
 * Encodes and decodes the trace event records whose layout trace_record.h gives. Both builders
 * write the shared header through PutHeader and then the UTF-16 text: the inline form puts it
 * straight after the header, and the counted form puts it after a 16-bit byte count. DecodeRecord
 * reads the same offsets back and checks the size and the text bounds. Integers are written one
 * byte at a time in little-endian order, so the bytes do not depend on the host's byte order.
 * Callers hand in a zeroed buffer: thread id, process id and timestamp stay zero here, for the
 * platform to fill in.
 */
#include "logging/trace_record.h"

#include <time.h>

#include <chrono>
#include <cstring>

namespace trace_record {
namespace {

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint64_t Get64(const uint8_t* at) {
  return static_cast<uint64_t>(Get32(at)) | (static_cast<uint64_t>(Get32(at + 4)) << 32);
}

platform::Guid GetGuid(const uint8_t* at) {
  platform::Guid guid;
  guid.data1 = Get32(at);
  guid.data2 = Get16(at + 4);
  guid.data3 = Get16(at + 6);
  std::memcpy(guid.data4, at + 8, 8);
  return guid;
}

void PutText(uint8_t* at, const char16_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) Put16(at + 2 * i, static_cast<uint16_t>(text[i]));
}

// Only the low 16 bits of `size` are stored. Bytes 2–3 and 6–23 keep the zeros of the buffer.
void PutHeader(uint8_t* record, size_t size, uint8_t type, uint8_t level, const SystemTime& time) {
  Put16(record, static_cast<uint16_t>(size));
  record[4] = type;
  record[5] = level;
  platform::GuidToBytes(kEventClassGuid, record + 24);
  Put32(record + 44, kFlagTracedGuid);
  platform::GuidToBytes(kControlGuid, record + 48);
  const uint16_t fields[8] = {time.year, time.month,  time.dayOfWeek, time.day,
                              time.hour, time.minute, time.second,    time.milliseconds};
  for (int i = 0; i < 8; ++i) Put16(record + 64 + 2 * i, fields[i]);
}

}  // namespace

SystemTime LocalSystemTime() { return LocalSystemTimeAt(std::chrono::system_clock::now()); }

SystemTime LocalSystemTimeAt(std::chrono::system_clock::time_point at) {
  auto sinceEpoch = at.time_since_epoch();
  time_t seconds =
      static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
  // The milliseconds within the current second: 5123 ms since the epoch gives 123.
  auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  tm local{};
  localtime_r(&seconds, &local);
  return SystemTime{
      static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
      static_cast<uint16_t>(local.tm_wday),        static_cast<uint16_t>(local.tm_mday),
      static_cast<uint16_t>(local.tm_hour),        static_cast<uint16_t>(local.tm_min),
      static_cast<uint16_t>(local.tm_sec),         static_cast<uint16_t>(milliseconds)};
}

size_t BuildInlineRecord(uint8_t* record, uint8_t level, const SystemTime& time,
                         const char16_t* text, size_t length) {
  // Keeps one unit of the 1024 for the terminating zero. A 2000-unit text keeps 1023 units, so the
  // size is 80 + 2 + 2046 = 2128, exactly kRecordBufferBytes.
  if (length > kInlineTextCapacity - 1) length = kInlineTextCapacity - 1;
  // The size counts the zero after the text: 5 units give 80 + 2 + 10 = 92.
  size_t size = kTextOffset + 2 + 2 * length;
  PutHeader(record, size, kTypeInlineText, level, time);
  PutText(record + kTextOffset, text, length);  // the zero after it is the buffer's
  return size;
}

size_t CountedRecordBufferBytes(size_t length) { return 2 * (length + 1) + kRecordBufferBytes; }

size_t BuildCountedRecord(uint8_t* record, uint8_t level, const SystemTime& time,
                          const char16_t* text, size_t length) {
  // The byte count includes the zero: 5 units give 12, stored at offset 80, and the record size is
  // 82 + 12 = 94.
  size_t count = 2 * (length + 1);
  size_t size = kCountedTextOffset + count;
  PutHeader(record, size, kTypeCountedText, level, time);
  Put16(record + kTextOffset, static_cast<uint16_t>(count));
  PutText(record + kCountedTextOffset, text, length);
  return size;
}

bool DecodeRecord(const uint8_t* record, size_t size, DecodedRecord* decoded) {
  // The stored size must equal `size` exactly, and at least 82 bytes are needed so that every
  // header read below stays inside the record.
  if (record == nullptr || size < kCountedTextOffset || Get16(record) != size) return false;
  decoded->type = record[4];
  decoded->level = record[5];
  decoded->threadId = Get32(record + 8);
  decoded->processId = Get32(record + 12);
  decoded->timestamp = Get64(record + 16);
  decoded->eventClassGuid = GetGuid(record + 24);
  decoded->controlGuid = GetGuid(record + 48);
  uint16_t* fields[8] = {&decoded->time.year,      &decoded->time.month,
                         &decoded->time.dayOfWeek, &decoded->time.day,
                         &decoded->time.hour,      &decoded->time.minute,
                         &decoded->time.second,    &decoded->time.milliseconds};
  for (int i = 0; i < 8; ++i) *fields[i] = Get16(record + 64 + 2 * i);

  size_t textStart;
  size_t textBytes;
  if (decoded->type == kTypeInlineText) {
    textStart = kTextOffset;
    // An inline record's text runs from offset 80 to the end of the record.
    textBytes = size - kTextOffset;
  } else if (decoded->type == kTypeCountedText) {
    textStart = kCountedTextOffset;
    textBytes = Get16(record + kTextOffset);
    // The count must be even, hold at least the zero, and end exactly where the record ends.
    if (textBytes < 2 || textBytes % 2 != 0 || kCountedTextOffset + textBytes != size) {
      return false;
    }
  } else {
    return false;
  }
  // The text ends at its terminating zero, which the record must hold.
  decoded->text.clear();
  // Only whole 16-bit units are read, so a stray odd last byte is never touched.
  for (size_t at = textStart; at + 1 < textStart + textBytes; at += 2) {
    char16_t unit = static_cast<char16_t>(Get16(record + at));
    if (unit == 0) return true;
    decoded->text.push_back(unit);
  }
  // No zero within the bounds means the record was cut short, so it is rejected.
  return false;
}

}  // namespace trace_record
