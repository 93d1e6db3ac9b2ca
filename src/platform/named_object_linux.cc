// Object files: create-or-open under the namespace's creation lock, flocks for the
// lifetime rule, the state page for the kind and the waits. See named_object.h.
#include "platform/named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/last_error.h"
#include "platform/namespace_files.h"
#include "platform/sync_state.h"

namespace platform {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";
constexpr size_t kMaxObjectName = 260;  // MAX_PATH, as Windows limits object names

struct ObjectPath {
  std::string folder;
  std::string file;  // escaped name inside folder
};

bool ResolveName(const std::string& name, ObjectPath* path) {
  std::string_view rest = name;
  bool machineWide = false;
  if (rest.starts_with(kGlobalPrefix)) {
    machineWide = true;
    rest.remove_prefix(kGlobalPrefix.size());
  } else if (rest.starts_with(kLocalPrefix)) {
    rest.remove_prefix(kLocalPrefix.size());
  }
  if (rest.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string plain(rest);
  if (NameLengthInUnits(plain) > kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  path->file = EscapeForFileName(plain);
  return NamespaceSubfolder(machineWide, "objects", &path->folder);
}

// A handle over an object file's open descriptor: the flock that keeps the object
// alive is already held; maps the state page and checks the kind.
Handle AttachState(int fd, HandleKind kind) {
  SyncState* state = MapState(fd);
  if (!state) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return Handle();
  }
  if (state->magic != kObjectMagic || state->kind != static_cast<uint32_t>(kind)) {
    // Windows answers a name taken by another kind of object with this error.
    UnmapState(state);
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return Handle();
  }
  return Handle::WithState(fd, kind, state);
}

void InitState(SyncState* state, const ObjectRequest& request) {
  state->kind = static_cast<uint32_t>(request.kind);
  state->dataSize = request.dataSize;
  if (request.kind == HandleKind::kEvent) {
    InitEventState(state, request.manualReset, request.initialState);
  } else if (request.kind == HandleKind::kMutex) {
    InitMutexState(state, request.initialState);
  }
  state->magic = kObjectMagic;  // last: a file without it is not a finished object
}

// Sizes a fresh file (zero-filled by the kernel) and writes its state page. The pages
// are taken here: a sparse file finds them only when first written through a mapping,
// where a full file system can answer with nothing but SIGBUS.
bool InitializeFile(int fd, const ObjectRequest& request) {
  const off_t bytes = static_cast<off_t>(StatePageBytes() + request.dataSize);
  if (ftruncate(fd, bytes) != 0) return false;
  if (const int error = posix_fallocate(fd, 0, bytes); error != 0) {
    errno = error;
    return false;
  }
  SyncState* state = MapState(fd);
  if (!state) return false;
  InitState(state, request);
  UnmapState(state);
  return true;
}

enum class Existing { kLive, kGone, kRefused };

// Opens an existing object file and joins its holders. A file nobody holds is a
// crashed holder's leftover: it is deleted and reported as gone.
Existing JoinExisting(const ObjectPath& path, int* fdOut) {
  std::string full = path.folder + "/" + path.file;
  int fd = OpenObjectFile(AT_FDCWD, full, O_RDWR);
  if (fd < 0) {
    if (errno == ENOENT) return Existing::kGone;
    SetLastError(ErrorFromErrno(errno));
    return Existing::kRefused;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return Existing::kRefused;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it. We hold the creation lock, so nobody is creating it either.
    // Another user's leftover can only go if we may remove it.
    bool removed = unlink(full.c_str()) == 0;
    close(fd);
    if (removed || info.st_uid == geteuid()) return Existing::kGone;
    SetLastError(ERROR_ACCESS_DENIED);
    return Existing::kRefused;
  }
  if (info.st_uid != geteuid()) {
    // A live object of another user: as on Windows, its default security lets
    // nobody else open it.
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return Existing::kRefused;
  }
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    SetLastError(ErrorFromErrno(errno));
    return Existing::kRefused;
  }
  *fdOut = fd;
  return Existing::kLive;
}

int CreateFresh(const ObjectPath& path, const ObjectRequest& request) {
  std::string full = path.folder + "/" + path.file;
  int fd = OpenObjectFile(AT_FDCWD, full, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_SH) != 0 || !InitializeFile(fd, request)) {
    int error = errno;
    unlink(full.c_str());
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

std::string EscapeObjectName(const std::string& name) { return EscapeForFileName(name); }

Handle CreateNamedObject(const ObjectRequest& request) {
  ObjectPath path;
  if (!ResolveName(request.name, &path)) return Handle();
  FolderLock lock(path.folder);
  if (!lock.held()) return Handle();
  int fd = -1;
  switch (JoinExisting(path, &fd)) {
    case Existing::kLive: {
      Handle handle = AttachState(fd, request.kind);
      if (handle) SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
    case Existing::kRefused:
      return Handle();
    case Existing::kGone:
      break;
  }
  fd = CreateFresh(path, request);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return Handle();
  }
  Handle handle = AttachState(fd, request.kind);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

Handle OpenNamedObject(const std::string& name, HandleKind kind) {
  ObjectPath path;
  if (!ResolveName(name, &path)) return Handle();
  FolderLock lock(path.folder);
  if (!lock.held()) return Handle();
  int fd = -1;
  switch (JoinExisting(path, &fd)) {
    case Existing::kLive:
      return AttachState(fd, kind);
    case Existing::kGone:
      SetLastError(ERROR_FILE_NOT_FOUND);
      return Handle();
    case Existing::kRefused:
      return Handle();
  }
  return Handle();
}

Handle CreateUnnamedObject(const ObjectRequest& request) {
  int fd = memfd_create("corvane-object", MFD_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return Handle();
  }
  if (!InitializeFile(fd, request)) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return Handle();
  }
  Handle handle = AttachState(fd, request.kind);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace platform
