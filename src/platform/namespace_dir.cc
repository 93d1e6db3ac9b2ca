#include "platform/namespace_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/known_folders.h"

namespace platform {

bool EnsureNamespaceFolder(const std::string& path, mode_t mode, bool mustBeOwn) {
  // Looked at first: the folder is there on every call but the first, and making it
  // costs more than looking.
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    if (mkdir(path.c_str(), mode) == 0) {
      chmod(path.c_str(), mode);  // the umask may have narrowed it
    } else if (errno != EEXIST) {
      return false;
    }
    if (lstat(path.c_str(), &info) != 0) return false;
  }
  if (!S_ISDIR(info.st_mode)) return false;
  const bool own = info.st_uid == geteuid();
  mode_t granted = info.st_mode & 07777;
  // A maker killed between mkdir and chmod leaves the folder as narrow as its umask
  // made it, refused by every later call. Narrower than asked, nobody else can have
  // been in it, so its owner finishes the job.
  if (own && granted != mode && (granted & ~mode) == 0) {
    if (chmod(path.c_str(), mode) != 0) return false;
    granted = mode;
  }
  if (mustBeOwn) return own && (granted & 077) == 0;
  return (granted & mode) == mode;
}

bool UserNamespaceDir(std::string* dir) {
  dir->clear();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = runtime && *runtime ? std::string(runtime) + "/corvane"
                                         : "/tmp/corvane-" + std::to_string(geteuid());
  if (!EnsureNamespaceFolder(path, 0700, /*mustBeOwn=*/true)) return false;
  *dir = path;
  return true;
}

bool MachineNamespaceDir(std::string* dir) {
  dir->clear();
  std::string path = TempFolder() + "/corvane-global";
  if (!EnsureNamespaceFolder(path, 01777, /*mustBeOwn=*/false)) return false;
  *dir = path;
  return true;
}

}  // namespace platform
