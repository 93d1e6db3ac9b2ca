// GetLastError / SetLastError: the reason of the last failure on the calling thread.
//
// The launcher decides on a few Windows error numbers (an existing mutex, a missing
// object, another user's object), so the platform layer reports failures with those
// numbers. Like on Windows, the value belongs to the calling thread (thread-local)
// and is only meaningful right after a call that documents it; a successful call may
// leave it unchanged, except where a function says it sets it (CreateMutex and its
// kin set 0 or ERROR_ALREADY_EXISTS on success).
#pragma once

#include <cstdint>

namespace platform {

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_NOT_OWNER = 288;
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;
constexpr uint32_t ERROR_TIMEOUT = 1460;
constexpr uint32_t ERROR_MESSAGE_SYNC_ONLY = 1159;
constexpr uint32_t ERROR_NOT_ENOUGH_QUOTA = 1816;

uint32_t GetLastError();
void SetLastError(uint32_t error);

// The Windows number closest to a Linux errno, for failures of system calls that have
// no more specific meaning: ENOENT -> 2, EACCES/EPERM/ELOOP -> 5, EBADF -> 6,
// ENOMEM -> 8, EINVAL -> 87, ENAMETOOLONG -> 206, ETIMEDOUT -> 1460, anything else -> 31
// (ERROR_GEN_FAILURE).
uint32_t ErrorFromErrno(int errnoValue);

}  // namespace platform
