// Folders: creating one level, and listing entries that match a file-name pattern
// (FindFirstFile / FindNextFile).
#pragma once

#include <string>
#include <vector>

#include "platform/file_time.h"

namespace platform {

enum class CreateDirectoryResult { kCreated, kAlreadyExists, kFailed };

// Creates the last component of `path` only; missing parents make it fail. A file
// (not a folder) already at `path` is a failure, since the caller wants a folder.
CreateDirectoryResult CreateDirectory(const std::string& path);

struct DirectoryEntry {
  std::string name;  // file name only
  bool isFolder = false;
  FileTime lastWriteTime = 0;  // UTC
};

// The entries of `folder` whose names match `pattern` (wildcard.h). "." and ".."
// come first when the pattern matches them, as on Windows; every other entry is
// listed, hidden ones included. An entry that vanishes while the folder is read is
// left out. False when the folder cannot be read; *entries then is empty.
bool FindFiles(const std::string& folder, const std::string& pattern,
               std::vector<DirectoryEntry>* entries);

}  // namespace platform
