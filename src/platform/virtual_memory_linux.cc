/*
 * Maps anonymous private pages with mmap for VirtualMemory; each object owns at most one mapping,
 * moves hand it over and leave the source empty, and Release unmaps it with the recorded size, so
 * the destructor and move-assignment free it once.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/last_error.h"
#include "platform/virtual_memory.h"

namespace platform {

VirtualMemory VirtualMemory::Allocate(size_t bytes) {
  VirtualMemory memory;
  // mmap rejects a zero length, so zero is refused here as an invalid parameter.
  if (bytes == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return memory;
  }
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return memory;
  }
  memory.data_ = static_cast<uint8_t*>(pages);
  memory.size_ = bytes;
  return memory;
}

VirtualMemory::VirtualMemory(VirtualMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

VirtualMemory& VirtualMemory::operator=(VirtualMemory&& other) noexcept {
  // A self-move would otherwise release the very pages it is about to take.
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void VirtualMemory::Prefault(size_t bytes) const {
  const size_t length = std::min(bytes, size_);
  // Linux 5.14 and later; older kernels refuse the advice and fault page by page.
  if (data_ && length > 0) madvise(data_, length, MADV_POPULATE_WRITE);
}

void VirtualMemory::Release() {
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
