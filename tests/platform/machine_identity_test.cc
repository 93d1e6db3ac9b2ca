/*
 * Tests LinuxMachineIdentity against a fake system tree in a temporary folder: the fixture points
 * MachineIdentityRoots at sys, dev, the udev data, the disk-by-uuid folder and a mount table
 * inside it, and its helpers create block devices and network interfaces there. Cases cover which
 * disk's serial is taken and from which source, reading ATA identify data, reducing volume UUIDs
 * to 32 bits, choosing the root mount's volume, and describing network adapters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine_identity_linux.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using test_support::WriteFile;

// A small system tree: /sys, /dev, the udev database and the mount table under a
// temporary folder.
class MachineIdentityTest : public ::testing::Test {
 protected:
  // All roots lie under one TempDir, so each test sees only the files it wrote.
  MachineIdentityRoots Roots() const {
    MachineIdentityRoots roots;
    roots.sys = temp_.Join("sys");
    roots.dev = temp_.Join("dev");
    roots.udevData = temp_.Join("udev");
    roots.diskByUuid = temp_.Join("dev/disk/by-uuid");
    roots.mountInfo = temp_.Join("mountinfo");
    roots.rootFolder = temp_.path();
    return roots;
  }

  // Creates a disk under sys/block with a device folder, its major:minor number and removable
  // flag; the number also names its udev record, so '254:0' is looked up as udev/b254:0.
  void AddDisk(const std::string& name, const std::string& majorMinor, bool removable = false) {
    std::filesystem::create_directories(temp_.Join("sys/block/" + name + "/device"));
    WriteFile(temp_.Join("sys/block/" + name + "/dev"), majorMinor + "\n");
    WriteFile(temp_.Join("sys/block/" + name + "/removable"), removable ? "1\n" : "0\n");
    // A plain file where the device node would be: asking the drive fails as it does
    // for an ordinary user.
    WriteFile(temp_.Join("dev/" + name), "");
  }

  std::string DiskSerial() const {
    std::string serial;
    return LinuxMachineIdentity(Roots()).FirstDiskSerial(&serial) ? serial : "<none>";
  }

  // Writes an interface's ifindex, type and address files; with a driver name it also links
  // device/driver to a path ending in that name.
  void AddInterface(const std::string& name, int index, int type, const std::string& address,
                    const std::string& driver) {
    const std::string folder = temp_.Join("sys/class/net/" + name);
    WriteFile(folder + "/ifindex", std::to_string(index) + "\n");
    WriteFile(folder + "/type", std::to_string(type) + "\n");
    WriteFile(folder + "/address", address + "\n");
    if (!driver.empty()) {
      std::filesystem::create_directories(folder + "/device");
      std::filesystem::create_symlink("../../../bus/pci/drivers/" + driver,
                                      folder + "/device/driver");
    }
  }

  test_support::TempDir temp_;
};

// loop0 and nbd0 have no device folder and sr0 and mmcblk0 are removable, so all are skipped
// despite their serials; sda wins over sdb by name, and spaces around its serial are trimmed.
TEST_F(MachineIdentityTest, FirstPhysicalDiskByNameSkippingSoftwareAndRemovableDisks) {
  std::filesystem::create_directories(temp_.Join("sys/block/loop0"));  // no device behind it
  WriteFile(temp_.Join("sys/block/loop0/serial"), "LOOP\n");
  std::filesystem::create_directories(temp_.Join("sys/block/nbd0"));  // nor behind this one
  WriteFile(temp_.Join("sys/block/nbd0/serial"), "NETWORK\n");
  AddDisk("sr0", "11:0", /*removable=*/true);
  WriteFile(temp_.Join("sys/block/sr0/device/serial"), "CDROM\n");
  // A card or stick sorting first must not change who the machine is when it is plugged in.
  AddDisk("mmcblk0", "179:0", /*removable=*/true);
  WriteFile(temp_.Join("sys/block/mmcblk0/device/serial"), "CARD\n");
  AddDisk("sdb", "8:16");
  WriteFile(temp_.Join("sys/block/sdb/device/serial"), "SECOND\n");
  AddDisk("sda", "8:0");
  WriteFile(temp_.Join("sys/block/sda/device/serial"), "  WD-WCC4 N123  \n");
  EXPECT_EQ(DiskSerial(), "WD-WCC4 N123");
}

