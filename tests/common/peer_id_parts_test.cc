/*
 * Checks each building block of the peer id on its own: the three-digit hash of a disk serial, the
 * check character, the MAC blacklist, and the peer record, which is bencoded, scrambled and stored
 * as hex. The scrambler keeps all of its state in a key and a counter that each call advances and
 * hands back, so a stream can be processed whole or in pieces with the same result.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/digest.h"
#include "common/mac_blacklist.h"
#include "common/peer_id.h"
#include "common/peer_record.h"
#include "common/stream_fuzzy.h"

namespace zk {
namespace {

// One serial and the three-character hash it must give.
struct HashCase {
  std::string serial;
  const char* hash;
};

class SerialHashTest : public ::testing::TestWithParam<HashCase> {};

// A, B and C count 10, 11 and 12, so "ABC" reads 13368 in base 36. The expected "DBA" is 13369,
// one more, written least significant digit first. Likewise "0" gives 1, written "100", and "Z"
// gives 36, written "010".
TEST_P(SerialHashTest, GivesThreeBase36DigitsLeastSignificantFirst) {
  EXPECT_EQ(peer_id::serial_hash(GetParam().serial), GetParam().hash);
}

INSTANTIATE_TEST_SUITE_P(
    Serials, SerialHashTest,
    ::testing::Values(HashCase{"ABC", "DBA"}, HashCase{"abc", "DBA"}, HashCase{"0", "100"},
                      HashCase{"Z", "010"},
                      // Any other byte, high ones included, counts as 13.
                      HashCase{"-", "E00"}, HashCase{"\x80", "E00"},
                      // "ZZZ" is 46655, which folds to 1 before the last digit.
                      HashCase{"ZZZZ", "020"}));

// Ten thousand base-36 digits are far beyond any integer, yet the hash must still have exactly
// three digits and not be all zeros.
TEST(SerialHashTest, LongSerialsStayWithinThreeDigits) {
  const std::string hash = peer_id::serial_hash(std::string(10000, 'Z'));
  ASSERT_EQ(hash.size(), 3u);
  EXPECT_NE(hash, "000");
}

// An empty serial has nothing to derive from, so each call is checked only for its shape: three
// upper-case base-36 digits, never "000".
TEST(SerialHashTest, EmptySerialGivesARandomNonZeroHash) {
  for (int i = 0; i < 50; ++i) {
    const std::string hash = peer_id::serial_hash("");
    ASSERT_EQ(hash.size(), 3u);
    EXPECT_NE(hash, "000");
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  }
}

// The alphabet index is the count of significant bits. 0 has none and gives '1', 1 has one and
// gives '2', 0x40 has seven and gives '9', and any value with the top bit set has 32 and gives
// 'Y'.
TEST(CheckCharacterTest, IndexesTheAlphabetBySignificantBits) {
  EXPECT_EQ(peer_id::check_character(0), '1');
  EXPECT_EQ(peer_id::check_character(1), '2');
  EXPECT_EQ(peer_id::check_character(0x20), '8');  // 6 bits: the alphabet has no 7
  EXPECT_EQ(peer_id::check_character(0x40), '9');
  EXPECT_EQ(peer_id::check_character(kPeerIdFlags), 'Q');
  EXPECT_EQ(peer_id::check_character(0x00FFFFFF), 'Q');
  EXPECT_EQ(peer_id::check_character(0x80000000), 'Y');
  EXPECT_EQ(peer_id::check_character(0xFFFFFFFF), 'Y');
}

// N positions accept any character, even one that is not hex, as "00000000009Z" shows. The length
// must match exactly, so eleven or thirteen characters, or a trailing blank, never match.
TEST(MacBlacklistTest, MatchesPatternsWithNAsWildcard) {
  for (const char* mac :
       {"000000000000", "00FFFFFF1234", "ABFFFFFFABCD", "005056C0FFFF", "4445535400AA",
        "00000000009Z", "0800AB000001", "000ABC000009", "FF075D0C0000", "F8F8F8F8F8F8"}) {
    EXPECT_TRUE(matches_mac_blacklist(mac)) << mac;
  }
  for (const char* mac : {"001122334455", "005056C1FFFF", "0800AB000010", "", "00000000000",
                          "0000000000000", "000000000000 "}) {
    EXPECT_FALSE(matches_mac_blacklist(mac)) << mac;
  }
}

TEST(PeerRecordTest, StoredFormIsTheScrambledCanonicalBencoding) {
  std::string bytes;
  ASSERT_TRUE(digest::FromHex(encode_peer_record({"WD123", "001122334455", "DBA"}), bytes));
  uint32_t key = 0x6C1E4A93, counter = 0;
  stream_fuzzy_decode(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), key, counter);
  EXPECT_EQ(bytes, "d4:hash3:DBA3:mac12:0011223344556:serial5:WD123e");
}

TEST(PeerRecordTest, RoundTripsAnySerialBytes) {
  const std::string serial("a\0b:e\xff", 6);
  peer_record record;
  ASSERT_TRUE(decode_peer_record(encode_peer_record({serial, "001122334455", "DBA"}), &record));
  EXPECT_EQ(record.serial, serial);
  EXPECT_EQ(record.mac, "001122334455");
  EXPECT_EQ(record.hash, "DBA");
}

// A record needs whole pairs of hex digits. "cb" unscrambles to 'd', the opening of a dictionary,
// and is accepted like any other truncated record.
TEST(PeerRecordTest, ValuesWithoutARecord) {
  peer_record record;
  for (const char* value : {"", "A", "0g", "CB0G12", "cb 0"}) {
    EXPECT_FALSE(decode_peer_record(value, &record)) << value;
  }
  // Lower-case hex is read as well as upper case.
  EXPECT_TRUE(decode_peer_record("cb", &record));
}

TEST(StreamFuzzyTest, DecodeInvertsEncode) {
  std::string text = "d4:hash3:DBA3:mac12:0011223344556:serial5:WD123e";
  const std::string plain = text;
  stream_fuzzy_encoder encoder(0x6C1E4A93);
  encoder.encode(reinterpret_cast<uint8_t*>(text.data()), text.size());
  EXPECT_NE(text, plain);
  stream_fuzzy_decoder decoder(0x6C1E4A93);
  decoder.decode(reinterpret_cast<uint8_t*>(text.data()), text.size());
  EXPECT_EQ(text, plain);
}

// The mask is 0x93 + 0x4A + 0x1E + 0x6C = 359, so 'd' (100) becomes 459 mod 256 = 203, or 0xCB.
// The key then moves on through a multiply plus the plain byte, the counter and 12345, and the
// counter counts the byte.
TEST(StreamFuzzyTest, FirstByteIsMaskedByTheSumOfTheKeyBytes) {
  uint8_t byte = 'd';
  uint32_t key = 0x6C1E4A93, counter = 0;
  stream_fuzzy_encode(&byte, 1, key, counter);
  EXPECT_EQ(byte, ('d' + 0x93 + 0x4A + 0x1E + 0x6C) % 256);
  EXPECT_EQ(key, 0x6C1E4A93u * 1194211693u + 'd' + 0 + 12345u);
  EXPECT_EQ(counter, 1u);
}

// Cutting the stream at byte 333 must leave the bytes, the key and the counter equal to a single
// whole pass.
TEST(StreamFuzzyTest, AStreamMayBeProcessedInPieces) {
  std::string whole(1000, '\0');
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i * 7 + 3);
  std::string pieces = whole;
  auto* wholeBytes = reinterpret_cast<uint8_t*>(whole.data());
  auto* pieceBytes = reinterpret_cast<uint8_t*>(pieces.data());

  uint32_t key = 0x12345678, counter = 5;
  stream_fuzzy_encode(wholeBytes, whole.size(), key, counter);
  uint32_t pieceKey = 0x12345678, pieceCounter = 5;
  stream_fuzzy_encode(pieceBytes, 333, pieceKey, pieceCounter);
  stream_fuzzy_encode(pieceBytes + 333, whole.size() - 333, pieceKey, pieceCounter);
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(pieceKey, key);
  EXPECT_EQ(pieceCounter, counter);

  // The decoder object continues across calls the same way.
  stream_fuzzy_decoder decoder(0x12345678, 5);
  decoder.decode(pieceBytes, 1);
  decoder.decode(pieceBytes + 1, whole.size() - 1);
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(pieces[i]), static_cast<uint8_t>(i * 7 + 3)) << i;
  }
}

}  // namespace
}  // namespace zk
