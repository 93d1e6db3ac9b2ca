// The Linux reading of the machine's identity (see machine_identity.h). Every place it
// reads from can be moved, so that tests can build a small fake system tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine_identity.h"

namespace platform {

struct MachineIdentityRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string udevData = "/run/udev/data";
  std::string diskByUuid = "/dev/disk/by-uuid";
  std::string mountInfo = "/proc/self/mountinfo";
  std::string rootFolder = "/";  // asked for its file-system id when no UUID is found
};

class LinuxMachineIdentity : public MachineIdentity {
 public:
  LinuxMachineIdentity() = default;
  explicit LinuxMachineIdentity(MachineIdentityRoots roots) : roots_(std::move(roots)) {}

  bool FirstDiskSerial(std::string* serial) const override;
  bool RootVolumeSerial(uint32_t* serial) const override;
  bool NetworkAdapters(std::vector<NetworkAdapter>* adapters) const override;

 private:
  // Names under /sys/block of the physical, non-removable disks, sorted.
  std::vector<std::string> PhysicalDisks() const;
  bool IdentifySerial(const std::string& disk, std::string* serial) const;
  bool SysfsSerial(const std::string& disk, std::string* serial) const;
  bool UdevProperty(const std::string& majorMinor, const std::string& key,
                    std::string* value) const;
  bool RootDevice(std::string* majorMinor) const;
  bool RootUuid(const std::string& majorMinor, std::string* uuid) const;

  MachineIdentityRoots roots_;
};

// The serial text of ATA identify data (512 bytes as the drive sends them: 16-bit
// little-endian words): words 10-19, high byte of each word first, up to the first NUL,
// trimmed. Empty when the data is short.
std::string AtaIdentifySerial(const uint8_t* identify, size_t length);

// A file-system UUID as a 32-bit volume serial: an 8-digit FAT serial ("ABCD-1234") is
// that number; a 16-digit NTFS serial gives its low 32 bits; a longer UUID its first 8
// hex digits. False when the text holds fewer than 8 hex digits.
bool VolumeSerialFromUuid(const std::string& uuid, uint32_t* serial);

}  // namespace platform
