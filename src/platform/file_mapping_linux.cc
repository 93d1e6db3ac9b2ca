// Sections over object files, mapped with mmap. See file_mapping.h; the naming and
// lifetime machinery is in named_object.h.
#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/last_error.h"
#include "platform/named_object.h"
#include "platform/sync_state.h"

namespace platform {

// data_ is the mapping base plus pageOffset, so data() points at the first requested byte while
// mapping_ keeps the page-aligned address that munmap needs.
MappedView::MappedView(void* mapping, size_t mappingBytes, size_t pageOffset, size_t size,
                       int keepAliveFd)
    : data_(static_cast<uint8_t*>(mapping) + pageOffset),
      size_(size),
      mapping_(mapping),
      mappingBytes_(mappingBytes),
      keepAliveFd_(keepAliveFd) {}

// The moved-from view is left empty (null data, descriptor -1), so its destructor neither unmaps
// nor closes anything.
MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingBytes_(std::exchange(other.mappingBytes_, 0)),
      keepAliveFd_(std::exchange(other.keepAliveFd_, -1)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    // This view's own mapping and descriptor are released before taking over the other's; the self
    // check stops a self-move from unmapping what it would keep.
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingBytes_ = std::exchange(other.mappingBytes_, 0);
    keepAliveFd_ = std::exchange(other.keepAliveFd_, -1);
  }
  return *this;
}

void MappedView::Unmap() {
  if (mapping_) munmap(mapping_, mappingBytes_);
  // The duplicate shares the handle's flock: closing it lets the section go.
  if (keepAliveFd_ >= 0) close(keepAliveFd_);
  // Resetting every field makes a second Unmap do nothing, as when the destructor runs after an
  // explicit Unmap.
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
  mappingBytes_ = 0;
  keepAliveFd_ = -1;
}

Handle CreateFileMapping(uint32_t pageProtection, uint64_t maximumSize,
                         const std::optional<std::string>& name) {
  // Size 0 and any protection other than the two named ones are refused before the namespace is
  // touched.
  if (maximumSize == 0 || (pageProtection != PAGE_READWRITE && pageProtection != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Handle();
  }
  ObjectRequest request;
  request.kind = HandleKind::kFileMapping;
  request.dataSize = maximumSize;
  if (!name || name->empty()) return CreateUnnamedObject(request);
  request.name = *name;
  return CreateNamedObject(request);
}

Handle OpenFileMapping(uint32_t /*desiredAccess*/, bool /*inheritHandle*/,
                       const std::string& name) {
  return OpenNamedObject(name, HandleKind::kFileMapping);
}

uint64_t FileMappingSize(const Handle& section) {
  // A non-section handle, or one with no state page, reports 0, which MapViewOfFile takes as an
  // invalid handle.
  if (section.kind() != HandleKind::kFileMapping || !section.state()) return 0;
  return section.state()->dataSize;
}

MappedView MapViewOfFile(const Handle& section, uint32_t desiredAccess, uint64_t offset,
                         size_t bytes) {
  const uint64_t size = FileMappingSize(section);
  if (size == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return MappedView();
  }
  // Written as bytes > size - offset so that offset + bytes cannot overflow. Example with size
  // 100: offset 40 and bytes 0 maps 60 bytes; offset 100 and bytes 0 is refused.
  if (offset > size || bytes > size - offset || (bytes == 0 && offset == size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return MappedView();
  }
  if (bytes == 0) bytes = static_cast<size_t>(size - offset);
  // mmap wants a page-aligned file offset; the view starts inside the first page.
  const size_t page = StatePageBytes();
  // The section's bytes start after the state page. With a 4096-byte page and offset 5000,
  // fileOffset is 9096, alignedOffset 8192 and lead 904, so mmap maps 904 + bytes and data()
  // starts 904 bytes in.
  const uint64_t fileOffset = page + offset;
  const uint64_t alignedOffset = fileOffset - fileOffset % page;
  const size_t lead = static_cast<size_t>(fileOffset - alignedOffset);
  // FILE_MAP_ALL_ACCESS includes the FILE_MAP_WRITE bit and so maps read-write; FILE_MAP_READ
  // alone maps read-only.
  const bool writable = (desiredAccess & FILE_MAP_WRITE) != 0;
  // The duplicate lets the view keep the section alive after the handle is closed; if mmap fails
  // it is closed again at once.
  int keepAlive = fcntl(section.fd(), F_DUPFD_CLOEXEC, 0);
  if (keepAlive < 0) {
    SetLastError(ErrorFromErrno(errno));
    return MappedView();
  }
  void* mapping = mmap(nullptr, lead + bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                       MAP_SHARED, section.fd(), static_cast<off_t>(alignedOffset));
  if (mapping == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    close(keepAlive);
    return MappedView();
  }
  return MappedView(mapping, lead + bytes, lead, bytes, keepAlive);
}

}  // namespace platform
