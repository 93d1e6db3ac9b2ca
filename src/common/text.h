// Text conversions. Inside the launcher text is UTF-8; UTF-16 is what crosses the
// boundaries that were wide on Windows, and where a length is given in wide
// characters it is counted in UTF-16 code units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Decodes the code point at *at and advances past it. Malformed UTF-8 (overlong
// forms, surrogates, values above U+10FFFF, cut sequences) gives U+FFFD for one byte.
char32_t DecodeUtf8(std::string_view utf8, size_t* at);
// UTF-16 code units one code point takes.
inline size_t Utf16UnitsOf(char32_t value) { return value >= 0x10000 ? 2 : 1; }

// Malformed UTF-8 becomes U+FFFD, one per bad byte.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Number of UTF-16 code units the UTF-8 text takes.
size_t Utf16Length(std::string_view utf8);
// The longest prefix of whole characters that fits in `maxUnits` UTF-16 code units.
std::string_view TruncateToUtf16Units(std::string_view utf8, size_t maxUnits);

// UTF-16LE bytes of the text, without a terminator.
std::string Utf16LeBytes(std::u16string_view utf16);
// Reads UTF-16LE bytes (an odd last byte is ignored).
std::u16string FromUtf16LeBytes(std::string_view bytes);

// ASCII-only case folding, as the launcher's name comparisons need.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool ContainsIgnoringCase(std::string_view text, std::string_view part);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// PathFindExtensionW: the text from the last dot of the last path component ('/' and '\\'
// both separate), dot included; empty when that component has no dot.
std::string_view PathExtension(std::string_view path);

}  // namespace text
