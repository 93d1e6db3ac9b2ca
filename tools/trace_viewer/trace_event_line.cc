/*
 * Turns one raw trace record into text. FormatEventLine decodes it with DecodeRecord and builds a
 * fixed-width header of local time, level name, level number, process and thread, then appends the
 * message converted to UTF-8 with control characters escaped so the event stays on one line.
 * FormatRecordBytes gives a separate hex dump of the same bytes.
 */
#include "trace_event_line.h"

#include <cstdio>

#include "common/text.h"
#include "logging/trace_record.h"

namespace trace_viewer {
namespace {

// Any level outside 1 to 5, including 0, prints as "level?"; the caller prints the numeric level
// beside it anyway.
const char* LevelName(uint8_t level) {
  switch (level) {
    case 1:
      return "critical";
    case 2:
      return "error";
    case 3:
      return "warning";
    case 4:
      return "info";
    case 5:
      return "verbose";
    default:
      return "level?";
  }
}

std::string EscapeControlCharacters(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof(code), "\\x%02x", static_cast<unsigned char>(c));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string FormatEventLine(const uint8_t* record, size_t size) {
  trace_record::DecodedRecord event;
  if (!trace_record::DecodeRecord(record, size, &event)) {
    // A record that DecodeRecord rejects still yields one line, naming only its size.
    return "(a record of " + std::to_string(size) + " bytes that is not a launcher event)";
  }
  const trace_record::SystemTime& t = event.time;
  char head[128];
  std::snprintf(head, sizeof(head), "%04u-%02u-%02u %02u:%02u:%02u.%03u %-7s %u pid %u tid %u ",
                t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds,
                LevelName(event.level), event.level, event.processId, event.threadId);
  return head + EscapeControlCharacters(text::Utf16ToUtf8(event.text));
}

std::string FormatRecordBytes(const uint8_t* record, size_t size) {
  std::string dump;
  // Offsets step by 16, so a 20-byte record gives two lines: "    0000:" with 16 bytes and "
  // 0010:" with 4.
  for (size_t offset = 0; offset < size; offset += 16) {
    char line[96];
    int used = std::snprintf(line, sizeof(line), "    %04zx:", offset);
    for (size_t i = offset; i < offset + 16 && i < size; ++i) {
      used += std::snprintf(line + used, sizeof(line) - used, " %02x", record[i]);
    }
    dump += line;
    dump += '\n';
  }
  return dump;
}

}  // namespace trace_viewer
