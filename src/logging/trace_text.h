// UTF-16 text of trace events, written into caller-provided buffers so that a short
// message needs no heap. Counts are UTF-16 code units; malformed UTF-8 becomes
// U+FFFD, one per bad byte, as everywhere in the launcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trace_text {

// Appends UTF-16 text to a buffer of `capacity` units, keeping room for the
// terminating zero; text that does not fit is cut at a character boundary.
class Utf16Builder {
 public:
  Utf16Builder(char16_t* buffer, size_t capacity);

  Utf16Builder& Append(std::string_view utf8);
  Utf16Builder& AppendNumber(uint32_t value);

  // Units written so far, without the terminating zero (which is always in place).
  size_t length() const { return length_; }

 private:
  bool Put(char32_t value);

  char16_t* buffer_;
  size_t capacity_;
  size_t length_ = 0;
  bool full_ = false;
};

}  // namespace trace_text
