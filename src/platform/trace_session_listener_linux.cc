// The session side of trace_session.h: listens for the providers of one control GUID,
// enables them, and receives their records. How the two sides meet is told at the top
// of trace_session_linux.cc; this file keeps the connections to each provider, known by
// its name. A provider reached both ways (it said hello while the session found it in
// /proc/net/unix) keeps both: it sends its records over the one it was enabled on, which
// may be either.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/accept_linux.h"
#include "platform/last_error.h"
#include "platform/namespace_dir.h"
#include "platform/namespace_files.h"
#include "platform/trace_session.h"
#include "platform/trace_session_wire_linux.h"

namespace platform {
namespace {

using trace_wire::ControlKind;
using trace_wire::ControlMessage;

// A provider whose hello was lost (its connect found the backlog full) is found by
// looking again now and then: every second unless a test sets it.
std::atomic<std::chrono::milliseconds::rep> g_rescanIntervalMs{1000};
// Records taken from one provider per round, so that a busy one cannot starve the rest.
constexpr int kRecordsPerRound = 256;
constexpr int kListenBacklog = 128;

struct ProviderLink {
  int fd = -1;
  std::string name;  // empty until its hello arrives (connections it made to us)
};

// Names of the listening provider sockets whose abstract name starts with `prefix`,
// without the prefix. /proc/net/unix shows an abstract name with a leading "@".
std::vector<std::string> ListProviderNames(const std::string& prefix) {
  std::vector<std::string> names;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the column titles
  const std::string wanted = "@" + prefix;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refCount, protocol, flags, type, state, inode, path;
    if (!(fields >> slot >> refCount >> protocol >> flags >> type >> state >> inode >> path)) {
      continue;
    }
    constexpr unsigned long kAcceptsConnections = 0x10000;  // a listening socket
    if ((std::strtoul(flags.c_str(), nullptr, 16) & kAcceptsConnections) == 0) continue;
    if (path.compare(0, wanted.size(), wanted) == 0) names.push_back(path.substr(wanted.size()));
  }
  return names;
}

TRACEHANDLE NewLoggerHandle() {
  // Unique among the sessions of this machine while they live: the process id, and a
  // clock reading for sessions one process opens one after another.
  uint64_t ticks =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  TRACEHANDLE handle = (static_cast<uint64_t>(getpid()) << 32) | (ticks & 0xFFFFFFFEu) | 1u;
  return handle == INVALID_TRACEHANDLE ? 1 : handle;
}

}  // namespace

class TraceSession::Impl {
 public:
  Impl(const Guid& controlGuid, trace_wire::Rendezvous rendezvous)
      : controlGuid_(controlGuid), rendezvous_(std::move(rendezvous)) {}

  ~Impl() {
    if (enabled_) Disable();
    for (ProviderLink& link : links_) close(link.fd);
    if (listenFd_ >= 0) {
      close(listenFd_);
      unlinkat(folderFd_, rendezvous_.sessionName.c_str(), 0);
    }
    if (folderFd_ >= 0) close(folderFd_);
    if (lockFd_ >= 0) close(lockFd_);  // lets the next session in
  }

  uint32_t Open() {
    // Created 0700 and owned by us, or refused.
    if (!EnsureNamespaceFolder(rendezvous_.traceFolder, 0700, /*mustBeOwn=*/true)) {
      return ERROR_ACCESS_DENIED;
    }
    folderFd_ = open(rendezvous_.traceFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return ErrorFromErrno(errno);
    lockFd_ = OpenObjectFile(folderFd_, rendezvous_.lockName, O_RDWR | O_CREAT);
    if (lockFd_ < 0) return ErrorFromErrno(errno);
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno);
    }
    // Not enabling anyone yet, whatever a session before us left in the state file.
    loggerHandle_ = NewLoggerHandle();
    if (!PublishState()) return ErrorFromErrno(errno);
    // Holding the lock, whatever socket file is there belongs to a session that died.
    unlinkat(folderFd_, rendezvous_.sessionName.c_str(), 0);
    listenFd_ = trace_wire::OpenSeqpacketSocket();
    if (listenFd_ < 0) return ErrorFromErrno(errno);
    // Providers connect only with write access to the socket, which no umask may take.
    if (!trace_wire::BindInFolder(listenFd_, rendezvous_.traceFolder, rendezvous_.sessionName) ||
        fchmodat(folderFd_, rendezvous_.sessionName.c_str(), 0600, 0) != 0 ||
        listen(listenFd_, kListenBacklog) != 0) {
      uint32_t error = ErrorFromErrno(errno);
      close(listenFd_);
      listenFd_ = -1;
      return error;
    }

