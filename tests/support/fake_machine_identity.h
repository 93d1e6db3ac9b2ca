// A machine identity whose disk, volume and adapters a test sets directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_identity.h"

namespace test_support {

class FakeMachineIdentity : public platform::MachineIdentity {
 public:
  std::optional<std::string> diskSerial;  // unset: the disk cannot be read
  std::optional<uint32_t> volumeSerial;   // unset: the volume cannot be read
  bool adaptersReadable = true;
  std::vector<platform::NetworkAdapter> adapters;

  bool FirstDiskSerial(std::string* serial) const override {
    if (!diskSerial || diskSerial->empty()) return false;
    *serial = *diskSerial;
    return true;
  }
  bool RootVolumeSerial(uint32_t* serial) const override {
    if (!volumeSerial) return false;
    *serial = *volumeSerial;
    return true;
  }
  bool NetworkAdapters(std::vector<platform::NetworkAdapter>* list) const override {
    if (!adaptersReadable) return false;
    *list = adapters;
    return true;
  }

  // Adds an adapter whose address is given as hex digits ("00112233AABB").
  void AddAdapter(std::string_view hexAddress, std::string description = "eth0 (e1000e)") {
    platform::NetworkAdapter adapter;
    for (size_t i = 0; i + 1 < hexAddress.size(); i += 2) {
      adapter.hardwareAddress +=
          static_cast<char>(std::stoi(std::string(hexAddress.substr(i, 2)), nullptr, 16));
    }
    adapter.description = std::move(description);
    adapters.push_back(std::move(adapter));
  }
};

}  // namespace test_support
