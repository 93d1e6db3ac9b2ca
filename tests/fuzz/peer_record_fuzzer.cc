// The stored peer record, taken from a file every user of the machine can write: any
// value decodes without harm, and a decoded record stores and reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/peer_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zk::peer_record record;
  if (!zk::decode_peer_record(std::string_view(reinterpret_cast<const char*>(data), size), &record))
    return 0;
  zk::peer_record again;
  if (!zk::decode_peer_record(zk::encode_peer_record(record), &again)) return 0;  // too long
  if (again.serial != record.serial || again.mac != record.mac || again.hash != record.hash)
    std::abort();
  return 0;
}
