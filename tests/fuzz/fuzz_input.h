// Small helpers shared by the fuzz targets: cutting one input into several fields, and
// handing bytes to code that only reads files.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The input cut at every byte `separator`; always `count` fields, the last one taking
// the rest (separators included), missing ones empty.
inline std::vector<std::string> Fields(const uint8_t* data, size_t size, size_t count,
                                       char separator = '\x01') {
  std::vector<std::string> fields(count);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (size_t index = 0; index + 1 < count; ++index) {
    const size_t cut = rest.find(separator);
    fields[index] = std::string(rest.substr(0, cut));
    if (cut == std::string_view::npos) return fields;
    rest.remove_prefix(cut + 1);
  }
  fields[count - 1] = std::string(rest);
  return fields;
}

// An anonymous in-memory file holding the bytes, reachable by path while it lives.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    size_t written = 0;
    while (fd_ >= 0 && written < size) {
      const ssize_t got = ::write(fd_, data + written, size - written);
      if (got <= 0) break;
      written += static_cast<size_t>(got);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace fuzz