struct SerialSource {
  const char* name;
  std::vector<std::pair<const char*, std::string>> files;  // relative path, content
  const char* expected;
};

class DiskSerialSourceTest : public MachineIdentityTest,
                             public ::testing::WithParamInterface<SerialSource> {};

// Every case adds files for the same disk vda: a blank device serial counts as none, a malformed
// unit serial page is skipped, and in the udev record ID_SERIAL_SHORT is used, not ID_SERIAL.
TEST_P(DiskSerialSourceTest, TakesTheFirstSourceThatNamesASerial) {
  AddDisk("vda", "254:0");
  for (const auto& [path, content] : GetParam().files) WriteFile(temp_.Join(path), content);
  EXPECT_EQ(DiskSerial(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DiskSerialSourceTest,
    ::testing::Values(
        SerialSource{"DeviceSerialFirst",
                     {{"sys/block/vda/device/serial", "DEV\n"}, {"sys/block/vda/serial", "BLK\n"}},
                     "DEV"},
        SerialSource{"BlockSerialWhenDeviceHasNone",
                     {{"sys/block/vda/device/serial", " \n"}, {"sys/block/vda/serial", "BLK\n"}},
                     "BLK"},
        SerialSource{"UnitSerialPage",
                     {{"sys/block/vda/device/vpd_pg80", std::string("\0\x80\0\x09  XY1234\0", 13)}},
                     "XY1234"},
        SerialSource{"MalformedUnitSerialPageIsSkipped",
                     {{"sys/block/vda/device/vpd_pg80", std::string("\0\x83\0\x02XY", 6)},
                      {"udev/b254:0", "S:disk/by-id/x\nE:ID_SERIAL_SHORT=UDEV 1\n"}},
                     "UDEV 1"},
        SerialSource{"UdevDatabase",
                     {{"udev/b254:0", "E:ID_SERIAL=long_UDEV\nE:ID_SERIAL_SHORT=UDEV 1\n"}},
                     "UDEV 1"},
        SerialSource{"NothingKnown", {{"udev/b254:0", "E:ID_MODEL=x\n"}}, "<none>"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty tree gives no serial.
TEST_F(MachineIdentityTest, NoPhysicalDiskMeansNoSerial) { EXPECT_EQ(DiskSerial(), "<none>"); }

TEST(AtaIdentifySerialTest, ReadsWordsTenToNineteenHighByteFirst) {
  uint8_t identify[512] = {};
  const std::string serial = "  S1ZNNB0K123456 ";  // as the drive pads it
  // Character i goes to byte 20 + (i ^ 1), swapping the bytes of each 16-bit word, so the first
  // character lands in the high byte of word 10, byte 21.
  for (size_t i = 0; i < serial.size(); ++i) identify[20 + (i ^ 1)] = serial[i];
  EXPECT_EQ(AtaIdentifySerial(identify, sizeof identify), "S1ZNNB0K123456");

  // Zeroing character 4 leaves '  S1', which trims to 'S1'.
  identify[20 + (4 ^ 1)] = 0;  // the text ends at the first NUL
  EXPECT_EQ(AtaIdentifySerial(identify, sizeof identify), "S1");
  // Words 10 to 19 end at byte 39, so a 39-byte buffer is too short and no serial is read.
  EXPECT_EQ(AtaIdentifySerial(identify, 39), "");
}

TEST(VolumeSerialFromUuidTest, ReducesUuidsToThirtyTwoBits) {
  uint32_t serial = 0;
  // A short UUID like ABCD-1234 gives all of its 32 bits, a 16-digit one its last 8 hex digits and
  // a full UUID its first 8; '12-34' and '' are too short and fail.
  ASSERT_TRUE(VolumeSerialFromUuid("ABCD-1234", &serial));
  EXPECT_EQ(serial, 0xABCD1234u);
  ASSERT_TRUE(VolumeSerialFromUuid("0A1B2C3D4E5F6071", &serial));
  EXPECT_EQ(serial, 0x4E5F6071u);
  ASSERT_TRUE(VolumeSerialFromUuid("1b2c3d4e-aaaa-bbbb-cccc-ddddeeeeffff", &serial));
  EXPECT_EQ(serial, 0x1B2C3D4Eu);
  EXPECT_FALSE(VolumeSerialFromUuid("12-34", &serial));
  EXPECT_FALSE(VolumeSerialFromUuid("", &serial));
}

TEST_F(MachineIdentityTest, VolumeSerialComesFromTheUuidOfTheLastMountOnRoot) {
  // Two mounts sit on '/'; the later line, device 254:0, wins, and udev/b254:0's ID_FS_UUID gives
  // the serial.
  WriteFile(temp_.Join("mountinfo"),
            "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "20 1 0:22 / /proc rw - proc proc rw\n"
            "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
  WriteFile(temp_.Join("udev/b8:1"), "E:ID_FS_UUID=11111111-0000-0000-0000-000000000000\n");
  WriteFile(temp_.Join("udev/b254:0"),
            "E:ID_FS_TYPE=ext4\nE:ID_FS_UUID=1b2c3d4e-aaaa-bbbb-cccc-dddd\n");
  uint32_t serial = 0;
  ASSERT_TRUE(LinuxMachineIdentity(Roots()).RootVolumeSerial(&serial));
  EXPECT_EQ(serial, 0x1B2C3D4Eu);
}

TEST_F(MachineIdentityTest, AdaptersInIndexOrderWithDescriptionsThatMarkVirtualOnes) {
  // Interfaces are added out of index order; the result is sorted by ifindex, so lo with index 1
  // comes first.
  AddInterface("eth0", 2, 1, "00:1a:2B:3c:4d:5e", "e1000e");
  AddInterface("lo", 1, 772, "00:00:00:00:00:00", "");
  AddInterface("ppp0", 3, 512, "", "");
  AddInterface("docker0", 4, 1, "02:42:ac:11:00:01", "");
  AddInterface("sl0", 5, 256, "garbage", "");

  std::vector<NetworkAdapter> adapters;
  ASSERT_TRUE(LinuxMachineIdentity(Roots()).NetworkAdapters(&adapters));
  // Interfaces without a driver link are marked '(Virtual)', and the types given to ppp0 and sl0
  // add PPP and SLIP; addresses parse in either case into 6 bytes, while an empty or unparsable
  // one gives an empty address.
  ASSERT_EQ(adapters.size(), 5u);
  EXPECT_EQ(adapters[0].description, "lo (Virtual)");
  EXPECT_EQ(adapters[0].hardwareAddress, std::string(6, '\0'));
  EXPECT_EQ(adapters[1].description, "eth0 (e1000e)");
  EXPECT_EQ(adapters[1].hardwareAddress, std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6));
  EXPECT_EQ(adapters[2].description, "ppp0 (Virtual) PPP");
  EXPECT_EQ(adapters[2].hardwareAddress, "");
  EXPECT_EQ(adapters[3].description, "docker0 (Virtual)");
  EXPECT_EQ(adapters[4].description, "sl0 (Virtual) SLIP");
  EXPECT_EQ(adapters[4].hardwareAddress, "");
}

// Without sys/class/net the list cannot be read, which counts as a failure rather than an empty
// list.
TEST_F(MachineIdentityTest, UnreadableInterfaceListFails) {
  std::vector<NetworkAdapter> adapters;
  EXPECT_FALSE(LinuxMachineIdentity(Roots()).NetworkAdapters(&adapters));
}

}  // namespace
}  // namespace platform
