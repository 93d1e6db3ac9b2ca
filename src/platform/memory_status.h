// GlobalMemoryStatusEx from /proc/meminfo: the memory load and the physical and
// commit figures the start-memory record keeps.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace platform
