/*
 * Converts between POSIX timespec values and Windows file times by shifting seconds by the Unix
 * epoch's offset and scaling nanoseconds to 100-nanosecond units, which drops the last two
 * nanosecond digits.
 */
#include "platform/file_time.h"

namespace platform {
namespace {

constexpr int64_t kNanosecondsPerUnit = 100;
constexpr int64_t kUnixEpochSeconds =
    static_cast<int64_t>(kUnixEpochAsFileTime / kFileTimeUnitsPerSecond);

}  // namespace

FileTime FileTimeFromTimespec(const timespec& time) {
  int64_t seconds = static_cast<int64_t>(time.tv_sec) + kUnixEpochSeconds;
  // Times earlier than 1601 give negative seconds here and clamp to 0 instead of wrapping.
  if (seconds < 0) return 0;
  return static_cast<FileTime>(seconds) * kFileTimeUnitsPerSecond +
         static_cast<FileTime>(time.tv_nsec / kNanosecondsPerUnit);
}

timespec TimespecFromFileTime(FileTime fileTime) {
  timespec time{};
  time.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / kFileTimeUnitsPerSecond) -
                                    kUnixEpochSeconds);
  time.tv_nsec = static_cast<long>(fileTime % kFileTimeUnitsPerSecond) * kNanosecondsPerUnit;
  return time;
}

FileTime CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeFromTimespec(now);
}

}  // namespace platform
