// VirtualAlloc / VirtualFree: committed, read-write pages straight from the kernel
// (an anonymous private mapping), so a large scratch buffer leaves no growth of the
// heap behind once it is released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class VirtualMemory {
 public:
  VirtualMemory() = default;
  // Commits `bytes` of zeroed read-write memory; empty on failure (GetLastError set).
  static VirtualMemory Allocate(size_t bytes);
  ~VirtualMemory() { Release(); }
  VirtualMemory(VirtualMemory&& other) noexcept;
  VirtualMemory& operator=(VirtualMemory&& other) noexcept;
  VirtualMemory(const VirtualMemory&) = delete;
  VirtualMemory& operator=(const VirtualMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Has the kernel provide the first `bytes` (at most size()) now, in one call, rather
  // than one page fault at a time when they are first written. A hint: nothing
  // changes when the kernel cannot.
  void Prefault(size_t bytes) const;
  // VirtualFree with MEM_RELEASE.
  void Release();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
