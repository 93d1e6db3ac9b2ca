#include "launcher/preload.h"

#include <algorithm>

#include "logging/statements.h"
#include "platform/last_error.h"
#include "platform/module_path.h"
#include "platform/sequential_file.h"
#include "platform/virtual_memory.h"

namespace KestNamespace {
namespace {

constexpr char kFunction[] = "KestNamespace::PreLoadFile";
// Large reads keep the kernel's read-ahead wide; a buffer, where one is needed, comes
// from fresh pages so no heap growth stays behind after the reads.
constexpr uint32_t kReadBytes = 1024 * 1024;

// The installation names its files with backslashes; here the separator is "/".
std::string ToLocalSeparators(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Reads until a read returns nothing, or - when the size is known - until the bytes
// read before a read have reached the size taken at the start, so a file that keeps
// growing is not followed forever. `readChunk` reads up to kReadBytes; false ends it.
template <typename ReadChunk>
uint64_t ReadChunksToEnd(uint32_t size, ReadChunk readChunk) {
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    if (!readChunk(&got) || got == 0) break;
    if (size != 0 && total >= size) break;
    total += got;
  }
  return total;
}

uint64_t ReadThroughBuffer(const platform::Handle& file, uint32_t size) {
  platform::VirtualMemory buffer = platform::VirtualMemory::Allocate(kReadBytes);
  if (!buffer) return 0;
  // The pages the first read fills, all at once: a fault for each would cost a start
  // more than the read itself.
  buffer.Prefault(size);
  return ReadChunksToEnd(size, [&](uint32_t* got) {
    return platform::ReadFile(file, buffer.data(), kReadBytes, got);
  });
}

// Only the reading matters, not the data. Where the file system allows, the data goes
// from the file cache straight into a sink: the reads warm the cache just the same, and
// a start is spared a buffer's fresh pages and the copy into them, which cost it more
// than the reads.
uint64_t ReadToEnd(const platform::Handle& file, uint32_t size) {
  const platform::Handle sink = platform::OpenDiscardSink();
  if (!sink) return ReadThroughBuffer(file, size);
  bool unsupported = false;
  const uint64_t total = ReadChunksToEnd(size, [&](uint32_t* got) {
    if (platform::ReadFileIntoSink(file, sink, kReadBytes, got)) return true;
    unsupported = platform::GetLastError() == platform::ERROR_NOT_SUPPORTED;
    return false;
  });
  return unsupported ? ReadThroughBuffer(file, size) : total;
}

}  // namespace

const std::vector<std::string>& PreloadList() {
  static const std::vector<std::string> files = {
      "\\KESTKernel.dll",
      "\\node.dll",
      "\\zkstat4.dll",
      "\\libexpat.dll",
      "\\zlib1.dll",
      "\\ffmpeg.dll",
      "\\resources\\bin\\CorvaneHelper.node",
      "\\resources\\app\\out\\vendor.js",
      "\\resources\\app\\out\\main.js",
  };
  return files;
}

uint64_t PreLoadFileIn(const std::string& programFolder, const std::string& relativePath) {
  platform::Handle file =
      platform::OpenFileForSequentialScan(programFolder + ToLocalSeparators(relativePath));
  if (!file) {
    ZK_TRACE_ERROR_CODE(kFunction, platform::GetLastError());
    return 0;
  }
  // The size as a 32-bit value: a file of a multiple of 4 GiB reads as 0 and is then
  // read until a read returns nothing.
  const uint32_t size = platform::GetFileSizeLow(file);
  return ReadToEnd(file, size == 0xFFFFFFFFu ? 0 : size);
}

void PreLoadFile(const char* relativePath) {
  if (!relativePath) {
    ZK_TRACE(kTraceLevelInformation, kFunction, "fileName is null");
    return;
  }
  const std::string executable = platform::ExecutablePath();
  if (executable.empty()) {
    ZK_TRACE_ERROR_CODE(kFunction, platform::GetLastError());
    return;
  }
  const size_t slash = executable.find_last_of('/');
  if (slash == std::string::npos) {
    ZK_TRACE(kTraceLevelInformation, kFunction, "PathRemoveFileSpec failed");
    return;
  }
  PreLoadFileIn(executable.substr(0, slash), relativePath);
}

void PreLoadFile(const std::string& relativePath) { PreLoadFile(relativePath.c_str()); }

}  // namespace KestNamespace
