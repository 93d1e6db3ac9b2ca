#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every form of a code point at the edges of the encodings: the last and first value of
// each UTF-8 length, the last before and the first after the surrogates, the highest.
TEST(TextTest, CodePointsAtTheEncodingBoundariesRoundTrip) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"\x7F", u"\u007F"},
      {"\xC2\x80", u"\u0080"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEE\x80\x80", u"\uE000"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(text::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(text::Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(text::Utf16Length(c.utf8), c.utf16.size());
  }
}

// What another process hands over need not be well formed; each bad byte or unpaired
// unit becomes one replacement character and the rest arrives unchanged.
TEST(TextTest, MalformedInputBecomesOneReplacementPerBadByteOrUnit) {
  const std::u16string r = u"\uFFFD";
  struct Utf8Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Utf8Case> utf8Cases = {
      {"\xC0\xAF/", r + r + u"/"},          // overlong '/', then a real one
      {"\xE0\x80\xAF", r + r + r},          // overlong in three bytes
      {"\xF0\x80\x80\xAF", r + r + r + r},  // overlong in four bytes
      {"\xED\xA0\x80", r + r + r},          // an encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"x\xE4\xB8", u"x" + r + r},          // cut at the end
      {"\x80z", r + u"z"},                  // a lone continuation byte
  };
  for (const Utf8Case& c : utf8Cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(text::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(text::Utf16Length(c.utf8), c.utf16.size());
  }
  struct Utf16Case {
    std::u16string utf16;
    std::string utf8;
  };
  const std::vector<Utf16Case> utf16Cases = {
      {u"\xD800/", "\xEF\xBF\xBD/"},                  // high surrogate without its pair
      {u"a\xDC00", "a\xEF\xBF\xBD"},                  // low surrogate alone
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair in the wrong order
      {u"\xD83D", "\xEF\xBF\xBD"},                    // cut at the end
  };
  for (const Utf16Case& c : utf16Cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(text::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

}  // namespace
