// Folders and locks inside the object namespaces (internal to the platform layer).
//
// The named objects, atoms and windows each keep a subfolder of a namespace folder
// (namespace_dir.h) and serialise their create-or-open steps with an exclusive flock
// on "<subfolder>/.lock". A flock dies with its process, so a crash in the middle of
// a creation never leaves the lock taken. Taking it is bounded (a few seconds) so that
// a stopped process cannot hang every later start; failing to take it is reported as
// ERROR_TIMEOUT.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// "<namespace>/<name>", made when missing: mode 0700 in the per-user namespace, 01777
// (sticky, like /tmp) in the machine-wide one. False with GetLastError() set when the
// namespace or the folder cannot be had.
bool NamespaceSubfolder(bool machineWide, const std::string& name, std::string* folder);

// How long FolderLock waits before it gives up (5 s unless set): process-wide, set by
// tests that show what happens when a lock is not had.
void SetFolderLockPatience(std::chrono::milliseconds patience);

// Exclusive flock on "<folder>/.lock" for the life of the object.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // False (GetLastError() set) when the lock could not be taken.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens a file that stands for one of the user's objects (a named object, a window's
// record, a trace session's files) relative to `folderFd` (or AT_FDCWD), never through
// a link; `flags` as for open. A file it makes is 0600: kernel objects know no umask,
// and a umask that took the owner's bits would leave the file to nobody, for every
// later start. A file of the caller's own left that narrow is given 0600 back first.
// -1 with errno when it cannot be opened.
int OpenObjectFile(int folderFd, const std::string& name, int flags);

// A name as a file name: bytes outside [A-Za-z0-9_{}.-] (and a leading ".") become
// "%XX". Escaping may triple a name, so one whose escaped form passes a file name's
// limit keeps only its beginning, followed by "~" and the MD5 digest of the whole
// name in hex; "~" is never part of an escaped name, so such a name cannot meet a plain one.
// Empty for an empty name.
std::string EscapeForFileName(const std::string& name);

// The length of a UTF-8 name in UTF-16 code units, as Windows counts names against
// their limits. Counted by the bytes that start a character, so a stray continuation
// byte of malformed text adds nothing.
size_t NameLengthInUnits(const std::string& name);

}  // namespace platform
