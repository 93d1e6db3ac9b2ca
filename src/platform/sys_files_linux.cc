#include "platform/sys_files_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform::sys_files {
namespace {

// Attribute files report a size of 4096 whatever they hold, so read until end of file.
constexpr size_t kReadChunk = 4096;
// Nothing these readers look at is larger; a bound keeps a wrong path harmless.
constexpr size_t kMaxFileBytes = 1 << 20;

bool IsTrimmable(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

}  // namespace

bool ReadFile(const std::string& path, std::string* content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buffer[kReadChunk];
  bool ok = true;
  while (data.size() < kMaxFileBytes) {
    const ssize_t read = ::read(fd, buffer, sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) ok = false;
    if (read <= 0) break;
    data.append(buffer, static_cast<size_t>(read));
  }
  ::close(fd);
  if (ok) *content = std::move(data);
  return ok;
}

bool ReadTrimmed(const std::string& path, std::string* text) {
  std::string content;
  if (!ReadFile(path, &content)) return false;
  *text = Trim(content);
  return true;
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmable(text[begin])) ++begin;
  while (end > begin && IsTrimmable(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string LinkTargetName(const std::string& path) {
  char target[4096];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::string();
  std::string text(target, static_cast<size_t>(length));
  const size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool FolderEntryNames(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return false;
  bool complete = true;
  for (;;) {
    // Only errno tells the end of the listing from a failed read of it.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(directory);
  return complete;
}

}  // namespace platform::sys_files
