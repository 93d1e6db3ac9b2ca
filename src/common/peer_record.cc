/*
 * Turns a peer record into the text kept in one INI value and back. Encoding bencodes the fields,
 * scrambles the bytes in place from a fixed key with counter zero, and writes upper-case hex.
 * Decoding undoes these steps in reverse order.
 */
#include "common/peer_record.h"

#include <cstdint>

#include "common/bencoding.h"
#include "common/digest.h"
#include "common/stream_fuzzy.h"
#include "platform/profile_ini.h"

namespace zk {
namespace {

constexpr uint32_t kRecordKey = 0x6C1E4A93;
constexpr char kSection[] = "peerid";
constexpr char kKey[] = "computer";

uint8_t* Bytes(std::string& text) { return reinterpret_cast<uint8_t*>(text.data()); }

}  // namespace

std::string encode_peer_record(const peer_record& record) {
  bencoding::var dictionary = bencoding::var::make_dictionary();
  dictionary.set("serial", bencoding::var(record.serial));
  dictionary.set("mac", bencoding::var(record.mac));
  dictionary.set("hash", bencoding::var(record.hash));
  std::string bytes = dictionary.write();

  uint32_t key = kRecordKey;
  uint32_t counter = 0;
  stream_fuzzy_encode(Bytes(bytes), bytes.size(), key, counter);
  return digest::ToHex(bytes, digest::HexCase::kUpper);
}

bool decode_peer_record(std::string_view stored, peer_record* record) {
  // Hex beyond the limit is cut off, so a record longer than this decodes only partly.
  if (stored.size() > kStoredRecordLimit) stored = stored.substr(0, kStoredRecordLimit);
  std::string bytes;
  // An odd count drops its last character: 7 hex characters are read as the first 6, giving 3
  // bytes.
  if (!digest::FromHex(stored.substr(0, stored.size() - stored.size() % 2), bytes)) return false;
  if (bytes.empty()) return false;

  // Same starting key and counter as encode_peer_record, so the running key stays in step and the
  // bencoded bytes come back.
  uint32_t key = kRecordKey;
  uint32_t counter = 0;
  stream_fuzzy_decode(Bytes(bytes), bytes.size(), key, counter);

  // A damaged record still yields the entries in front of the damage.
  bencoding::var dictionary;
  std::string_view input(bytes);
  dictionary.read(input);
  record->serial = dictionary.get_string("serial");
  record->mac = dictionary.get_string("mac");
  record->hash = dictionary.get_string("hash");
  return true;
}

bool read_peer_record(const std::string& path, peer_record* record) {
  return decode_peer_record(platform::GetPrivateProfileString(kSection, kKey, "", path), record);
}

bool write_peer_record(const std::string& path, const peer_record& record) {
  return platform::WritePrivateProfileString(kSection, kKey, encode_peer_record(record), path);
}

}  // namespace zk
