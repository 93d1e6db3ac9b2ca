#include "platform/memory_status.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <mutex>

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

// "Name:   1234 kB" lines into name -> bytes. A line whose number cannot be read
// makes the whole text unreadable, rather than being taken as 0.
bool ParseLines(std::string_view text, std::map<std::string, uint64_t>* figures) {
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
    (*figures)[std::string(line.substr(0, colon))] = number;
  }
  return true;
}

uint64_t Figure(const std::map<std::string, uint64_t>& figures, const char* name) {
  auto found = figures.find(name);
  return found == figures.end() ? 0 : found->second;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t AvailablePhysical(const std::map<std::string, uint64_t>& figures) {
  if (figures.count("MemAvailable")) return Figure(figures, "MemAvailable");
  return SaturatingAdd(SaturatingAdd(Figure(figures, "MemFree"), Figure(figures, "Buffers")),
                       Figure(figures, "Cached"));
}

}  // namespace

bool ParseMemoryStatus(std::string_view meminfo, MemoryStatus* status) {
  std::map<std::string, uint64_t> figures;
  if (!ParseLines(meminfo, &figures)) return false;
  MemoryStatus result;
  result.totalPhys = Figure(figures, "MemTotal");
  if (result.totalPhys == 0) return false;
  // Available can exceed total only in a damaged file; keep the load within 0..100.
  result.availPhys = std::min(AvailablePhysical(figures), result.totalPhys);
  // Widened so that "used * 100" cannot wrap for any figure a file may hold.
  unsigned __int128 used = result.totalPhys - result.availPhys;
  result.memoryLoad = static_cast<uint32_t>(used * 100 / result.totalPhys);
  uint64_t swapTotal = Figure(figures, "SwapTotal");
  uint64_t swapFree = std::min(Figure(figures, "SwapFree"), swapTotal);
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
