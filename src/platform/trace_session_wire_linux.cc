#include "platform/trace_session_wire_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/namespace_dir.h"
#include "platform/namespace_files.h"
#include "platform/regular_file_linux.h"

namespace platform::trace_wire {
namespace {

// The GUID as 32 hexadecimal digits, short enough for an abstract socket name.
std::string CompactGuid(const Guid& guid) {
  std::string text = GuidToString(guid);
  std::string compact;
  for (char c : text) {
    if (c != '{' && c != '}' && c != '-') compact += c;
  }
  return compact;
}

socklen_t FillAddress(sockaddr_un* address, const char* name, size_t length, bool abstract) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  std::memcpy(address->sun_path + offset, name, length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + length +
                                (abstract ? 0 : 1));
}

// A path needs its terminating zero, an abstract name its leading one: one byte either way.
bool FitsAddress(size_t length) { return length + 1 <= sizeof(sockaddr_un::sun_path); }

// Runs `operation` (bind or connect) on the socket address of folder/name. A path
// longer than a socket address holds is reached through /proc/self/fd/<folder fd>,
// which the kernel resolves to the folder itself.
template <typename Operation>
bool WithFolderAddress(const std::string& folder, const std::string& name, Operation operation) {
  std::string path = folder + "/" + name;
  int folderFd = -1;
  if (!FitsAddress(path.size())) {
    folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
  }
  bool done = false;
  if (FitsAddress(path.size())) {
    sockaddr_un address;
    socklen_t length = FillAddress(&address, path.c_str(), path.size(), false);
    done = operation(reinterpret_cast<sockaddr*>(&address), length);
  } else {
    errno = ENAMETOOLONG;
  }
  if (folderFd >= 0) {
    int saved = errno;
    close(folderFd);
    errno = saved;
  }
  return done;
}

}  // namespace

ControlMessage MakeControlMessage(ControlKind kind, const Guid& controlGuid) {
  ControlMessage message;
  std::memset(&message, 0, sizeof(message));
  message.magic = kControlMagic;
  message.kind = kind;
  message.controlGuid = controlGuid;
  return message;
}

bool ParseControlMessage(const void* data, size_t size, const Guid& controlGuid,
                         ControlMessage* message) {
  if (size != sizeof(ControlMessage)) return false;
  std::memcpy(message, data, sizeof(ControlMessage));
  if (message->magic != kControlMagic || !(message->controlGuid == controlGuid)) return false;
  switch (message->kind) {
    case ControlKind::kHello:
    case ControlKind::kEnable:
    case ControlKind::kDisable:
      return true;
  }
  return false;
}

bool ResolveRendezvous(const Guid& controlGuid, Rendezvous* rendezvous) {
  std::string userFolder;
  if (!UserNamespaceDir(&userFolder)) return false;
  struct stat info;
  if (stat(userFolder.c_str(), &info) != 0) return false;
  char folderId[48];
  std::snprintf(folderId, sizeof(folderId), "%llx-%llx",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::string guid = GuidToString(controlGuid);
  rendezvous->traceFolder = userFolder + "/trace";
  rendezvous->sessionName = guid + ".session";
  rendezvous->lockName = guid + ".lock";
  rendezvous->stateName = guid + ".state";
  rendezvous->providerPrefix =
      std::string("corvane-trace/") + folderId + "/" + CompactGuid(controlGuid) + "/";
  return true;
}

bool WriteSessionState(int folderFd, const std::string& stateName, const SessionState& state) {
  std::string temporary = stateName + ".new";
  // Made afresh: whatever is in its place (a named pipe would hold the open until a
  // reader came, and with it the session) goes first.
  unlinkat(folderFd, temporary.c_str(), 0);
  int fd = OpenObjectFile(folderFd, temporary, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return false;
  SessionState stamped = state;
  stamped.magic = kControlMagic;
  bool written = write(fd, &stamped, sizeof(stamped)) == static_cast<ssize_t>(sizeof(stamped));
  close(fd);
  return written && renameat(folderFd, temporary.c_str(), folderFd, stateName.c_str()) == 0;
}

bool ReadSessionState(const std::string& folder, const std::string& stateName,
                      SessionState* state) {
  // Every provider reads this while it registers, before main: a named pipe in its
  // place must not hold the process there.
  int fd = OpenRegularFile(folder + "/" + stateName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  ssize_t bytes = read(fd, state, sizeof(*state));
  close(fd);
  return bytes == static_cast<ssize_t>(sizeof(*state)) && state->magic == kControlMagic;
}

std::string ProviderName(const std::string& providerPrefix, uint32_t processId, uint32_t serial) {
  return providerPrefix + std::to_string(processId) + "." + std::to_string(serial);
}

int OpenSeqpacketSocket() {
  return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

bool BindAbstract(int fd, const std::string& name) {
  if (!FitsAddress(name.size())) {
    errno = ENAMETOOLONG;
    return false;
  }
  sockaddr_un address;
  socklen_t length = FillAddress(&address, name.data(), name.size(), true);
  return bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

bool ConnectAbstract(int fd, const std::string& name) {
  if (!FitsAddress(name.size())) {
    errno = ENAMETOOLONG;
    return false;
  }
  sockaddr_un address;
  socklen_t length = FillAddress(&address, name.data(), name.size(), true);
  return connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

bool BindInFolder(int fd, const std::string& folder, const std::string& name) {
  return WithFolderAddress(folder, name, [fd](const sockaddr* address, socklen_t length) {
    return bind(fd, address, length) == 0;
  });
}

bool ConnectInFolder(int fd, const std::string& folder, const std::string& name) {
  return WithFolderAddress(folder, name, [fd](const sockaddr* address, socklen_t length) {
    return connect(fd, address, length) == 0;
  });
}

bool PeerIsSameUser(int fd) {
  ucred credentials;
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == geteuid();
}

void WidenSendBuffer(int fd) {
  // The kernel caps the request at its configured maximum; that is all we want.
  int bytes = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

int SendWithoutWaiting(int fd, const void* data, size_t size) {
  ssize_t sent = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) return errno;
  return static_cast<size_t>(sent) == size ? 0 : EMSGSIZE;
}

}  // namespace platform::trace_wire
