// What the machine says about its own hardware, for identifying it: the serial number
// of its first physical disk, the serial of the volume holding "/", and its network
// adapters. The peer identity is derived from these; tests hand it a fake.
//
// How it is done here (LinuxMachineIdentity, machine_identity_linux.h):
//   disk serial     the first physical disk (a /sys/block entry with a device behind
//                   it, not removable; by name) asked for its ATA identify data
//                   (HDIO_GET_IDENTITY, else an ATA pass-through IDENTIFY DEVICE over
//                   SG_IO), else what sysfs reports (device/serial, serial, the SCSI
//                   unit serial page), else the udev database's ID_SERIAL_SHORT
//   volume serial   the file-system UUID of the device mounted at "/" (udev database,
//                   else /dev/disk/by-uuid), reduced to 32 bits as a volume serial
//                   number is; else the file-system id statfs reports for "/"
//   adapters        /sys/class/net in interface index order, with their hardware
//                   address and a description "<interface> (<driver>)"; software
//                   devices have no driver and are described "<interface> (Virtual)",
//                   point-to-point and serial-line links add " PPP" / " SLIP"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetworkAdapter {
  std::string hardwareAddress;  // raw bytes, as many as the interface has (may be none)
  std::string description;
};

class MachineIdentity {
 public:
  virtual ~MachineIdentity() = default;

  // The serial text the drive reports, white space trimmed at both ends. False when
  // no source yields a non-empty serial.
  virtual bool FirstDiskSerial(std::string* serial) const = 0;
  // The 32-bit serial of the volume holding "/". False when none can be read.
  virtual bool RootVolumeSerial(uint32_t* serial) const = 0;
  // Every adapter in the system's order. False when the list cannot be read at all.
  virtual bool NetworkAdapters(std::vector<NetworkAdapter>* adapters) const = 0;
};

// The machine this process runs on (stateless; safe from any thread).
const MachineIdentity& SystemMachineIdentity();

}  // namespace platform
