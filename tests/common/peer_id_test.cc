/*
 * Runs peer_id::get_peer_id against a fake machine, with ProgramData and TMPDIR pointed into a
 * fresh temporary folder, then reads the stored record back. An id is a 12-digit MAC, a 3-digit
 * serial hash and the check character 'Q', which check_character gives for kPeerIdFlags. The
 * record, stored in the INI value [peerid] computer, holds the serial, the MAC and the hash. A
 * later call keeps the stored MAC and hash while either the disk serial or the adapter still
 * matches. The tests cover damaged and oversized records, the fallbacks to the volume serial and
 * to an all-ones MAC, storage in the temporary folder, and which adapters count.
 */
#include "common/peer_id.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/peer_record.h"
#include "platform/profile_ini.h"
#include "support/fake_machine_identity.h"
#include "support/temp_dir.h"

namespace zk {
namespace {

using test_support::FakeMachineIdentity;

constexpr char kAdapterA[] = "0011223344AA";
constexpr char kAdapterB[] = "0011223344BB";

// Every test gets its own common application data folder and temporary folder.
class PeerIdTest : public ::testing::Test {
 protected:
  // Both variables are saved before they change, so TearDown can restore the process's values, or
  // their absence.
  void SetUp() override {
    SaveVariable("ProgramData");
    SaveVariable("TMPDIR");
    setenv("ProgramData", temp_.Join("ProgramData").c_str(), 1);
    setenv("TMPDIR", temp_.path().c_str(), 1);
    std::filesystem::create_directories(temp_.Join("ProgramData"));
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        // A variable that did not exist before is removed, so no later test inherits the temporary
        // path.
        unsetenv(name.c_str());
      }
    }
  }

  void SaveVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::string RecordPath() const {
    return temp_.Join("ProgramData/Corvane Network/DownloadLib/pub_store.dat");
  }

  std::string StoredValue() const {
    return platform::GetPrivateProfileString("peerid", "computer", "", RecordPath());
  }

  // The raw value is written, so tests can plant damaged or hand-made records that
  // encode_peer_record would never produce.
  void Store(const std::string& value) {
    std::filesystem::create_directories(std::filesystem::path(RecordPath()).parent_path());
    ASSERT_TRUE(platform::WritePrivateProfileString("peerid", "computer", value, RecordPath()));
  }

  void StoreRecord(const peer_record& record) { Store(encode_peer_record(record)); }

  // EXPECT rather than ASSERT: when no record is found the test fails, yet it still gets a default
  // record to compare.
  peer_record StoredRecord() const {
    peer_record record;
    EXPECT_TRUE(decode_peer_record(StoredValue(), &record));
    return record;
  }

  std::string Id(const FakeMachineIdentity& machine, peer_id_report* report = nullptr) {
    return peer_id::get_peer_id(kPeerIdFlags, machine, report);
  }

  static FakeMachineIdentity Machine(const std::string& disk, const std::string& adapter) {
    FakeMachineIdentity machine;
    machine.diskSerial = disk;
    machine.AddAdapter(adapter);
    return machine;
  }

  test_support::TempDir temp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PeerIdTest, FirstCallDerivesFromHardwareAndCreatesTheRecordFile) {
  peer_id_report report;
  const std::string id = Id(Machine("WD-WCC4 N123", kAdapterA), &report);

  // Blanks are dropped from the disk serial before hashing, and the same stripped serial is what
  // the record stores.
  EXPECT_EQ(id, std::string(kAdapterA) + peer_id::serial_hash("WD-WCC4N123") + "Q");
  EXPECT_TRUE(report.recordSaved);
  EXPECT_FALSE(report.recordFound);
  EXPECT_EQ(report.recordPath, RecordPath());
  ASSERT_TRUE(std::filesystem::exists(RecordPath()));
  const std::string file = test_support::ReadFile(RecordPath());
  EXPECT_NE(file.find("[peerid]"), std::string::npos);
  EXPECT_EQ(file.find("="), file.rfind("="));  // the one value "computer"
  const peer_record record = StoredRecord();
  EXPECT_EQ(record.serial, "WD-WCC4N123");  // blanks removed
  EXPECT_EQ(record.mac, kAdapterA);
  EXPECT_EQ(record.hash, id.substr(12, 3));
}

