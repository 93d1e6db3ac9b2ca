// Reading a file once from start to end: CreateFileW with FILE_FLAG_SEQUENTIAL_SCAN,
// GetFileSize and ReadFile.
//
// The sequential-scan hint is posix_fadvise(POSIX_FADV_SEQUENTIAL), which widens the
// kernel's read-ahead for the file, as the flag does on Windows. Files are opened
// read-only and close-on-exec; Linux has no share modes, so other processes may read,
// write and delete the file meanwhile, as FILE_SHARE_READ | WRITE | DELETE allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/handle.h"

namespace platform {

// A file handle (HandleKind::kFile), or an invalid one with GetLastError() set
// (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...). A folder is refused with
// ERROR_ACCESS_DENIED, as CreateFileW does without FILE_FLAG_BACKUP_SEMANTICS, and so
// is anything else that is not a regular file (a pipe, a device), which Windows paths
// of this kind cannot name.
Handle OpenFileForSequentialScan(const std::string& path);

// GetFileSize: the low 32 bits of the size (a file of 4 GiB reads as 0);
// 0xFFFFFFFF when the size cannot be had.
uint32_t GetFileSizeLow(const Handle& file);

// ReadFile: up to `bytes` into `buffer`; *bytesRead 0 at the end of the file. False on
// a read error (GetLastError() set), with *bytesRead 0.
bool ReadFile(const Handle& file, void* buffer, uint32_t bytes, uint32_t* bytesRead);

// Reading a file for its own sake, when its data is not wanted: the data goes from the
// file cache into a sink that keeps nothing (/dev/null, fed with sendfile), so it is
// neither copied into this process nor given memory there.

// The sink, write-only and close-on-exec; an invalid handle with GetLastError() set
// when /dev/null cannot be opened.
Handle OpenDiscardSink();

// ReadFile into the sink: up to `bytes` from the file's position; *bytesRead 0 at the
// end of the file. False on a read error, or with ERROR_NOT_SUPPORTED when the file's
// file system cannot hand its data on this way (then nothing has been read, and
// ReadFile still can); *bytesRead 0 and GetLastError() set.
bool ReadFileIntoSink(const Handle& file, const Handle& sink, uint32_t bytes, uint32_t* bytesRead);

}  // namespace platform
