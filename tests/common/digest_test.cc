/*
 * Tests the digest helpers: MD5 of bytes and of files in lower or upper hex, refusal of anything
 * but a regular file, and hex conversion both ways. A failed call must leave its output argument
 * as it was.
 */
#include "common/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace digest {
namespace {

TEST(DigestTest, Md5OfBytesInEitherCase) {
  EXPECT_EQ(Md5Hex("", HexCase::kLower), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc", HexCase::kLower), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("abc", HexCase::kUpper), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(DigestTest, Md5OfAFileLargerThanOneReadEqualsThatOfItsBytes) {
  test_support::TempDir temp;
  // 200 KiB plus 17 bytes, so the file cannot be digested in one read and ends in a partial piece.
  // Byte i*31, cut to char, gives a varying pattern.
  std::string content(200 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(test_support::WriteFile(temp.Join("big.bin"), content));

  std::string hex;
  ASSERT_TRUE(Md5FileHex(temp.Join("big.bin"), HexCase::kUpper, hex));
  EXPECT_EQ(hex, Md5Hex(content, HexCase::kUpper));

  // An empty file must give the same digest as empty bytes.
  ASSERT_TRUE(test_support::WriteFile(temp.Join("empty"), ""));
  ASSERT_TRUE(Md5FileHex(temp.Join("empty"), HexCase::kLower, hex));
  EXPECT_EQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
}

// A pipe would hold the digest up until a writer came, and /dev/zero never ends.
TEST(DigestTest, AnythingButARegularFileIsRefusedAndLeavesTheResultAlone) {
  test_support::TempDir temp;
  ASSERT_EQ(::mkfifo(temp.Join("pipe").c_str(), 0600), 0);
  // The link points to a device that never ends, so opening it would succeed, yet it must still be
  // refused.
  ASSERT_EQ(::symlink("/dev/zero", temp.Join("zero").c_str()), 0);
  for (const std::string& path :
       {temp.Join("missing"), temp.path(), temp.Join("pipe"), temp.Join("zero")}) {
    std::string hex = "unchanged";
    EXPECT_FALSE(Md5FileHex(path, HexCase::kLower, hex)) << path;
    EXPECT_EQ(hex, "unchanged");
  }
}

TEST(DigestTest, HexRoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const std::string upper = ToHex(bytes, HexCase::kUpper);
  // Each byte becomes two digits, so byte 0 gives "00" and byte 255 gives "FF" in upper case.
  EXPECT_EQ(upper.substr(0, 8), "00010203");
  EXPECT_EQ(upper.substr(upper.size() - 4), "FEFF");
  std::string back;
  ASSERT_TRUE(FromHex(ToHex(bytes, HexCase::kLower), back));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(ToHex("", HexCase::kUpper), "");
}

TEST(DigestTest, FromHexRefusesAnythingButPairsOfDigits) {
  // The refused inputs are an odd length, a non-hex digit, a separator, leading space, a "0x"
  // prefix and a sign.
  for (const char* text : {"0", "0g", "00:11", " 0", "0x11", "+1"}) {
    std::string out = "kept";
    EXPECT_FALSE(FromHex(text, out)) << text;
    EXPECT_EQ(out, "kept");
  }
  std::string out = "x";
  // Empty input is valid and replaces "x" with an empty result.
  EXPECT_TRUE(FromHex("", out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace digest
