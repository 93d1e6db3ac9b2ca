// The hardware sources of the id, read through the platform's machine identity.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/mac_blacklist.h"
#include "common/peer_id.h"

namespace zk {
namespace {

// The adapter list was always read into room for 16 records; later adapters are not
// considered, but having more of them no longer costs the MAC altogether.
constexpr size_t kAdaptersConsidered = 16;
constexpr size_t kMacBytes = 6;

// Descriptions of dial-up, tunnel and virtual machine adapters, whose addresses are
// made up rather than burnt into hardware.
constexpr std::string_view kVirtualDescriptionParts[] = {"PPP", "VMare", "Virtual", "SLIP",
                                                         "P.P.P"};

// The first six address bytes; a shorter address reads as zero-padded.
std::string FormatMac(const std::string& address) {
  unsigned char bytes[kMacBytes] = {};
  std::copy_n(address.begin(), std::min(address.size(), kMacBytes), bytes);
  char text[2 * kMacBytes + 1];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

bool LooksVirtual(const std::string& description) {
  for (std::string_view part : kVirtualDescriptionParts) {
    if (description.find(part) != std::string::npos) return true;
  }
  return false;
}

std::vector<platform::NetworkAdapter> ConsideredAdapters(const platform::MachineIdentity& machine,
                                                         bool* ok) {
  std::vector<platform::NetworkAdapter> adapters;
  *ok = machine.NetworkAdapters(&adapters);
  if (adapters.size() > kAdaptersConsidered) adapters.resize(kAdaptersConsidered);
  return adapters;
}

}  // namespace

bool peer_id::read_disk_serial(const platform::MachineIdentity& machine, std::string* serial) {
  std::string text;
  if (!machine.FirstDiskSerial(&text)) return false;
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  if (text.empty()) return false;
  *serial = text;
  return true;
}

bool peer_id::read_volume_serial(const platform::MachineIdentity& machine, std::string* serial) {
  uint32_t number = 0;
  if (!machine.RootVolumeSerial(&number)) return false;
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((number >> shift) & 0xFF);
  *serial = FormatMac(bytes);  // four bytes lowest first, then two zero bytes
  return true;
}

bool peer_id::first_adapter_mac(const platform::MachineIdentity& machine, std::string* mac) {
  bool ok = false;
  for (const platform::NetworkAdapter& adapter : ConsideredAdapters(machine, &ok)) {
    if (LooksVirtual(adapter.description)) continue;
    const std::string text = FormatMac(adapter.hardwareAddress);
    if (matches_mac_blacklist(text)) continue;
    *mac = text;
    return true;
  }
  return false;
}

bool peer_id::is_local_mac(const platform::MachineIdentity& machine, std::string_view mac) {
  if (matches_mac_blacklist(mac)) return false;
  bool ok = false;
  for (const platform::NetworkAdapter& adapter : ConsideredAdapters(machine, &ok)) {
    if (FormatMac(adapter.hardwareAddress) == mac) return true;
  }
  return false;
}

}  // namespace zk
