/*
 * Lists live processes by walking /proc. Each all-digit entry becomes an id, its stat file gives
 * state and parent, and proc_fs supplies its image name. Ended processes, and any whose reads
 * fail, are skipped, and the list is sorted by id.
 */
#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "platform/process.h"
#include "platform/process_proc_fs.h"

namespace platform {
namespace {

// A /proc entry names a process when it is all digits.
bool ParseProcessId(const char* name, uint32_t* processId) {
  size_t length = std::strlen(name);
  if (length == 0) return false;
  unsigned long value = 0;
  auto [end, error] = std::from_chars(name, name + length, value);
  // from_chars stops at a sign or other text, so names like "self" or "12a" fail; 0 and ids above
  // INT_MAX are refused too.
  if (error != std::errc() || end != name + length || value == 0 || value > INT_MAX) return false;
  *processId = static_cast<uint32_t>(value);
  return true;
}

// Zombie and dead states: the process has ended though its /proc entry may remain.
bool IsEnded(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

bool CreateProcessSnapshot(std::vector<ProcessEntry>* entries) {
  entries->clear();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  while (const dirent* item = readdir(proc)) {
    ProcessEntry entry;
    if (!ParseProcessId(item->d_name, &entry.processId)) continue;
    proc_fs::ProcStat stat;
    // A process may end between the listing and the reads: it is simply not there.
    if (!proc_fs::ReadStat(entry.processId, &stat) || IsEnded(stat.state)) continue;
    if (!proc_fs::ReadImageName(entry.processId, &entry.imageName)) continue;
    entry.parentProcessId = stat.parentProcessId;
    entries->push_back(std::move(entry));
  }
  closedir(proc);
  // readdir returns entries in no set order; sorting hands callers ascending ids.
  std::sort(entries->begin(), entries->end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.processId < b.processId; });
  return true;
}

bool ImageNameEquals(std::string_view left, std::string_view right) {
  // The four-iterator std::equal is false when lengths differ; only A to Z fold, so other bytes
  // must match exactly.
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace platform
