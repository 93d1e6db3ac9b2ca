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

// A name as a file name: bytes outside [A-Za-z0-9_{}.-] (and a leading ".") become
// "%XX". Empty when the result would exceed a file name's limit.
std::string EscapeForFileName(const std::string& name);

}  // namespace platform
