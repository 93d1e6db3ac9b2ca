// Single files by path: existence, deletion and the last-write time.
#pragma once

#include <optional>
#include <string>

#include "platform/file_time.h"

namespace platform {

// True when anything (file or folder) is at `path` (PathFileExists).
bool FileExists(const std::string& path);
// True when a folder is at `path`.
bool FolderExists(const std::string& path);
// Deletes a file (not a folder). False when it was not deleted.
bool DeleteFile(const std::string& path);
std::optional<FileTime> GetFileLastWriteTime(const std::string& path);
// Sets the last-write time and leaves the access time alone. False on failure.
bool SetFileLastWriteTime(const std::string& path, FileTime lastWriteTime);

}  // namespace platform
