/*
 * Converts UTF-8 text and decimal numbers to UTF-16 in a caller's buffer, keeping a zero after the
 * last unit. Put is the only writer; once one character fails to fit, full_ stays set and every
 * later append writes nothing.
 */
#include "logging/trace_text.h"

#include "common/text.h"

namespace trace_text {

Utf16Builder::Utf16Builder(char16_t* buffer, size_t capacity)
    : buffer_(buffer), capacity_(capacity), full_(capacity == 0) {
  if (capacity_ > 0) buffer_[0] = 0;
}

bool Utf16Builder::Put(char32_t value) {
  size_t units = text::Utf16UnitsOf(value);
  // With capacity 4 and length 2, a surrogate pair needs 2+2+1=5 units and is refused.
  if (full_ || length_ + units + 1 > capacity_) {
    full_ = true;  // nothing after a cut, not even a shorter character
    return false;
  }
  if (units == 2) {
    buffer_[length_++] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
    buffer_[length_++] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
  } else {
    buffer_[length_++] = static_cast<char16_t>(value);
  }
  buffer_[length_] = 0;
  return true;
}

Utf16Builder& Utf16Builder::Append(std::string_view utf8) {
  for (size_t at = 0; at < utf8.size();) {
    if (!Put(text::DecodeUtf8(utf8, &at))) break;
  }
  return *this;
}

Utf16Builder& Utf16Builder::AppendNumber(uint32_t value) {
  char digits[10];
  size_t count = 0;
  // A do-while, so zero still writes "0"; digits come out lowest first and are put back in
  // reverse.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) Put(static_cast<char32_t>(digits[--count]));
  return *this;
}

}  // namespace trace_text
