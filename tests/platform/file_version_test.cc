/*
 * Tests reading a version note from ELF files. BuildElf assembles a small 64-bit little-endian
 * image in memory: a header, a note section holding four 16-bit version parts followed by a
 * key/value string table, a section-name table and three section headers. ReadBytes writes an
 * image to a temporary file and parses it with ReadFileVersionInfo. The cases cover a real built
 * launcher, parts and case-insensitive lookup, foreign notes and non-ELF files, every truncation,
 * hostile sizes and offsets, and random byte damage.
 */
#include "platform/file_version.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "support/temp_dir.h"

namespace platform {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

// Copies the raw bytes of value to offset, first growing the string with zero bytes if the write
// would run past its end, so writing at bytes.size() appends.
template <typename T>
void Put(std::string* bytes, size_t offset, const T& value) {
  if (bytes->size() < offset + sizeof value) bytes->resize(offset + sizeof value);
  std::memcpy(bytes->data() + offset, &value, sizeof value);
}

// Rounds up to a multiple of 4, the padding notes use for name and descriptor: 13 becomes (13 + 3)
// & ~3 = 16, while 16 stays 16.
size_t Align4(size_t value) { return (value + 3) & ~size_t{3}; }

// A minimal ELF file: header, a notes section holding `noteName`/`noteType` with the
// four parts and `strings`, a section-name table, then the section headers.
struct ElfImage {
  // The whole file image; the offsets below point into it so tests can patch single fields.
  std::string bytes;
  size_t headerOffset = 0;       // of the section headers
  size_t noteOffset = 0;         // of the note section's contents
  size_t noteSectionHeader = 0;  // offset of that section's header
};

ElfImage BuildElf(const std::string& strings, const char* sectionName = ".note.corvane.version",
                  const char* noteName = "Corvane", uint32_t noteType = 1) {
  ElfImage image;
  std::string& bytes = image.bytes;
  // Reserves room for the ELF header, which is written last once the section header offset is
  // known.
  bytes.assign(sizeof(Elf64_Ehdr), '\0');

  image.noteOffset = bytes.size();
  std::string descriptor;
  // Each part is appended as its two raw bytes, so the descriptor begins with 8 bytes of parts,
  // then the string table.
  for (uint16_t part : {5, 1, 0, 1}) descriptor.append(reinterpret_cast<char*>(&part), 2);
  descriptor += strings;
  // With kStrings (39 bytes counting the closing terminator) the descriptor is 8 + 39 = 47 bytes,
  // padded to 48, the size n_descsz records.
  descriptor.resize(Align4(descriptor.size()), '\0');
  // n_namesz counts the terminating NUL: the default 7-letter name gives 8, already a multiple of
  // 4, so it is stored without extra padding.
  Elf64_Nhdr note{static_cast<Elf64_Word>(std::strlen(noteName) + 1),
                  static_cast<Elf64_Word>(descriptor.size()), noteType};
  Put(&bytes, bytes.size(), note);
  std::string name(noteName);
  name.resize(Align4(name.size() + 1), '\0');
  bytes += name + descriptor;
  // The note size covers header, padded name and padded descriptor: 12 + 8 + 48 = 68 bytes for the
  // default build.
  size_t noteSize = bytes.size() - image.noteOffset;

  size_t namesOffset = bytes.size();
  // Offset 0 holds the empty name and offset 1 '.shstrtab' with its NUL, so the note section's
  // name starts at 11, matching sh_name below.
  std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
  bytes += names;
  bytes.resize(Align4(bytes.size()) + 4, '\0');

  // Section headers start at the next multiple of 8.
  image.headerOffset = (bytes.size() + 7) & ~size_t{7};
  bytes.resize(image.headerOffset, '\0');
  // Index 0 is the null section ELF reserves; index 1 is the name table that e_shstrndx names.
  Elf64_Shdr empty{};
  Elf64_Shdr nameTable{};
  nameTable.sh_name = 1;
  nameTable.sh_type = SHT_STRTAB;
  nameTable.sh_offset = namesOffset;
  nameTable.sh_size = names.size();
  Elf64_Shdr notes{};
  notes.sh_name = 11;
  notes.sh_type = SHT_NOTE;
  notes.sh_offset = image.noteOffset;
  notes.sh_size = noteSize;
  notes.sh_addralign = 4;
  Put(&bytes, bytes.size(), empty);
  Put(&bytes, bytes.size(), nameTable);
  // Recorded so tests can corrupt fields of the note section's header.
  image.noteSectionHeader = bytes.size();
  Put(&bytes, bytes.size(), notes);

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shoff = image.headerOffset;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 3;
  header.e_shstrndx = 1;
  // Written over the zero bytes reserved at offset 0.
  Put(&bytes, 0, header);
  return image;
}

// Keys and values alternate, each ending in a NUL.
constexpr char kStringTable[] =
    "FileVersion\0"
    "5.1.0.1\0"
    "SpecialBuild\0"
    "demo\0";
// With the table's closing empty key (the literal's own terminator).
const std::string kStrings(kStringTable, sizeof kStringTable);

// Writes to the same file name each time, so one TempDir serves a whole loop of cases; a failed
// write is reported but parsing still runs.
std::optional<FileVersionInfo> ReadBytes(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.Join("probe.dll");
  EXPECT_TRUE(WriteFile(path, bytes));
  return ReadFileVersionInfo(path);
}

TEST(FileVersionTest, ReadsTheNoteOfTheBuiltLauncher) {
  const std::string launcher = std::string(CORVANE_BIN_DIR) + "/Corvane.exe";
  // Skips only when parsing fails and the file is absent; a launcher that exists without a
  // readable note goes on to fail the assertion below.
  if (!ReadFileVersionInfo(launcher) && ::access(launcher.c_str(), F_OK) != 0) {
    GTEST_SKIP() << "Corvane.exe is not built in " << CORVANE_BIN_DIR;
  }
  std::optional<FileVersionInfo> info = ReadFileVersionInfo(launcher);
  ASSERT_TRUE(info.has_value());
  std::string version = GetFileVersionString(launcher);
  EXPECT_EQ(info->Lookup("FileVersion"), version);
  EXPECT_EQ(info->Lookup("ProductVersion"), version);
  // A four-part version has exactly three dots.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3);
}

TEST(FileVersionTest, ReadsPartsAndStrings) {
  TempDir dir;
  std::optional<FileVersionInfo> info = ReadBytes(dir, BuildElf(kStrings).bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->fixed, (std::array<uint16_t, 4>{5, 1, 0, 1}));
  EXPECT_EQ(info->Lookup("SpecialBuild"), "demo");
  // Lookup ignores the case of keys and gives an empty string for a key the table lacks.
  EXPECT_EQ(info->Lookup("specialbuild"), "demo");
  EXPECT_EQ(info->Lookup("Comments"), "");
  EXPECT_EQ(GetFileVersionString(dir.Join("probe.dll")), "5.1.0.1");
}

TEST(FileVersionTest, LargePartsPrintUnsigned) {
  TempDir dir;
  ElfImage image = BuildElf(kStrings);
  // The four parts sit after the note header and its 8-byte name.
  Put(&image.bytes, image.noteOffset + sizeof(Elf64_Nhdr) + 8, uint16_t{65535});
  ASSERT_TRUE(WriteFile(dir.Join("big.dll"), image.bytes));
  EXPECT_EQ(GetFileVersionString(dir.Join("big.dll")), "65535.1.0.1");
}

TEST(FileVersionTest, FilesWithoutOurNoteHaveNoVersion) {
  TempDir dir;
  EXPECT_EQ(GetFileVersionString("/proc/self/exe"), "");  // the test program has none
  EXPECT_EQ(GetFileVersionString(dir.Join("missing.exe")), "");
  EXPECT_EQ(GetFileVersionString(dir.path()), "");
  // Images differing from a good one only in section name, note owner name or note type, plus
  // empty, non-ELF and plain text content, must all be rejected.
  const std::string others[] = {
      BuildElf(kStrings, ".note.other").bytes,
      BuildElf(kStrings, ".note.corvane.version", "GNU").bytes,
      BuildElf(kStrings, ".note.corvane.version", "Corvane", 2).bytes,
      "",
      "MZ\x90\x00 a Windows file",
      "just some text\n",
  };
  for (const std::string& bytes : others) {
    EXPECT_FALSE(ReadBytes(dir, bytes).has_value()) << bytes.size();
  }
  std::string elf32 = BuildElf(kStrings).bytes;
  // Marking the otherwise 64-bit image as 32-bit must also be rejected.
  elf32[EI_CLASS] = ELFCLASS32;
  EXPECT_FALSE(ReadBytes(dir, elf32).has_value());
}

// Every prefix of a good file is a file cut short by a failed copy or update.
TEST(FileVersionTest, EveryTruncationIsRejectedSafely) {
  TempDir dir;
  const std::string bytes = BuildElf(kStrings).bytes;
  const std::string path = dir.Join("cut.dll");
  ASSERT_TRUE(WriteFile(path, bytes));
  // Counts down from size - 1 to 0, cutting the same file shorter each round, so every proper
  // prefix including the empty file is tried.
  for (size_t length = bytes.size(); length-- > 0;) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
    EXPECT_FALSE(ReadFileVersionInfo(path).has_value()) << length;
  }
}

