// The per-thread last error. See last_error.h.
#include "platform/last_error.h"

#include <cerrno>

namespace platform {
namespace {

constexpr uint32_t ERROR_GEN_FAILURE = 31;

// Because it is thread_local, each thread reads back only its own failures, starting at
// ERROR_SUCCESS.
thread_local uint32_t t_lastError = ERROR_SUCCESS;

}  // namespace

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t error) { t_lastError = error; }

// Some errno values share one number: EMFILE and ENFILE both give 4, and ENOSPC and EDQUOT both
// give 112.
uint32_t ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    // An errno of 0 gives ERROR_SUCCESS rather than the general failure.
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:  // a planted symbolic link where an object file belongs
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:
      // Any errno not listed above, EEXIST for one, gives 31.
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace platform
