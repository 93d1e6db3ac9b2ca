#include "platform/memory_status.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/sys_files_linux.h"

namespace platform {
namespace {

constexpr char kProcMemInfo[] = "/proc/meminfo";
constexpr uint64_t kBytesPerKiB = 1024;

// Process-wide test seam, guarded because a test may switch it while another thread
// reads the status.
std::mutex& MemInfoPathLock() {
  static std::mutex lock;
  return lock;
}
std::string& MemInfoPath() {
  static std::string path = kProcMemInfo;
  return path;
}

std::string CurrentMemInfoPath() {
  std::lock_guard<std::mutex> guard(MemInfoPathLock());
  return MemInfoPath();
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The figures the status is made of. A start reads them once, so only these are kept:
// the file has some fifty lines, and a table of all of them cost more than the read.
struct Figures {
  uint64_t memTotal = 0;
  uint64_t memFree = 0;
  std::optional<uint64_t> memAvailable;  // absent before Linux 3.14
  uint64_t buffers = 0;
  uint64_t cached = 0;
  uint64_t swapTotal = 0;
  uint64_t swapFree = 0;

  // Where the figure of that name goes, or nothing for a figure not used here.
  uint64_t* Slot(std::string_view name) {
    if (name == "MemTotal") return &memTotal;
    if (name == "MemFree") return &memFree;
    if (name == "MemAvailable") return &memAvailable.emplace();
    if (name == "Buffers") return &buffers;
    if (name == "Cached") return &cached;
    if (name == "SwapTotal") return &swapTotal;
    if (name == "SwapFree") return &swapFree;
    return nullptr;
  }
};

// "Name:   1234 kB" lines, in bytes. A line whose number cannot be read makes the
// whole text unreadable, rather than being taken as 0; a later line of a name wins.
bool ParseLines(std::string_view text, Figures* figures) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(colon + 1));
    uint64_t number = 0;
    auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc()) return false;
    std::string_view unit = Trim(std::string_view(rest, value.data() + value.size() - rest));
    if (unit == "kB") {
      if (number > UINT64_MAX / kBytesPerKiB) return false;
      number *= kBytesPerKiB;
    }
    if (uint64_t* slot = figures->Slot(line.substr(0, colon))) *slot = number;
  }
  return true;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t AvailablePhysical(const Figures& figures) {
  if (figures.memAvailable) return *figures.memAvailable;
  return SaturatingAdd(SaturatingAdd(figures.memFree, figures.buffers), figures.cached);
}

}  // namespace

bool ParseMemoryStatus(std::string_view meminfo, MemoryStatus* status) {
  Figures figures;
  if (!ParseLines(meminfo, &figures)) return false;
  MemoryStatus result;
  result.totalPhys = figures.memTotal;
  if (result.totalPhys == 0) return false;
  // Available can exceed total only in a damaged file; keep the load within 0..100.
  result.availPhys = std::min(AvailablePhysical(figures), result.totalPhys);
  // Widened so that "used * 100" cannot wrap for any figure a file may hold.
  unsigned __int128 used = result.totalPhys - result.availPhys;
  result.memoryLoad = static_cast<uint32_t>(used * 100 / result.totalPhys);
  uint64_t swapTotal = figures.swapTotal;
  uint64_t swapFree = std::min(figures.swapFree, swapTotal);
  if (swapTotal > UINT64_MAX - result.totalPhys) return false;
  result.totalPageFile = result.totalPhys + swapTotal;
  result.availPageFile = result.availPhys + swapFree;
  *status = result;
  return true;
}

bool GlobalMemoryStatusEx(MemoryStatus* status) {
  if (status == nullptr) return false;
  // A plain read: a stream would throw out of here when the read fails midway.
  std::string text;
  if (!sys_files::ReadFile(CurrentMemInfoPath(), &text)) return false;
  return ParseMemoryStatus(text, status);
}

void SetMemInfoPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> guard(MemInfoPathLock());
  MemInfoPath() = path.empty() ? kProcMemInfo : path;
}

}  // namespace platform
