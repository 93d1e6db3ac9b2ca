// Reading what /proc tells about one process, shared by the snapshot and by the
// handle-based queries. Everything here names a process by its number, so callers that
// hold a pidfd confirm afterwards that the process still lives (the number may have
// been recycled while we read).
#pragma once

#include <cstdint>
#include <string>

namespace platform::proc_fs {

struct ProcStat {
  char state = '?';  // R, S, D, Z, X, ...
  uint32_t parentProcessId = 0;
};

// Parses /proc/<pid>/stat. False when the process has gone or the file is malformed.
bool ReadStat(uint32_t processId, ProcStat* stat);

// The file name of the process's executable (see process.h for the fall-backs).
// False when nothing can be read.
bool ReadImageName(uint32_t processId, std::string* imageName);

// The part of a path after its last "/".
std::string LastPathComponent(const std::string& path);

}  // namespace platform::proc_fs
