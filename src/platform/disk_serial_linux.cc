// The first physical disk's serial number (see machine_identity.h for the order of the
// sources). Asking the drive itself comes first because it is what the drive is, not
// what a driver made of it; it usually needs privileges, so sysfs and the udev database
// answer for ordinary users.
#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/machine_identity_linux.h"
#include "platform/sys_files_linux.h"

namespace platform {
namespace {

constexpr size_t kIdentifyBytes = 512;
constexpr size_t kSerialFirstWord = 10;
constexpr size_t kSerialWords = 10;
constexpr size_t kModelFirstWord = 27;
constexpr unsigned kIdentifyTimeoutMs = 10000;

class DeviceFile {
 public:
  explicit DeviceFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~DeviceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The kernel hands the identify strings back already in reading order here.
bool HdioIdentifySerial(int fd, std::string* serial) {
  struct hd_driveid identity;
  std::memset(&identity, 0, sizeof identity);
  if (::ioctl(fd, HDIO_GET_IDENTITY, &identity) != 0) return false;
  const char* text = reinterpret_cast<const char*>(identity.serial_no);
  *serial = sys_files::Trim(std::string(text, strnlen(text, sizeof identity.serial_no)));
  return !serial->empty();
}

// ATA PASS-THROUGH (16) carrying IDENTIFY DEVICE, PIO data-in of one 512-byte block.
bool SgIoIdentifySerial(int fd, std::string* serial) {
  uint8_t command[16] = {};
  command[0] = 0x85;    // ATA PASS-THROUGH (16)
  command[1] = 4 << 1;  // protocol: PIO data-in
  command[2] = 0x0E;    // data from the device, length in blocks given by the sector count
  command[6] = 1;       // one block
  command[14] = 0xEC;   // IDENTIFY DEVICE
  uint8_t identify[kIdentifyBytes] = {};
  uint8_t sense[32] = {};

  sg_io_hdr_t request;
  std::memset(&request, 0, sizeof request);
  request.interface_id = 'S';
  request.dxfer_direction = SG_DXFER_FROM_DEV;
  request.cmd_len = sizeof command;
  request.cmdp = command;
  request.dxfer_len = sizeof identify;
  request.dxferp = identify;
  request.mx_sb_len = sizeof sense;
  request.sbp = sense;
  request.timeout = kIdentifyTimeoutMs;
  if (::ioctl(fd, SG_IO, &request) != 0) return false;
  if (request.status != 0 || request.host_status != 0 || request.driver_status != 0) return false;
  // A device that is not ATA may still "succeed"; real identify data names a model.
  if (identify[kModelFirstWord * 2] == 0 && identify[kModelFirstWord * 2 + 1] == 0) return false;
  *serial = AtaIdentifySerial(identify, sizeof identify);
  return !serial->empty();
}

// The SCSI unit serial number page: a 4-byte header whose bytes 2-3 give the length.
std::string UnitSerialPage(const std::string& page) {
  if (page.size() < 4 || static_cast<uint8_t>(page[1]) != 0x80) return std::string();
  const size_t length = (static_cast<uint8_t>(page[2]) << 8) | static_cast<uint8_t>(page[3]);
  const std::string serial = page.substr(4, length);
  return sys_files::Trim(serial.substr(0, serial.find('\0')));
}

// Loop, RAM, compressed-RAM, device-mapper and software RAID disks, known by the names
// the kernel gives them. They are skipped without a sysfs look-up: a desktop with many
// loop-mounted packages has dozens, and every look-up of a missing entry costs a start.
bool IsSoftwareDiskName(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram", "dm-", "md"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string AtaIdentifySerial(const uint8_t* identify, size_t length) {
  if (length < (kSerialFirstWord + kSerialWords) * 2) return std::string();
  std::string serial;
  for (size_t word = kSerialFirstWord; word < kSerialFirstWord + kSerialWords; ++word) {
    // Strings in identify data put the first character in the high byte of each word.
    serial += static_cast<char>(identify[word * 2 + 1]);
    serial += static_cast<char>(identify[word * 2]);
  }
  return sys_files::Trim(serial.substr(0, serial.find('\0')));
}

std::vector<std::string> LinuxMachineIdentity::PhysicalDisks() const {
  std::vector<std::string> disks;
  std::vector<std::string> names;
  if (!sys_files::FolderEntryNames(roots_.sys + "/block", &names)) return disks;
  for (const std::string& name : names) {
    if (IsSoftwareDiskName(name)) continue;
    const std::string folder = roots_.sys + "/block/" + name;
    // Other software disks have no device behind them either.
    if (::access((folder + "/device").c_str(), F_OK) != 0) continue;
    std::string removable;
    if (sys_files::ReadTrimmed(folder + "/removable", &removable) && removable == "1") continue;
    disks.push_back(name);
  }
  std::sort(disks.begin(), disks.end());
  return disks;
}

bool LinuxMachineIdentity::IdentifySerial(const std::string& disk, std::string* serial) const {
  DeviceFile device(roots_.dev + "/" + disk);
  if (device.fd() < 0) return false;
  return HdioIdentifySerial(device.fd(), serial) || SgIoIdentifySerial(device.fd(), serial);
}

bool LinuxMachineIdentity::SysfsSerial(const std::string& disk, std::string* serial) const {
  const std::string folder = roots_.sys + "/block/" + disk;
  for (const char* file : {"/device/serial", "/serial"}) {
    if (sys_files::ReadTrimmed(folder + file, serial) && !serial->empty()) return true;
  }
  std::string page;
  if (sys_files::ReadFile(folder + "/device/vpd_pg80", &page)) {
    *serial = UnitSerialPage(page);
    if (!serial->empty()) return true;
  }
  std::string majorMinor;
  return sys_files::ReadTrimmed(folder + "/dev", &majorMinor) &&
         UdevProperty(majorMinor, "ID_SERIAL_SHORT", serial) && !serial->empty();
}

bool LinuxMachineIdentity::FirstDiskSerial(std::string* serial) const {
  const std::vector<std::string> disks = PhysicalDisks();
  if (disks.empty()) return false;
  std::string found;
  if (!IdentifySerial(disks.front(), &found) && !SysfsSerial(disks.front(), &found)) return false;
  *serial = found;
  return true;
}

}  // namespace platform
