/*
 * Tests the bencoding value type. Writing sorts dictionary keys and replaces a repeated key. A
 * written value reads back to identical text and leaves any trailing input unread. Lookups of a
 * missing key, a key holding a non-string or a key on a non-dictionary give an empty string.
 * Malformed input and nesting deeper than kMaxReadDepth are refused, and a damaged dictionary
 * keeps the entries read before the damage.
 */
#include "common/bencoding.h"

#include <gtest/gtest.h>

#include <string>

namespace zk::bencoding {
namespace {

TEST(BencodingTest, WritesDictionaryKeysInByteOrder) {
  var dictionary;
  dictionary.set("serial", var(std::string("WD1")));
  dictionary.set("mac", var(std::string("001122334455")));
  dictionary.set("hash", var(std::string("DBA")));
  dictionary.set("\xff", var(int64_t{-3}));
  dictionary.set("hash", var(std::string("ABC")));  // replaces, never duplicates
  // Keys come out in unsigned byte order, "hash" < "mac" < "serial" < "\xff", so 0xff sorts last.
  // Each string carries its length, as in "12:001122334455", and integers are written as "i-3e".
  EXPECT_EQ(dictionary.write(), "d4:hash3:ABC3:mac12:0011223344556:serial3:WD11:\xffi-3ee");
}

TEST(BencodingTest, ReadsWhatItWrites) {
  var list = var::make_list();
  list.push_back(var(int64_t{INT64_MIN}));
  // The string holds an embedded zero byte. Its length prefix of 3 lets it survive the round trip.
  list.push_back(var(std::string("x\0y", 3)));
  var dictionary;
  dictionary.set("list", list);
  dictionary.set("empty", var::make_dictionary());
  const std::string text = dictionary.write();

  var read;
  const std::string withTrailer = text + "trailing";
  std::string_view input = withTrailer;
  ASSERT_TRUE(read.read(input));
  // read advances the view past exactly the bytes it consumed.
  EXPECT_EQ(input, "trailing");
  EXPECT_EQ(read.write(), text);
  EXPECT_EQ(read.find("list")->items()[0].integer(), INT64_MIN);
}

TEST(BencodingTest, LookupOfAbsentOrNonStringKeyIsEmpty) {
  var dictionary;
  std::string_view input = "d1:ai5e1:b2:xye";
  ASSERT_TRUE(dictionary.read(input));
  // "a" holds the integer 5, so get_string gives "" rather than its digits.
  EXPECT_EQ(dictionary.get_string("a"), "");
  EXPECT_EQ(dictionary.get_string("b"), "xy");
  EXPECT_EQ(dictionary.get_string("c"), "");
  EXPECT_EQ(var(std::string("s")).get_string("a"), "");
}

TEST(BencodingTest, RefusesMalformedInputWithoutReadingPastIt) {
  // Refused cases include unterminated or empty integers, a minus sign inside a number, integers
  // one past the int64 range either way, a string length longer than the input or past 64 bits, a
  // missing or negative length, unclosed containers, a non-string key, and a stray byte.
  for (const char* text : {"",
                           "i",
                           "i12",
                           "ie",
                           "i-e",
                           "i1-2e",
                           "i9223372036854775808e",
                           "i-9223372036854775809e",
                           "5:abc",
                           ":abc",
                           "99999999999999999999:x",
                           "18446744073709551615:x",
                           "l",
                           "li1e",
                           "d",
                           "d1:a",
                           "d1:ai1e",
                           "di1e1:ae",
                           "d1:ax",
                           "x",
                           "-1:a"}) {
    var value;
    std::string_view input = text;
    EXPECT_FALSE(value.read(input)) << text;
  }
}

TEST(BencodingTest, FailedDictionaryKeepsTheEntriesReadBeforeTheDamage) {
  var dictionary;
  // "serial20:WD" claims 20 bytes where only 2 remain, so the read fails after "hash" and "mac"
  // were already stored.
  std::string_view input = "d4:hash3:DBA3:mac12:0011223344556:serial20:WD";
  EXPECT_FALSE(dictionary.read(input));
  EXPECT_EQ(dictionary.get_string("hash"), "DBA");
  EXPECT_EQ(dictionary.get_string("mac"), "001122334455");
  EXPECT_EQ(dictionary.get_string("serial"), "");
}

TEST(BencodingTest, DeepNestingIsRefusedNotFollowed) {
  // Exactly kMaxReadDepth nested empty lists are accepted. The wrapped copy one level deeper must
  // be refused.
  const std::string allowed =
      std::string(var::kMaxReadDepth, 'l') + std::string(var::kMaxReadDepth, 'e');
  var value;
  std::string_view input = allowed;
  EXPECT_TRUE(value.read(input));

  const std::string tooDeep = "l" + allowed + "e";
  input = tooDeep;
  EXPECT_FALSE(value.read(input));

  // A million unclosed lists must be stopped by the depth limit, not by running off the input. The
  // dictionaries that follow nest through values under the key "a".
  const std::string hostile(1000000, 'l');
  input = hostile;
  EXPECT_FALSE(value.read(input));
  const std::string hostileDictionaries = [] {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "d1:a";
    return text;
  }();
  input = hostileDictionaries;
  EXPECT_FALSE(value.read(input));
}

}  // namespace
}  // namespace zk::bencoding
