// The record of shown message boxes that tests read (CORVANE_MESSAGE_BOX_LOG, see
// message_box.h for the line format).
#pragma once

#include <string>

#include "platform/message_box.h"

namespace platform::message_box_log {

// One record line, ending in "\n".
std::string FormatRecord(MessageBoxAnswer answer, const std::string& how,
                         const std::string& caption, const std::string& text);

// Appends the line with one write; false when the file cannot be opened or written.
bool AppendRecord(const std::string& path, const std::string& line);

}  // namespace platform::message_box_log
