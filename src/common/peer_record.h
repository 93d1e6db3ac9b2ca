// The peer record and its stored form, the value of "computer" in section "peerid" of
// pub_store.dat: the record bencoded as a dictionary of three strings, scrambled with
// the stream-fuzzy codec, written as upper-case hex.
#pragma once

#include <string>
#include <string_view>

namespace zk {

struct peer_record {
  std::string serial;  // the disk serial the id was last derived with; may be empty
  std::string mac;     // the id's MAC part; 12 characters when valid
  std::string hash;    // the id's hash part; 3 characters when valid
};

// Only this many characters of a stored value are ever read back, as the record was
// always read through a fixed 2048-byte buffer.
constexpr size_t kStoredRecordLimit = 2047;

std::string encode_peer_record(const peer_record& record);

// False when the value holds no record: empty, or a non-hex character among the
// characters used (an odd last character is ignored). Otherwise true, with the fields
// that could be read; a damaged value gives empty fields from the damage onwards.
bool decode_peer_record(std::string_view stored, peer_record* record);

// The record kept in the INI file at `path`; false when it holds none (see above).
bool read_peer_record(const std::string& path, peer_record* record);
// False when the file could not be written.
bool write_peer_record(const std::string& path, const peer_record& record);

}  // namespace zk
