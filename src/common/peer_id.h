// The peer id: 16 ASCII characters identifying this machine, sent with every statistic
// and handed to the crash reporter. It is a MAC part (12 hex digits), a hash of the
// disk serial (3 characters) and a check character chosen by the caller's flags. The id
// is derived from hardware and kept in pub_store.dat under the common application data
// folder, so that every user and process of the machine sees the same id and it
// survives replacing either the disk or the network adapter (not both).
//
// Every caller passes kPeerIdFlags. A call never fails: every source has a fallback
// (disk serial, else volume serial, else a random hash kept in the record; adapter MAC,
// else the volume serial, else "FFFFFFFFFFFF"). Nothing is cached; each call reads,
// derives and rewrites the record. Callers that trace pass a peer_id_report and report
// `recordSaved == false` (with `recordPath`): the id is then not kept across starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine_identity.h"

namespace zk {

// Flags every caller of the launcher passes; they give the check character 'Q'.
constexpr uint32_t kPeerIdFlags = 0x800000;

// What one get_peer_id call found, for callers that report it.
struct peer_id_report {
  bool diskSerialRead = false;
  bool volumeSerialRead = false;
  bool adapterFound = false;  // the call needed the current MAC and an adapter gave it
  bool recordFound = false;   // pub_store.dat held a readable record
  bool recordSaved = false;
  std::string recordPath;
};

class peer_id {
 public:
  virtual ~peer_id();

  // The id of this machine, derived from its hardware.
  static std::string get_peer_id(uint32_t flags);
  static std::string get_peer_id(uint32_t flags, const platform::MachineIdentity& machine,
                                 peer_id_report* report = nullptr);

  // The serial of the first physical disk with every blank removed; false when none.
  static bool read_disk_serial(const platform::MachineIdentity& machine, std::string* serial);
  // The volume serial of "/" as 12 hex digits: its four bytes lowest first, then two
  // zero bytes ("%02X" each); false when it cannot be read.
  static bool read_volume_serial(const platform::MachineIdentity& machine, std::string* serial);
  // The MAC (12 upper-case hex digits of the first six address bytes) of the first of
  // the first 16 adapters that is neither virtual by its description nor blacklisted.
  static bool first_adapter_mac(const platform::MachineIdentity& machine, std::string* mac);
  // True when `mac` is not blacklisted and is the MAC of one of the first 16 adapters.
  static bool is_local_mac(const platform::MachineIdentity& machine, std::string_view mac);

  // Three base-36 digits from the serial; a random non-"000" value for an empty one.
  static std::string serial_hash(std::string_view serial);
  // The alphabet character indexed by the number of significant bits of `flags`.
  static char check_character(uint32_t flags);

  // <common application data>/Corvane Network/DownloadLib, created when asked. When
  // the common folder can be neither found nor made, the temporary folder stands in.
  static std::string store_directory(bool create);
  static std::string record_path();
  // Writes the record (store directory created first); false when it could not be.
  static bool save_record(const std::string& serial, const std::string& mac,
                          const std::string& hash);
};

}  // namespace zk
