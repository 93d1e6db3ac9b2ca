#include "logging/trace_text.h"

namespace trace_text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `at` and advances past it. Overlong forms, surrogates and
// values above U+10FFFF count as one bad byte.
char32_t DecodeUtf8(std::string_view utf8, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
  const uint8_t lead = byte(*at);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || *at + length > utf8.size()) {
    ++*at;
    return kReplacement;
  }
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return kReplacement;
    }
    value = (value << 6) | (byte(*at + i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*at;
    return kReplacement;
  }
  *at += length;
  return value;
}

size_t UnitsOf(char32_t value) { return value >= 0x10000 ? 2 : 1; }

}  // namespace

size_t Utf16Units(std::string_view utf8) {
  size_t units = 0;
  for (size_t at = 0; at < utf8.size();) {
    // ASCII runs are the common case in trace texts.
    if (static_cast<uint8_t>(utf8[at]) < 0x80) {
      ++at;
      ++units;
      continue;
    }
    units += UnitsOf(DecodeUtf8(utf8, &at));
  }
  return units;
}

Utf16Builder::Utf16Builder(char16_t* buffer, size_t capacity)
    : buffer_(buffer), capacity_(capacity), full_(capacity == 0) {
  if (capacity_ > 0) buffer_[0] = 0;
}

bool Utf16Builder::Put(char32_t value) {
  size_t units = UnitsOf(value);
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
    if (!Put(DecodeUtf8(utf8, &at))) break;
  }
  return *this;
}

Utf16Builder& Utf16Builder::AppendNumber(uint32_t value) {
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) Put(static_cast<char32_t>(digits[--count]));
  return *this;
}

}  // namespace trace_text
