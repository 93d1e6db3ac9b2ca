// The global atom table as files of the per-user namespace. See atom.h.
//
// "<namespace>/atoms/<escaped lower-case name>" holds "<value> <references>"; the
// next free value is kept in "<namespace>/atoms/.next". Every change runs under the
// folder's lock, so concurrent additions of one name agree on its value. A write
// replaces a file through a temporary one and rename, so a crash mid-write leaves
// either the old or the new record, never half of one.
#include "platform/atom.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/last_error.h"
#include "platform/namespace_files.h"

namespace platform {
namespace {

constexpr ATOM kFirstStringAtom = 0xC000;
constexpr size_t kMaxAtomName = 255;

struct AtomRecord {
  unsigned value = 0;
  unsigned references = 0;
};

std::string FoldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool ReadRecord(const std::string& path, AtomRecord* record) {
  std::ifstream in(path);
  return static_cast<bool>(in >> record->value >> record->references);
}

bool WriteAtomically(const std::string& path, const std::string& text) {
  // Every write runs under the folder's lock, so one temporary name serves them all; a
  // name made from the record's own would not fit beside the longest ones. A leading
  // "." never starts a record's file name, so it cannot collide with an atom's record.
  size_t slash = path.rfind('/');
  std::string temporary = path.substr(0, slash + 1) + ".tmp";
  const int fd = OpenObjectFile(AT_FDCWD, temporary, O_WRONLY | O_CREAT | O_TRUNC);
  FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!out) {
    if (fd >= 0) close(fd);
    return false;
  }
  bool written = fputs(text.c_str(), out) >= 0;
  written = (fclose(out) == 0) && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool WriteRecord(const std::string& path, const AtomRecord& record) {
  return WriteAtomically(
      path, std::to_string(record.value) + " " + std::to_string(record.references) + "\n");
}

// The atoms folder and the record path for `name`; false with GetLastError() set.
bool AtomPath(const std::string& name, std::string* folder, std::string* path) {
  if (name.empty() || NameLengthInUnits(name) > kMaxAtomName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string file = EscapeForFileName(FoldCase(name));
  if (!NamespaceSubfolder(/*machineWide=*/false, "atoms", folder)) return false;
  *path = *folder + "/" + file;
  return true;
}

// Takes the next value from ".next"; 0 when the table is full.
ATOM AllocateValue(const std::string& folder) {
  std::string counter = folder + "/.next";
  unsigned next = kFirstStringAtom;
  std::ifstream in(counter);
  if (!(in >> next) || next < kFirstStringAtom) next = kFirstStringAtom;
  if (next > 0xFFFF) return 0;
  if (!WriteAtomically(counter, std::to_string(next + 1) + "\n")) return 0;
  return static_cast<ATOM>(next);
}

}  // namespace

ATOM GlobalAddAtom(const std::string& name) {
  std::string folder, path;
  if (!AtomPath(name, &folder, &path)) return 0;
  FolderLock lock(folder);
  if (!lock.held()) return 0;
  AtomRecord record;
  if (ReadRecord(path, &record)) {
    ++record.references;
  } else {
    record.value = AllocateValue(folder);
    record.references = 1;
    if (record.value == 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
  }
  if (!WriteRecord(path, record)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return static_cast<ATOM>(record.value);
}

ATOM GlobalFindAtom(const std::string& name) {
  std::string folder, path;
  if (!AtomPath(name, &folder, &path)) return 0;
  AtomRecord record;
  // A record is replaced by rename, so it can be read without the lock.
  if (!ReadRecord(path, &record)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return static_cast<ATOM>(record.value);
}

ATOM GlobalDeleteAtom(ATOM atom) {
  std::string folder;
  if (atom < kFirstStringAtom || !NamespaceSubfolder(false, "atoms", &folder)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return atom;
  }
  FolderLock lock(folder);
  if (!lock.held()) return atom;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return atom;
  ATOM result = atom;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;  // ".", "..", ".lock", ".next"
    std::string path = folder + "/" + entry->d_name;
    AtomRecord record;
    if (!ReadRecord(path, &record) || record.value != atom) continue;
    if (record.references > 1) {
      --record.references;
      if (WriteRecord(path, record)) result = 0;
    } else if (unlink(path.c_str()) == 0) {
      result = 0;
    }
    break;
  }
  closedir(dir);
  if (result != 0) SetLastError(ERROR_INVALID_HANDLE);
  return result;
}

}  // namespace platform
