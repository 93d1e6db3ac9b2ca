// Named shared-memory sections: CreateFileMapping, OpenFileMapping, MapViewOfFile.
//
// A section is an object file of the namespace (same naming, namespace and lifetime
// rules as mutex.h): a state page followed by the section's bytes, mode 0600, so only
// processes of the same user may read or write it (our counterpart of the low-integrity
// label: same user may write, nobody else). Create-or-open is atomic under the
// namespace's creation lock: the creator sees zeroed memory (the file is grown with
// ftruncate), an opener sees the content and gets ERROR_ALREADY_EXISTS. A section
// whose last holder died is gone: the next create starts over with zeros.
//
// An existing section keeps its size; a create that asks for another size gets the
// existing one (as for paging-file sections on Windows). A view stays valid after its
// section handle is closed, and keeps the section alive like a handle does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/handle.h"

namespace platform {

constexpr uint32_t PAGE_READONLY = 0x02;
constexpr uint32_t PAGE_READWRITE = 0x04;
constexpr uint32_t FILE_MAP_WRITE = 0x0002;
constexpr uint32_t FILE_MAP_READ = 0x0004;
constexpr uint32_t FILE_MAP_ALL_ACCESS = 0x000F001F;

// A mapped view: unmapped when it goes away or by Unmap() (UnmapViewOfFile).
class MappedView {
 public:
  MappedView() = default;
  // Internal: `mapping` of `mappingBytes` from mmap, the view starting `pageOffset`
  // bytes into it; `keepAliveFd` (owned) holds the section alive while mapped.
  MappedView(void* mapping, size_t mappingBytes, size_t pageOffset, size_t size, int keepAliveFd);
  ~MappedView() { Unmap(); }
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void Unmap();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // what munmap needs
  size_t mappingBytes_ = 0;
  int keepAliveFd_ = -1;
};

// Creates the section `name` of `maximumSize` bytes (page protection PAGE_READWRITE or
// PAGE_READONLY), or opens the existing one (GetLastError() ERROR_ALREADY_EXISTS).
// An unnamed section (nullopt or empty) is private to this process and its duplicates.
// Fails with ERROR_INVALID_PARAMETER for size 0, ERROR_ACCESS_DENIED for another user's
// section, ERROR_INVALID_HANDLE when the name belongs to a mutex or event.
Handle CreateFileMapping(uint32_t pageProtection, uint64_t maximumSize,
                         const std::optional<std::string>& name);
// ERROR_FILE_NOT_FOUND when there is no live section of that name.
Handle OpenFileMapping(uint32_t desiredAccess, bool inheritHandle, const std::string& name);

// The section's size in bytes (0 when `section` is not a section).
uint64_t FileMappingSize(const Handle& section);

// Maps `bytes` of the section from `offset` (bytes 0: to the end). FILE_MAP_WRITE or
// FILE_MAP_ALL_ACCESS maps read-write, FILE_MAP_READ read-only. An empty view on
// failure (ERROR_INVALID_PARAMETER for a range outside the section).
MappedView MapViewOfFile(const Handle& section, uint32_t desiredAccess, uint64_t offset,
                         size_t bytes);

}  // namespace platform
