#include "platform/directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "platform/wildcard.h"

namespace platform {
namespace {

// Closes the folder however the listing ends.
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~OpenFolder() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Follows symbolic links like Windows follows a link to its target; a dangling link
// is still listed, as the link itself.
bool StatEntry(int folderFd, const char* name, struct stat* info) {
  if (::fstatat(folderFd, name, info, 0) == 0) return true;
  return ::fstatat(folderFd, name, info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

CreateDirectoryResult CreateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return CreateDirectoryResult::kCreated;
  if (errno != EEXIST) return CreateDirectoryResult::kFailed;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return CreateDirectoryResult::kAlreadyExists;
  }
  return CreateDirectoryResult::kFailed;
}

bool FindFiles(const std::string& folder, const std::string& pattern,
               std::vector<DirectoryEntry>* entries) {
  entries->clear();
  OpenFolder dir(folder);
  if (dir.get() == nullptr) return false;
  int folderFd = ::dirfd(dir.get());
  std::vector<DirectoryEntry> dots;
  for (;;) {
    // readdir tells an error from the end only through errno.
    errno = 0;
    dirent* raw = ::readdir(dir.get());
    if (raw == nullptr) break;
    std::string name = raw->d_name;
    if (!MatchesWildcard(name, pattern)) continue;
    struct stat info;
    if (!StatEntry(folderFd, raw->d_name, &info)) continue;  // removed meanwhile
    DirectoryEntry entry{name, S_ISDIR(info.st_mode), FileTimeFromTimespec(info.st_mtim)};
    (IsDotEntry(name) ? dots : *entries).push_back(std::move(entry));
  }
  if (errno != 0) {
    entries->clear();  // a partial listing would pass for a complete one
    return false;
  }
  // "." before "..", both ahead of the rest, whatever order the file system gave.
  if (dots.size() == 2 && dots[0].name == "..") std::swap(dots[0], dots[1]);
  entries->insert(entries->begin(), dots.begin(), dots.end());
  return true;
}

}  // namespace platform
