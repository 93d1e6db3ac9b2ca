// GlobalMemoryStatusEx from /proc/meminfo: the memory load and the physical and
// commit figures the start-memory record keeps.
//
// Mapping (Linux has no page file; its commit figures under the default overcommit
// policy are not a limit anything enforces, so the Windows meaning is rebuilt from
// what bounds a process here: memory plus swap):
//   totalPhys     MemTotal
//   availPhys     MemAvailable (kernels without it: MemFree + Buffers + Cached)
//   memoryLoad    (totalPhys - availPhys) * 100 / totalPhys, rounded down
//   totalPageFile MemTotal + SwapTotal
//   availPageFile availPhys + SwapFree
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct MemoryStatus {
  uint32_t memoryLoad = 0;     // percent of physical memory in use
  uint64_t totalPhys = 0;      // bytes
  uint64_t availPhys = 0;      // bytes
  uint64_t totalPageFile = 0;  // commit limit, bytes
  uint64_t availPageFile = 0;  // commit still available, bytes
};

// False when the figures cannot be read; *status is then left as it was.
bool GlobalMemoryStatusEx(MemoryStatus* status);

// The figures from the text of a meminfo file; false when MemTotal is missing or zero
// or a figure is unreadable. *status is left as it was on failure.
bool ParseMemoryStatus(std::string_view meminfo, MemoryStatus* status);

// Test seam: read another file instead of /proc/meminfo (a missing path makes
// GlobalMemoryStatusEx fail). An empty path restores /proc/meminfo.
void SetMemInfoPathForTesting(const std::string& path);

}  // namespace platform