TEST_F(PeerIdTest, StoredValueIsUpperCaseHexOfTheScrambledRecord) {
  Id(Machine("ABC", kAdapterA));
  const std::string value = StoredValue();
  // "d" scrambled with the record key's first mask is 0xCB.
  EXPECT_EQ(value.substr(0, 2), "CB");
  EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

struct HardwareChange {
  const char* name;
  const char* diskAfter;
  const char* adapterAfter;
  bool idKept;
};

class PeerIdHardwareChangeTest : public PeerIdTest,
                                 public ::testing::WithParamInterface<HardwareChange> {};

// The first call stores DISK-A and adapter A, and the second sees the changed hardware. Each call
// rewrites the record with the current disk serial. The stored MAC and hash survive as long as one
// of the two still matches, so disk and adapter can be swapped one at a time without a new id.
TEST_P(PeerIdHardwareChangeTest, KeepsTheIdWhileDiskOrAdapterRemains) {
  const HardwareChange& change = GetParam();
  const std::string before = Id(Machine("DISK-A", kAdapterA));

  const std::string after = Id(Machine(change.diskAfter, change.adapterAfter));

  if (change.idKept) {
    EXPECT_EQ(after, before);
  } else {
    EXPECT_EQ(after,
              std::string(change.adapterAfter) + peer_id::serial_hash(change.diskAfter) + "Q");
  }
  const peer_record record = StoredRecord();
  EXPECT_EQ(record.serial, change.diskAfter);
  EXPECT_EQ(record.mac, after.substr(0, 12));
  EXPECT_EQ(record.hash, after.substr(12, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PeerIdHardwareChangeTest,
    ::testing::Values(HardwareChange{"Neither", "DISK-A", kAdapterA, true},
                      HardwareChange{"DiskReplaced", "DISK-B", kAdapterA, true},
                      // The stored MAC is kept although that adapter is gone.
                      HardwareChange{"AdapterReplaced", "DISK-A", kAdapterB, true},
                      HardwareChange{"Both", "DISK-B", kAdapterB, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The serial matches, so the stored MAC and hash are used as they are, even though no adapter has
// that address.
TEST_F(PeerIdTest, MatchingSerialKeepsAStoredMacThatIsNotLocal) {
  StoreRecord({"DISK-A", "AAAAAAAAAAAA", "XYZ"});
  EXPECT_EQ(Id(Machine("DISK-A", kAdapterA)), "AAAAAAAAAAAAXYZQ");
}

// One 'G' in the middle makes the whole value count as no record, not as a record cut at that
// point.
TEST_F(PeerIdTest, NonHexCharacterAnywhereMakesTheRecordCountAsNone) {
  std::string value = encode_peer_record({"DISK-A", "AAAAAAAAAAAA", "XYZ"});
  value[value.size() / 2] = 'G';
  Store(value);
  peer_id_report report;
  EXPECT_EQ(Id(Machine("DISK-A", kAdapterA), &report),
            std::string(kAdapterA) + peer_id::serial_hash("DISK-A") + "Q");
  EXPECT_FALSE(report.recordFound);
}

// An odd count leaves one digit without a partner. That digit is dropped, and the bytes before it
// decode as usual.
TEST_F(PeerIdTest, OddLastCharacterOfTheRecordIsIgnored) {
  Store(encode_peer_record({"DISK-A", "AAAAAAAAAAAA", "XYZ"}) + "Q");
  EXPECT_EQ(Id(Machine("DISK-A", kAdapterA)), "AAAAAAAAAAAAXYZQ");
}

// The value is valid hex but yields no usable record, so the id comes from the hardware and the
// record is overwritten with DISK-A.
TEST_F(PeerIdTest, GarbageRecordGivesTheIdOfTheCurrentHardware) {
  Store("00FF13579BDF2468ACE0DEADBEEF");
  EXPECT_EQ(Id(Machine("DISK-A", kAdapterA)),
            std::string(kAdapterA) + peer_id::serial_hash("DISK-A") + "Q");
  EXPECT_EQ(StoredRecord().serial, "DISK-A");
}

TEST_F(PeerIdTest, TruncatedRecordStillYieldsTheEntriesBeforeTheCut) {
  // Keys are stored in order hash, mac, serial: cutting into the serial keeps the rest.
  const std::string value = encode_peer_record({"OLD-DISK-SERIAL", kAdapterA, "XYZ"});
  // Dropping 10 hex digits removes 5 bytes: the closing 'e' and the end of the serial. The hash
  // XYZ and the MAC stay intact, and since the MAC equals adapter A, XYZ is kept.
  Store(value.substr(0, value.size() - 10));
  EXPECT_EQ(Id(Machine("NEW-DISK", kAdapterA)), std::string(kAdapterA) + "XYZQ");
}

// The record has always been read through a 2048-byte buffer: 2047 characters count.
TEST_F(PeerIdTest, OnlyTheFirst2047CharactersOfTheRecordAreRead) {
  // With a 978-character serial the record is 2046 hex digits, all of them read.
  const std::string fits(978, 'S');
  // "d4:hash3:XYZ3:mac12:AAAAAAAAAAAA6:serial978:" is 44 bytes. With the 978 serial bytes and the
  // closing 'e' that makes 1023 bytes, or 2046 hex digits. The extra "0" is the 2047th character
  // and, being odd, is ignored.
  Store(encode_peer_record({fits, "AAAAAAAAAAAA", "XYZ"}) + "0");
  EXPECT_EQ(Id(Machine(fits, kAdapterA)), "AAAAAAAAAAAAXYZQ");

  // Two more characters and the serial is cut off: the record no longer matches.
  const std::string tooLong(980, 'S');
  // At 980 the record is 1025 bytes, or 2050 digits. Reading 2047 digits and dropping the odd one
  // leaves 1023 bytes, which loses the last 'S' and the 'e'. The serial then differs and no
  // adapter has AAAAAAAAAAAA, so the id is rebuilt.
  StoreRecord({tooLong, "AAAAAAAAAAAA", "XYZ"});
  EXPECT_EQ(Id(Machine(tooLong, kAdapterA)),
            std::string(kAdapterA) + peer_id::serial_hash(tooLong) + "Q");
}

TEST_F(PeerIdTest, ShortStoredMacIsReplacedByTheAdapterMacBeforeComparing) {
  // The 11-digit MAC is first replaced by the adapter MAC, so it now matches, and hash ABC
  // survives the change of serial from OLD to NEW.
  StoreRecord({"OLD", "00112233445", "ABC"});
  EXPECT_EQ(Id(Machine("NEW", "001122334455")), "001122334455ABCQ");
}

TEST_F(PeerIdTest, StoredPartsTheDerivationCannotProduceAreReplaced) {
  // A MAC with non-hex characters and a hash holding '/' are both thrown away, and the id comes
  // from the hardware even though the serial matches.
  StoreRecord({"DISK-A", "zz&a=b%00000", "a/b"});
  EXPECT_EQ(Id(Machine("DISK-A", kAdapterA)),
            std::string(kAdapterA) + peer_id::serial_hash("DISK-A") + "Q");
}

// A disk that answers with blanks only (as some virtual disks do) has no serial either.
TEST_F(PeerIdTest, VolumeSerialStandsInForAnUnreadableDisk) {
  struct Case {
    const char* name;
    std::optional<std::string> diskSerial;
  };
  for (const Case& testCase : {Case{"disk not readable", std::nullopt},
                               Case{"serial of blanks only", std::string("    ")}}) {
    SCOPED_TRACE(testCase.name);
    std::filesystem::remove(peer_id::record_path());
    FakeMachineIdentity machine;
    machine.diskSerial = testCase.diskSerial;
    // The four bytes of the volume serial are written lowest first, CD AB 34 12, then padded with
    // zeros to twelve digits. The result, "CDAB34120000", is hashed in place of the disk serial.
    machine.volumeSerial = 0x1234ABCD;
    machine.AddAdapter(kAdapterA);
    peer_id_report report;
    EXPECT_EQ(Id(machine, &report),
              std::string(kAdapterA) + peer_id::serial_hash("CDAB34120000") + "Q");
    EXPECT_FALSE(report.diskSerialRead);
    EXPECT_TRUE(report.volumeSerialRead);
  }
}

TEST_F(PeerIdTest, VolumeSerialStandsInForAMissingAdapter) {
  FakeMachineIdentity machine;
  machine.diskSerial = "DISK-A";
  machine.volumeSerial = 0x12345678;
  // With no adapter, the same twelve-digit form of the volume serial (78 56 34 12 and four zeros)
  // becomes the MAC part.
  EXPECT_EQ(Id(machine), "785634120000" + peer_id::serial_hash("DISK-A") + "Q");
}

// With no serial of any kind the hash is random. It stays the same only because the record stores
// it and the adapter still matches on later calls.
TEST_F(PeerIdTest, RandomHashOfAMachineWithoutSerialIsKeptWhileTheAdapterStays) {
  FakeMachineIdentity machine;
  machine.AddAdapter(kAdapterA);
  const std::string first = Id(machine);
  EXPECT_EQ(first.substr(0, 12), kAdapterA);
  EXPECT_NE(first.substr(12, 3), "000");
  EXPECT_EQ(StoredRecord().hash, first.substr(12, 3));
  EXPECT_EQ(Id(machine), first);
  EXPECT_EQ(Id(machine), first);
}

// With neither adapters nor any serial, the MAC part is twelve F's. The length check shows that
// the hash and the check character still follow it.
TEST_F(PeerIdTest, MachineWithoutAnyIdentityGetsAStableAllOnesMac) {
  FakeMachineIdentity machine;
  machine.adaptersReadable = false;
  const std::string first = Id(machine);
  EXPECT_EQ(first.substr(0, 12), "FFFFFFFFFFFF");
  EXPECT_EQ(first.size(), 16u);
  // Without the stored record the random hash would change on every call.
  EXPECT_EQ(Id(machine), first);
}

TEST_F(PeerIdTest, UnwritableStoreStillGivesAnIdAndSaysSo) {
  // A file where the store folder belongs makes the record impossible to write.
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("ProgramData/Corvane Network/DownloadLib"), "x"));
  peer_id_report report;
  const std::string id = Id(Machine("DISK-A", kAdapterA), &report);
  EXPECT_EQ(id, std::string(kAdapterA) + peer_id::serial_hash("DISK-A") + "Q");
  EXPECT_FALSE(report.recordSaved);
}

// Without a usable common application data folder the record is kept in the
// temporary folder instead, so that the id still survives from one call to the next.
TEST_F(PeerIdTest, RecordGoesToTheTemporaryFolderWhenTheCommonFolderCannotBeMade) {
  // Its parent "missing" does not exist, which sends the record to TMPDIR. recordPath reports
  // where it went.
  setenv("ProgramData", temp_.Join("missing/ProgramData").c_str(), 1);
  peer_id_report report;
  const std::string id = Id(Machine("DISK-A", kAdapterA), &report);
  EXPECT_EQ(id, std::string(kAdapterA) + peer_id::serial_hash("DISK-A") + "Q");
  EXPECT_TRUE(report.recordSaved);
  EXPECT_EQ(report.recordPath, temp_.Join("Corvane Network/DownloadLib/pub_store.dat"));
  EXPECT_TRUE(std::filesystem::exists(report.recordPath));
}

// Both threads run the whole read, derive and store sequence at once. They must return the same id
// and leave a record that names adapter A.
TEST_F(PeerIdTest, ConcurrentCallsAgreeOnTheId) {
  const FakeMachineIdentity machine = Machine("DISK-A", kAdapterA);
  std::string first, second;
  std::thread other([&] { second = Id(machine); });
  first = Id(machine);
  other.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(StoredRecord().mac, kAdapterA);
}

struct AdapterCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> adapters;  // address, description
  const char* expectedMac;                                    // empty: none usable
};

class FirstAdapterMacTest : public ::testing::TestWithParam<AdapterCase> {};

// An empty expectedMac means first_adapter_mac must return false. Otherwise it must return true
// and fill mac.
TEST_P(FirstAdapterMacTest, SkipsVirtualAndBlacklistedAdapters) {
  FakeMachineIdentity machine;
  for (const auto& [address, description] : GetParam().adapters)
    machine.AddAdapter(address, description);
  std::string mac;
  const bool found = peer_id::first_adapter_mac(machine, &mac);
  EXPECT_EQ(found, *GetParam().expectedMac != '\0');
  if (found) {
    EXPECT_EQ(mac, GetParam().expectedMac);
  }
}

// virtualFirst virtual adapters come before the real one, so 15 make it the sixteenth adapter and
// 16 make it the seventeenth.
std::vector<std::pair<const char*, const char*>> ManyAdapters(int virtualFirst, const char* last) {
  std::vector<std::pair<const char*, const char*>> adapters(virtualFirst,
                                                            {"02AABBCCDDEE", "tap0 (Virtual)"});
  adapters.push_back({last, "eth0 (igb)"});
  return adapters;
}

// Description filtering is case sensitive ("Virtual" counts, "virtual" does not). Short addresses
// are padded with zeros on the right, and only the first sixteen adapters are looked at.
INSTANTIATE_TEST_SUITE_P(
    Adapters, FirstAdapterMacTest,
    ::testing::Values(
        AdapterCase{"Plain", {{"001122334455", "eth0 (e1000e)"}}, "001122334455"},
        AdapterCase{"VirtualDescription",
                    {{"02AABBCCDDEE", "Hyper-V Virtual Ethernet"}, {"001122334455", "eth0"}},
                    "001122334455"},
        AdapterCase{"VMareDescription", {{"02AABBCCDDEE", "VMare adapter"}}, ""},
        AdapterCase{"ThreeCapitalPs", {{"02AABBCCDDEE", "Dial-up PPP"}}, ""},
        AdapterCase{"DottedPpp", {{"02AABBCCDDEE", "WAN Miniport (P.P.P)"}}, ""},
        AdapterCase{"Slip", {{"02AABBCCDDEE", "sl0 SLIP"}}, ""},
        AdapterCase{"LowerCaseVirtualIsNotFiltered", {{"02AABBCCDDEE", "virtual"}}, "02AABBCCDDEE"},
        AdapterCase{"BlacklistedPattern",
                    {{"005056C01234", "eth0"}, {"001122334455", "eth1"}},
                    "001122334455"},
        AdapterCase{"ShortAddressIsZeroPadded", {{"1122", "eth0"}}, "112200000000"},
        AdapterCase{"NoAdapters", {}, ""},
        AdapterCase{"SixteenthIsStillConsidered", ManyAdapters(15, "001122334455"), "001122334455"},
        AdapterCase{"SeventeenthIsNot", ManyAdapters(16, "001122334455"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Descriptions are ignored here. The whole address is compared case sensitively, and blacklisted
// or empty addresses are rejected even when an adapter has them.
TEST(IsLocalMacTest, ComparesExactlyWithEveryAdapterButNeverABlacklistedMac) {
  FakeMachineIdentity machine;
  machine.AddAdapter("02AABBCCDDEE", "tap0 (Virtual)");  // descriptions do not matter here
  machine.AddAdapter("005056C01234", "vmnet1");
  EXPECT_TRUE(peer_id::is_local_mac(machine, "02AABBCCDDEE"));
  EXPECT_FALSE(peer_id::is_local_mac(machine, "02aabbccddee"));
  EXPECT_FALSE(peer_id::is_local_mac(machine, "02AABBCCDDE"));
  EXPECT_FALSE(peer_id::is_local_mac(machine, "005056C01234"));
  EXPECT_FALSE(peer_id::is_local_mac(machine, ""));
}

}  // namespace
}  // namespace zk