    // Listening before looking: a provider that starts from now on connects to us, one
    // that started earlier is in the table.
    ConnectToRunningProviders();
    return ERROR_SUCCESS;
  }

  void Enable(uint8_t level) {
    enabled_ = true;
    level_ = level;
    PublishState();  // first, so that providers registering from now on apply it
    for (const ProviderLink& link : links_) {
      if (!link.name.empty()) SendEnable(link.fd);
    }
  }

  void Disable() {
    enabled_ = false;
    PublishState();
    for (const ProviderLink& link : links_) {
      if (!link.name.empty()) SendDisable(link.fd, loggerHandle_);
    }
  }

  int Pump(int timeoutMs, const RecordSink& sink) {
    const std::chrono::milliseconds rescanInterval(g_rescanIntervalMs);
    auto now = std::chrono::steady_clock::now();
    if (now - lastScan_ >= rescanInterval) ConnectToRunningProviders();
    auto untilScan =
        std::chrono::duration_cast<std::chrono::milliseconds>(lastScan_ + rescanInterval - now);
    int wait = timeoutMs < 0 ? static_cast<int>(untilScan.count())
                             : std::min<int>(timeoutMs, static_cast<int>(untilScan.count()));
    std::vector<pollfd> polled;
    polled.push_back({listenFd_, POLLIN, 0});
    for (const ProviderLink& link : links_) polled.push_back({link.fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), std::max(wait, 0)) < 0) {
      return errno == EINTR ? 0 : -1;
    }
    int records = 0;
    // Links added by the accept below are served from the next round on.
    std::vector<int> closed;
    for (size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      if (!ServeLink(polled[i].fd, sink, &records)) closed.push_back(polled[i].fd);
    }
    for (int fd : closed) DropLink(fd);
    if (polled[0].revents != 0) AcceptProviders();
    return records;
  }

  size_t ProviderCount() const { return linksByName_.size(); }
  TRACEHANDLE loggerHandle() const { return loggerHandle_; }

 private:
  bool PublishState() {
    trace_wire::SessionState state{};
    state.enabled = enabled_ ? 1 : 0;
    state.loggerHandle = loggerHandle_;
    state.level = level_;
    return trace_wire::WriteSessionState(folderFd_, rendezvous_.stateName, state);
  }

  void SendDisable(int fd, TRACEHANDLE loggerHandle) {
    ControlMessage message = trace_wire::MakeControlMessage(ControlKind::kDisable, controlGuid_);
    message.loggerHandle = loggerHandle;
    trace_wire::SendWithoutWaiting(fd, &message, sizeof(message));
  }

  void SendEnable(int fd) {
    ControlMessage message = trace_wire::MakeControlMessage(ControlKind::kEnable, controlGuid_);
    message.loggerHandle = loggerHandle_;
    message.level = level_;
    trace_wire::SendWithoutWaiting(fd, &message, sizeof(message));
  }

  // Adopts a connection to the provider `name`, which has applied `applied` (the
  // logger handle of the session it found enabled at registration, or 0) at
  // `appliedLevel`, and brings it in line with this session. A provider reached both
  // ways keeps both connections: at registration it applied what it read through the
  // one it made, and sends its records there until an enable reaches it through the
  // other, so neither may be closed while it lives. Enables and disables then go over
  // both, and its callback may hear the same enable twice. A connection is named once:
  // a repeated hello changes nothing.
  void AdoptLink(int fd, const std::string& name, TRACEHANDLE applied, uint32_t appliedLevel) {
    auto link = FindLink(fd);
    if (link == links_.end() || !link->name.empty()) return;
    link->name = name;
    ++linksByName_[name];
    bool upToDate = applied == loggerHandle_ && appliedLevel == level_;
    if (enabled_ && !upToDate) SendEnable(fd);
    if (!enabled_ && applied != 0) SendDisable(fd, applied);
  }

  void ConnectToRunningProviders() {
    lastScan_ = std::chrono::steady_clock::now();
    for (const std::string& name : ListProviderNames(rendezvous_.providerPrefix)) {
      if (linksByName_.count(name) != 0) continue;
      int fd = trace_wire::OpenSeqpacketSocket();
      if (fd < 0) return;
      if (!trace_wire::ConnectAbstract(fd, rendezvous_.providerPrefix + name) ||
          !trace_wire::PeerIsSameUser(fd)) {
        close(fd);
        continue;
      }
      links_.push_back({fd, ""});
      AdoptLink(fd, name, 0, 0);
    }
  }

  void AcceptProviders() {
    for (;;) {
      int fd = AcceptWaiting(listenFd_);
      if (fd < 0) return;
      if (!trace_wire::PeerIsSameUser(fd)) {
        close(fd);
        continue;
      }
      links_.push_back({fd, ""});  // named by its hello
    }
  }

  // Takes what the provider sent; false when the connection is over.
  bool ServeLink(int fd, const RecordSink& sink, int* records) {
    for (int round = 0; round < kRecordsPerRound; ++round) {
      ssize_t received = recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      if (received == 0) return false;
      // A provider that closed with our messages unread: its last records still follow.
      if (received < 0 && errno == ECONNRESET) continue;
      if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      size_t size = static_cast<size_t>(received);
      ControlMessage message;
      if (trace_wire::ParseControlMessage(buffer_.data(), size, controlGuid_, &message)) {
        if (message.kind != ControlKind::kHello) continue;
        std::string name = std::to_string(message.processId) + "." + std::to_string(message.serial);
        AdoptLink(fd, name, message.loggerHandle, message.level);
        continue;
      }
      if (IsWholeRecord(size)) {
        sink(buffer_.data(), size);
        ++*records;
      }
    }
    return true;
  }

  bool IsWholeRecord(size_t size) const {
    if (size < kTraceHeaderSize) return false;
    uint16_t declared;
    std::memcpy(&declared, buffer_.data(), sizeof(declared));
    return declared == size;
  }

  std::vector<ProviderLink>::iterator FindLink(int fd) {
    return std::find_if(links_.begin(), links_.end(),
                        [fd](const ProviderLink& link) { return link.fd == fd; });
  }

  void DropLink(int fd) {
    auto it = FindLink(fd);
    if (it == links_.end()) return;
    if (!it->name.empty()) {
      auto named = linksByName_.find(it->name);
      if (--named->second == 0) linksByName_.erase(named);
    }
    close(fd);
    links_.erase(it);
  }

  Guid controlGuid_;
  trace_wire::Rendezvous rendezvous_;
  int folderFd_ = -1;
  int lockFd_ = -1;
  int listenFd_ = -1;
  TRACEHANDLE loggerHandle_ = 0;
  bool enabled_ = false;
  uint8_t level_ = 0;
  std::vector<ProviderLink> links_;
  std::map<std::string, int> linksByName_;  // open connections per provider
  std::chrono::steady_clock::time_point lastScan_{};
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kMaxTraceRecordSize + 1);
};

std::unique_ptr<TraceSession> TraceSession::Open(const Guid& controlGuid, uint32_t* error) {
  uint32_t ignored;
  if (error == nullptr) error = &ignored;
  trace_wire::Rendezvous rendezvous;
  if (!trace_wire::ResolveRendezvous(controlGuid, &rendezvous)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(controlGuid, std::move(rendezvous));
  *error = impl->Open();
  if (*error != ERROR_SUCCESS) return nullptr;
  return std::unique_ptr<TraceSession>(new TraceSession(std::move(impl)));
}

void SetTraceSessionRescanInterval(std::chrono::milliseconds interval) {
  g_rescanIntervalMs = interval.count();
}

TraceSession::TraceSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TraceSession::~TraceSession() = default;

void TraceSession::Enable(uint8_t level) { impl_->Enable(level); }
void TraceSession::Disable() { impl_->Disable(); }
int TraceSession::Pump(int timeoutMs, const RecordSink& sink) {
  return impl_->Pump(timeoutMs, sink);
}
size_t TraceSession::ProviderCount() const { return impl_->ProviderCount(); }
TRACEHANDLE TraceSession::loggerHandle() const { return impl_->loggerHandle(); }

}  // namespace platform