// One field to overwrite in a good image: its byte offset, the new value, and how many of the
// value's first bytes to copy (2, 4 or 8).
struct HostileField {
  const char* what;
  size_t offset;
  uint64_t value;
  size_t width;
};

TEST(FileVersionTest, HostileOffsetsAndSizesAreRejected) {
  TempDir dir;
  const ElfImage good = BuildElf(kStrings);
  const size_t noteHeader = good.noteSectionHeader;
  // Each entry breaks one size, count, index or offset so that trusting it would point past the
  // file or overflow; a 32-byte entry size is below the size of a 64-bit section header, and a
  // 6-byte descriptor cannot hold the four 16-bit parts.
  const HostileField fields[] = {
      {"section header offset", offsetof(Elf64_Ehdr, e_shoff), UINT64_MAX - 8, 8},
      {"section count", offsetof(Elf64_Ehdr, e_shnum), 0xFFFF, 2},
      {"name table index", offsetof(Elf64_Ehdr, e_shstrndx), 77, 2},
      {"entry size", offsetof(Elf64_Ehdr, e_shentsize), 32, 2},
      {"note offset", noteHeader + offsetof(Elf64_Shdr, sh_offset), UINT64_MAX - 2, 8},
      {"note size", noteHeader + offsetof(Elf64_Shdr, sh_size), UINT64_MAX, 8},
      {"note name", noteHeader + offsetof(Elf64_Shdr, sh_name), 0xFFFFFFF0, 4},
      {"name size", good.noteOffset + offsetof(Elf64_Nhdr, n_namesz), 0xFFFFFFFF, 4},
      {"descriptor size", good.noteOffset + offsetof(Elf64_Nhdr, n_descsz), 0xFFFFFFFD, 4},
      {"short descriptor", good.noteOffset + offsetof(Elf64_Nhdr, n_descsz), 6, 4},
  };
  for (const HostileField& field : fields) {
    // Each case starts from a fresh copy, so only one field is wrong at a time.
    std::string bytes = good.bytes;
    std::memcpy(bytes.data() + field.offset, &field.value, field.width);
    EXPECT_FALSE(ReadBytes(dir, bytes).has_value()) << field.what;
  }
}

// Random damage must never read outside the file (the sanitizer builds check that);
// whether a damaged file still has a version does not matter here.
TEST(FileVersionTest, RandomDamageNeverReadsOutOfBounds) {
  TempDir dir;
  const std::string good = BuildElf(kStrings).bytes;
  // The fixed seed makes the damage the same on every run.
  std::mt19937 random(1601);
  std::uniform_int_distribution<size_t> where(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string path = dir.Join("damaged.dll");
  ASSERT_TRUE(WriteFile(path, good));
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    // Rounds cycle through 1 to 4 damaged bytes.
    for (int hits = 1 + round % 4; hits > 0; --hits) {
      bytes[where(random)] = static_cast<char>(byte(random));
    }
    // Rewritten in place: the same size, so no truncation is needed.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    std::optional<FileVersionInfo> info = ReadFileVersionInfo(path);
    // The result is unused; the call only makes a file that still parses go through its string
    // table.
    if (info) info->Lookup("FileVersion");
  }
}

}  // namespace
}  // namespace platform
