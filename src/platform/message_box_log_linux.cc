/*
 * Formats one tab-separated line per box and appends it to the log file. Escaped keeps tabs and
 * line breaks out of the caption and text fields. AppendRecord issues a single O_APPEND write, so
 * records of several writers land as whole lines.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/message_box_log.h"

namespace platform::message_box_log {
namespace {

// Keeps a record to one line whatever the caption and text hold.
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash itself is escaped so an escape stays unambiguous, e.g. a tab becomes \t while
    // a literal backslash followed by t becomes \\t.
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatRecord(MessageBoxAnswer answer, const std::string& how,
                         const std::string& caption, const std::string& text) {
  // Every answer other than kOk is written as "cancel".
  const char* answerText = answer == MessageBoxAnswer::kOk ? "ok" : "cancel";
  return std::string(answerText) + "\t" + how + "\t" + Escaped(caption) + "\t" + Escaped(text) +
         "\n";
}

bool AppendRecord(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // A short write returns false instead of writing the rest, which would split the line into two
  // appends.
  bool complete = written == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && complete;
}

}  // namespace platform::message_box_log
