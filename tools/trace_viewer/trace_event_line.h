// One trace event as a person reads it: one line with the record's local time, the
// level, the process and thread, and the "[source - function - line] message" text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trace_viewer {

// The readable line (without a line break); control characters in the text are
// escaped so that one event stays one line. A record that is not one of the
// launcher's is described as such.
std::string FormatEventLine(const uint8_t* record, size_t size);
// The record's bytes, sixteen to a line, each line indented and ending in "\n".
std::string FormatRecordBytes(const uint8_t* record, size_t size);

}  // namespace trace_viewer
