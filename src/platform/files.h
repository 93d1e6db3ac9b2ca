// Single files by path: existence, deletion, the last-write time, and streams for
// reading and appending.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/file_time.h"

namespace platform {

// True when anything (file or folder) is at `path` (PathFileExists).
bool FileExists(const std::string& path);
// True when a folder is at `path`.
bool FolderExists(const std::string& path);
// Deletes a file (not a folder; a symbolic link itself, not its target). False when it
// was not deleted, also when it is in use: held open for appending, by any process.
bool DeleteFile(const std::string& path);
std::optional<FileTime> GetFileLastWriteTime(const std::string& path);
// Sets the last-write time and leaves the access time alone. False on failure.
bool SetFileLastWriteTime(const std::string& path, FileTime lastWriteTime);

// fopen(path, "rb") and fopen(path, "a"), close-on-exec, for a regular file only:
// anything else at `path` is refused without waiting, so a named pipe there cannot hold
// the caller up until a peer comes, no device such as /dev/zero is read for ever, and
// none is written. nullptr on failure. A file is appended to only at `path` itself,
// never through a symbolic link, and it is in use for DeleteFile until it is closed.
std::FILE* OpenRegularFileForReading(const std::string& path);
std::FILE* OpenRegularFileForAppending(const std::string& path);

// The size of an open file; nullopt on failure.
std::optional<uint64_t> FileSize(std::FILE* file);
// Cuts an open file to nothing. False on failure.
bool TruncateFile(std::FILE* file);

}  // namespace platform
