#include "platform/namespace_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/known_folders.h"

namespace platform {
namespace {

// mkdir that accepts an existing folder as long as it is a real folder with the
// expected owner and mode, so nobody else can have prepared it for us.
bool EnsureFolder(const std::string& path, mode_t mode, bool mustBeOwn) {
  if (mkdir(path.c_str(), mode) == 0) {
    chmod(path.c_str(), mode);  // umask may have narrowed it
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (mustBeOwn) {
    return info.st_uid == geteuid() && (info.st_mode & 077) == 0;
  }
  return (info.st_mode & mode) == mode;
}

}  // namespace

bool UserNamespaceDir(std::string* dir) {
  dir->clear();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = runtime && *runtime ? std::string(runtime) + "/corvane"
                                         : "/tmp/corvane-" + std::to_string(geteuid());
  if (!EnsureFolder(path, 0700, /*mustBeOwn=*/true)) return false;
  *dir = path;
  return true;
}

bool MachineNamespaceDir(std::string* dir) {
  dir->clear();
  std::string path = TempFolder() + "/corvane-global";
  if (!EnsureFolder(path, 01777, /*mustBeOwn=*/false)) return false;
  *dir = path;
  return true;
}

}  // namespace platform
