// Deriving the id: the stored record is kept as long as either the disk or the adapter
// it was derived from is still there; otherwise a fresh id is derived from the current
// hardware. Every call writes the record back.
#include "common/peer_id.h"

#include <algorithm>
#include <optional>

#include "common/peer_record.h"

namespace zk {
namespace {

constexpr char kFallbackMac[] = "FFFFFFFFFFFF";

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsBase36Digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Stored parts go straight into the id, which travels in request URLs; a part that the
// derivation could never have produced is treated like a missing one.
bool IsValidMacPart(const std::string& mac) {
  return mac.size() == 12 && std::all_of(mac.begin(), mac.end(), IsUpperHex);
}
bool IsValidHashPart(const std::string& hash) {
  return hash.size() == 3 && std::all_of(hash.begin(), hash.end(), IsBase36Digit);
}

// The MAC part the current hardware gives, asked for at most once per call.
class CurrentMacPart {
 public:
  CurrentMacPart(const platform::MachineIdentity& machine, peer_id_report& report)
      : machine_(machine), report_(report) {}

  const std::string& get() {
    if (!mac_) {
      std::string mac;
      report_.adapterFound = peer_id::first_adapter_mac(machine_, &mac);
      if (!report_.adapterFound && !peer_id::read_volume_serial(machine_, &mac)) mac = kFallbackMac;
      mac_ = mac;
    }
    return *mac_;
  }

 private:
  const platform::MachineIdentity& machine_;
  peer_id_report& report_;
  std::optional<std::string> mac_;
};

std::string CurrentSerial(const platform::MachineIdentity& machine, peer_id_report& report) {
  std::string serial;
  report.diskSerialRead = peer_id::read_disk_serial(machine, &serial);
  if (report.diskSerialRead) return serial;
  report.volumeSerialRead = peer_id::read_volume_serial(machine, &serial);
  return report.volumeSerialRead ? serial : std::string();
}

// Which record the id comes from: the stored one while its disk or its adapter is
// still present, else a fresh one from the current hardware.
peer_record Derive(const platform::MachineIdentity& machine, const std::string& serial,
                   bool recordFound, const peer_record& stored, CurrentMacPart& currentMac) {
  if (!stored.serial.empty() && stored.serial == serial) return stored;
  if (peer_id::is_local_mac(machine, stored.mac)) return {serial, stored.mac, stored.hash};
  // A machine with no serial and no usable adapter would otherwise draw a new random
  // hash, and so change its id, on every call; its record stays valid while the
  // hardware still gives the same substitute MAC.
  if (recordFound && serial.empty() && stored.serial.empty() && stored.mac == currentMac.get()) {
    return stored;
  }
  return {serial, currentMac.get(), peer_id::serial_hash(serial)};
}

}  // namespace

peer_id::~peer_id() = default;

std::string peer_id::get_peer_id(uint32_t flags) {
  return get_peer_id(flags, platform::SystemMachineIdentity());
}

std::string peer_id::get_peer_id(uint32_t flags, const platform::MachineIdentity& machine,
                                 peer_id_report* report) {
  peer_id_report localReport;
  peer_id_report& found = report ? *report : localReport;
  found = peer_id_report();
  found.recordPath = record_path();

  const char check = check_character(flags);
  const std::string serial = CurrentSerial(machine, found);
  CurrentMacPart currentMac(machine, found);

  peer_record stored;
  found.recordFound = read_peer_record(found.recordPath, &stored);
  if (found.recordFound) {
    if (!IsValidMacPart(stored.mac)) stored.mac = currentMac.get();
    if (!IsValidHashPart(stored.hash)) stored.hash = serial_hash(serial);
  }

  const peer_record record = Derive(machine, serial, found.recordFound, stored, currentMac);
  found.recordSaved = write_peer_record(found.recordPath, record);
  return record.mac + record.hash + check;
}

}  // namespace zk
