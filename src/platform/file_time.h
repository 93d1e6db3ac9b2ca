// Windows file times: 100-nanosecond units since 1 January 1601, UTC. Last-write
// times and "now" are both given in this base so that ages compare without any
// time-zone step.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform {

using FileTime = uint64_t;

inline constexpr FileTime kFileTimeUnitsPerSecond = 10'000'000;
// 1 January 1970 UTC counted from 1 January 1601.
inline constexpr FileTime kUnixEpochAsFileTime = 116'444'736'000'000'000;

// Times before 1601 become 0.
FileTime FileTimeFromTimespec(const timespec& time);
timespec TimespecFromFileTime(FileTime fileTime);
// The current time (GetSystemTimeAsFileTime).
FileTime CurrentFileTime();

}  // namespace platform
