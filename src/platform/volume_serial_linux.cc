// The serial of the volume holding "/". Windows gives every volume a 32-bit serial;
// the nearest thing on Linux is the file-system UUID, and failing that the file-system
// id the kernel reports for the mount.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstring>
#include <sstream>

#include "platform/machine_identity_linux.h"
#include "platform/sys_files_linux.h"

namespace platform {
namespace {

// A serial is eight hex digits; a UUID of exactly sixteen digits gives its last eight.
constexpr size_t kSerialDigits = 8;
constexpr size_t kNtfsSerialDigits = 16;

bool ParseMajorMinor(const std::string& text, unsigned* major, unsigned* minor) {
  char colon = 0;
  std::istringstream in(text);
  // Accepts text such as "8:1": both numbers must parse and the separator must be a colon.
  return static_cast<bool>(in >> *major >> colon >> *minor) && colon == ':';
}

bool FileSystemId(const std::string& folder, uint32_t* serial) {
  struct statfs info;
  if (::statfs(folder.c_str(), &info) != 0) return false;
  int words[2];
  static_assert(sizeof words == sizeof info.f_fsid);
  std::memcpy(words, &info.f_fsid, sizeof words);
  // The two words of f_fsid are folded by XOR into one 32-bit value; zero counts as no id at all.
  const uint32_t id = static_cast<uint32_t>(words[0]) ^ static_cast<uint32_t>(words[1]);
  if (id == 0) return false;
  *serial = id;
  return true;
}

}  // namespace

bool VolumeSerialFromUuid(const std::string& uuid, uint32_t* serial) {
  std::string digits;
  for (char c : uuid) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() < kSerialDigits) return false;
  // For "1234-ABCD" the digits are "1234ABCD" and the serial is 0x1234ABCD; sixteen digits
  // "0123456789ABCDEF" start at 8, giving 0x89ABCDEF; any other length of eight or more uses the
  // first eight.
  const size_t start = digits.size() == kNtfsSerialDigits ? kNtfsSerialDigits - kSerialDigits : 0;
  *serial = static_cast<uint32_t>(std::stoul(digits.substr(start, kSerialDigits), nullptr, 16));
  return true;
}

bool LinuxMachineIdentity::UdevProperty(const std::string& majorMinor, const std::string& key,
                                        std::string* value) const {
  std::string database;
  // The udev data file of a block device is named b<major>:<minor>, and its property lines read
  // E:KEY=value.
  if (!sys_files::ReadFile(roots_.udevData + "/b" + majorMinor, &database)) return false;
  const std::string prefix = "E:" + key + "=";
  std::istringstream lines(database);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) {
      *value = sys_files::Trim(line.substr(prefix.size()));
      return true;
    }
  }
  return false;
}

// The device of the last mount on "/" (later mounts hide earlier ones).
bool LinuxMachineIdentity::RootDevice(std::string* majorMinor) const {
  std::string mounts;
  if (!sys_files::ReadFile(roots_.mountInfo, &mounts)) return false;
  bool found = false;
  std::istringstream lines(mounts);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    // Mountinfo fields run mount id, parent id, major:minor, root, mount point; only the first
    // five are read.
    if (fields >> id >> parent >> device >> root >> mountPoint && mountPoint == "/") {
      *majorMinor = device;
      found = true;
    }
  }
  return found;
}

bool LinuxMachineIdentity::RootUuid(const std::string& majorMinor, std::string* uuid) const {
  // An empty udev UUID falls through to the by-uuid scan.
  if (UdevProperty(majorMinor, "ID_FS_UUID", uuid) && !uuid->empty()) return true;
  unsigned major = 0, minor = 0;
  if (!ParseMajorMinor(majorMinor, &major, &minor)) return false;
  std::vector<std::string> names;
  if (!sys_files::FolderEntryNames(roots_.diskByUuid, &names)) return false;
  for (const std::string& name : names) {
    struct stat target;
    const std::string path = roots_.diskByUuid + "/" + name;
    // Entries link to device nodes; stat follows the link, and only a block device whose rdev
    // matches the root's major and minor names the UUID.
    if (::stat(path.c_str(), &target) != 0 || !S_ISBLK(target.st_mode)) continue;
    if (::major(target.st_rdev) == major && ::minor(target.st_rdev) == minor) {
      *uuid = name;
      return true;
    }
  }
  return false;
}

bool LinuxMachineIdentity::RootVolumeSerial(uint32_t* serial) const {
  std::string majorMinor, uuid;
  if (RootDevice(&majorMinor) && RootUuid(majorMinor, &uuid) &&
      VolumeSerialFromUuid(uuid, serial)) {
    return true;
  }
  // When the device, its UUID or enough hex digits cannot be had, the statfs id of the root folder
  // serves instead.
  return FileSystemId(roots_.rootFolder, serial);
}

}  // namespace platform
