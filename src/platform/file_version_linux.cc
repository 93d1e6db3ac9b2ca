// Version information from the ELF note "Corvane" (type 1) in the section
// ".note.corvane.version". The file may be anything (a library of another maker, a
// half-written update, a text file), so every offset and size read from it is
// checked against the file's real size before it is used.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_version.h"

namespace platform {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the ELF structures are read as stored: a little-endian host is assumed");

constexpr char kSectionName[] = ".note.corvane.version";
constexpr char kNoteName[] = "Corvane";
constexpr uint32_t kNoteType = 1;
// The descriptor begins with the four fixed version parts, 8 bytes, ahead of the string table.
constexpr size_t kFixedPartsSize = 4 * sizeof(uint16_t);
// The note holds a handful of strings; a larger section is not ours.
constexpr uint64_t kMaxNoteSectionSize = 64 * 1024;

// A file read at checked offsets only.
class BoundedFile {
 public:
  // size_ stays 0 for anything that cannot be opened or measured or is not a regular file, so
  // every read of a nonzero length fails and the file has no version.
  explicit BoundedFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info;
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<uint64_t>(info.st_size);
    }
  }
  ~BoundedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundedFile(const BoundedFile&) = delete;
  BoundedFile& operator=(const BoundedFile&) = delete;

  // offset is checked first so that size_ - offset cannot wrap. Example: size 100, offset 90,
  // length 20 fails.
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  bool Read(uint64_t offset, size_t length, void* out) const {
    if (fd_ < 0 || !Contains(offset, length)) return false;
    auto* bytes = static_cast<char*>(out);
    size_t done = 0;
    while (done < length) {
      // pread may return fewer bytes than asked; the loop continues from where it stopped and
      // never moves a shared file position.
      ssize_t count = ::pread(fd_, bytes + done, length - done, static_cast<off_t>(offset + done));
      if (count <= 0) return false;  // the file shrank under us, or an error
      done += static_cast<size_t>(count);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Only 64-bit little-endian files whose section header size matches Elf64_Shdr are read, so
// headers can be copied straight into the structures.
bool IsLittleEndianElf64(const Elf64_Ehdr& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
         header.e_shentsize == sizeof(Elf64_Shdr);
}

bool ReadSectionHeaders(const BoundedFile& file, const Elf64_Ehdr& header,
                        std::vector<Elf64_Shdr>* sections, uint32_t* namesIndex) {
  if (header.e_shoff == 0) return false;
  Elf64_Shdr first;
  if (!file.Read(header.e_shoff, sizeof first, &first)) return false;
  // Files with very many sections keep the real count and name index in section 0.
  uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  *namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  // The overflow test comes before the multiplication, so count * sizeof(Elf64_Shdr) is known to
  // fit before Contains checks it against the file.
  if (count == 0 || count > UINT64_MAX / sizeof(Elf64_Shdr) ||
      !file.Contains(header.e_shoff, count * sizeof(Elf64_Shdr))) {
    return false;
  }
  sections->resize(count);
  return file.Read(header.e_shoff, count * sizeof(Elf64_Shdr), sections->data());
}

std::string SectionName(const BoundedFile& file, const Elf64_Shdr& names, uint32_t offset) {
  constexpr size_t kLength = sizeof(kSectionName);  // with its terminator
  // Reads exactly the wanted name's length plus its terminator. A longer name fills the buffer
  // without a terminator and so differs; a name too close to the table's end gives an empty
  // string.
  if (offset >= names.sh_size || names.sh_size - offset < kLength) return std::string();
  char buffer[kLength] = {};
  if (!file.Read(names.sh_offset + offset, kLength, buffer)) return std::string();
  return std::string(buffer, strnlen(buffer, kLength));
}

const Elf64_Shdr* FindNoteSection(const BoundedFile& file, const std::vector<Elf64_Shdr>& sections,
                                  uint32_t namesIndex) {
  // A names index outside the header table leaves no way to name sections.
  if (namesIndex >= sections.size()) return nullptr;
  const Elf64_Shdr& names = sections[namesIndex];
  for (const Elf64_Shdr& section : sections) {
    // The first SHT_NOTE section with the expected name wins; sh_name is an offset into the names
    // section.
    if (section.sh_type == SHT_NOTE && SectionName(file, names, section.sh_name) == kSectionName) {
      return &section;
    }
  }
  return nullptr;
}

// Example: AlignUp(9, 4) is 12, AlignUp(8, 4) stays 8.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Walks the notes of the section for ours; the descriptor comes back in *descriptor.
bool FindNote(const std::vector<char>& notes, uint64_t alignment, std::string* descriptor) {
  uint64_t pos = 0;
  // Each step needs a whole note header left; fewer remaining bytes end the walk with no match.
  while (notes.size() - pos >= sizeof(Elf64_Nhdr)) {
    Elf64_Nhdr note;
    std::memcpy(&note, notes.data() + pos, sizeof note);
    uint64_t nameAt = pos + sizeof note;
    // Name and descriptor are each padded to the alignment. Example with alignment 4 and the
    // 8-byte "Corvane" name: descAt is pos + 12 + 8.
    uint64_t descAt = nameAt + AlignUp(note.n_namesz, alignment);
    uint64_t next = descAt + AlignUp(note.n_descsz, alignment);
    // The descriptor must lie wholly inside the section; since the name lies before it, this also
    // bounds the name comparison.
    if (descAt > notes.size() || note.n_descsz > notes.size() - descAt) return false;
    bool ours = note.n_type == kNoteType && note.n_namesz == sizeof(kNoteName) &&
                std::memcmp(notes.data() + nameAt, kNoteName, sizeof(kNoteName)) == 0;
    if (ours) {
      descriptor->assign(notes.data() + descAt, note.n_descsz);
      return true;
    }
    // A note that is not ours but whose padded end passes the section's end ends the search.
    if (next > notes.size()) return false;
    pos = next;
  }
  return false;
}

// The string table ends at its empty key; what follows is padding.
std::string StringTable(std::string_view raw) {
  // Keeps pairs up to the last value's terminator, stopping at the empty key; a pair lacking
  // either terminator is dropped with everything after it.
  size_t pos = 0;
  while (pos < raw.size() && raw[pos] != '\0') {
    size_t keyEnd = raw.find('\0', pos);
    if (keyEnd == std::string_view::npos) break;
    size_t valueEnd = raw.find('\0', keyEnd + 1);
    if (valueEnd == std::string_view::npos) break;
    pos = valueEnd + 1;
  }
  return std::string(raw.substr(0, pos));
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

// Walks the same key-value pairs as StringTable; the first matching key wins, and an empty string
// means no match.
std::string FileVersionInfo::Lookup(const std::string& key) const {
  std::string_view table = strings;
  size_t pos = 0;
  while (pos < table.size()) {
    size_t keyEnd = table.find('\0', pos);
    if (keyEnd == std::string_view::npos) break;
    size_t valueEnd = table.find('\0', keyEnd + 1);
    if (valueEnd == std::string_view::npos) break;
    // Keys match in any letter case, as version queries do.
    if (SameKey(table.substr(pos, keyEnd - pos), key)) {
      return std::string(table.substr(keyEnd + 1, valueEnd - keyEnd - 1));
    }
    pos = valueEnd + 1;
  }
  return std::string();
}

std::optional<FileVersionInfo> ReadFileVersionInfo(const std::string& path) {
  BoundedFile file(path);
  Elf64_Ehdr header;
  // A short file, a non-ELF file or an unsupported ELF form all give no version.
  if (!file.Read(0, sizeof header, &header) || !IsLittleEndianElf64(header)) return std::nullopt;
  std::vector<Elf64_Shdr> sections;
  uint32_t namesIndex = 0;
  if (!ReadSectionHeaders(file, header, &sections, &namesIndex)) return std::nullopt;
  const Elf64_Shdr* section = FindNoteSection(file, sections, namesIndex);
  // The size limit is checked before the buffer is allocated, so a forged sh_size cannot make a
  // huge vector.
  if (section == nullptr || section->sh_size > kMaxNoteSectionSize) return std::nullopt;
  std::vector<char> notes(section->sh_size);
  if (!file.Read(section->sh_offset, notes.size(), notes.data())) return std::nullopt;
  std::string descriptor;
  // Note padding follows the section's alignment: 8 only when the section says 8, otherwise 4.
  uint64_t alignment = section->sh_addralign == 8 ? 8 : 4;
  if (!FindNote(notes, alignment, &descriptor) || descriptor.size() < kFixedPartsSize) {
    return std::nullopt;
  }
  FileVersionInfo info;
  // The parts are copied as stored; the little-endian static_assert makes these bytes their
  // numeric values.
  std::memcpy(info.fixed.data(), descriptor.data(), kFixedPartsSize);
  // Only the well-formed prefix of the remaining bytes is kept, so Lookup never walks into
  // trailing padding.
  info.strings = StringTable(std::string_view(descriptor).substr(kFixedPartsSize));
  return info;
}

std::string GetFileVersionString(const std::string& path) {
  std::optional<FileVersionInfo> info = ReadFileVersionInfo(path);
  if (!info) return std::string();
  char text[64];
  // Four 16-bit values print to at most 23 characters, so 64 bytes always suffice.
  std::snprintf(text, sizeof text, "%hu.%hu.%hu.%hu", info->fixed[0], info->fixed[1],
                info->fixed[2], info->fixed[3]);
  return text;
}

}  // namespace platform
