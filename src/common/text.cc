/*
 * Converts between UTF-8 and UTF-16, counts and truncates UTF-8 text by UTF-16 units, packs
 * UTF-16LE bytes, matches ASCII case-insensitively, and finds path extensions. Every UTF-8 reader
 * here steps through text with DecodeUtf8. They therefore all turn a malformed byte into one
 * U+FFFD and agree on how many units a text takes.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>

namespace text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Each range picks the shortest form, so U+00E9 gives 0xC3 0xA9.
void AppendUtf8(char32_t value, std::string* out) {
  if (value < 0x80) {
    out->push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (value >> 6)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (value >> 12)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (value >> 18)));
    out->push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Requires at + part.size() <= text.size(), since bytes are read unchecked.
bool EqualIgnoringCaseAt(std::string_view text, size_t at, std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    if (ToLowerAscii(text[at + i]) != ToLowerAscii(part[i])) return false;
  }
  return true;
}

}  // namespace

char32_t DecodeUtf8(std::string_view utf8, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
  // *at must be below utf8.size(); the lead byte is read without a check.
  const uint8_t lead = byte(*at);
  // The lead byte's high bits give the length. A continuation byte (10xxxxxx) or 0xF8 and above
  // gives 0 and is treated as malformed.
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || *at + length > utf8.size()) {
    ++*at;
    return kReplacement;
  }
  // Strips the length prefix: for lead 0xE2, 0x7F >> 3 = 0x0F leaves 0x2.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return kReplacement;
    }
    value = (value << 6) | (byte(*at + i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms by the smallest value each length may carry. C0 80 decodes to 0, which
  // is below 0x80, so it becomes U+FFFD and only one byte is consumed.
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*at;
    return kReplacement;
  }
  *at += length;
  return value;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    const char32_t value = DecodeUtf8(utf8, &at);
    // U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD83D 0xDE00.
    if (value >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t at = 0; at < utf16.size(); ++at) {
    char32_t value = utf16[at];
    // A high surrogate joins only with a following low one; either half alone falls to the next
    // branch.
    if (value >= 0xD800 && value <= 0xDBFF && at + 1 < utf16.size() && utf16[at + 1] >= 0xDC00 &&
        utf16[at + 1] <= 0xDFFF) {
      value = 0x10000 + ((value - 0xD800) << 10) + (utf16[at + 1] - 0xDC00);
      ++at;
    } else if (value >= 0xD800 && value <= 0xDFFF) {
      value = kReplacement;
    }
    AppendUtf8(value, &out);
  }
  return out;
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t at = 0; at < utf8.size();) {
    // ASCII runs are the common case.
    if (static_cast<uint8_t>(utf8[at]) < 0x80) {
      ++at;
      ++units;
      continue;
    }
    // Other bytes go through DecodeUtf8, so a malformed byte counts as one unit, matching
    // Utf8ToUtf16's output length.
    units += Utf16UnitsOf(DecodeUtf8(utf8, &at));
  }
  return units;
}

std::string_view TruncateToUtf16Units(std::string_view utf8, size_t maxUnits) {
  size_t units = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    size_t next = at;
    // Decoding into `next` leaves `at` at the character's start, so a character that does not fit
    // is dropped whole. With maxUnits 1, a four-byte character gives an empty prefix.
    const size_t width = DecodeUtf8(utf8, &next) >= 0x10000 ? 2 : 1;
    if (units + width > maxUnits) break;
    units += width;
    at = next;
  }
  return utf8.substr(0, at);
}

std::string Utf16LeBytes(std::u16string_view utf16) {
  std::string bytes;
  bytes.reserve(utf16.size() * 2);
  for (char16_t unit : utf16) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::u16string FromUtf16LeBytes(std::string_view bytes) {
  std::u16string utf16;
  utf16.reserve(bytes.size() / 2);
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
    utf16.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[at]) |
                                          (static_cast<uint8_t>(bytes[at + 1]) << 8)));
  }
  return utf16;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && EqualIgnoringCaseAt(a, 0, b);
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  // An empty part matches any text, because nothing is compared.
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (EqualIgnoringCaseAt(text, at, part)) return true;
  }
  return false;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && EqualIgnoringCaseAt(text, 0, prefix);
}

std::string_view PathExtension(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  // "a.tar.gz" gives ".gz", ".profile" is returned whole, and "dir.d/file" gives an empty view.
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace text
