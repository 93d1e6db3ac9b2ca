// Trace providers: registration, the control thread, and TraceEvent.
//
// What it stands for. Classic registration-based event tracing: a process registers a
// control callback under a control GUID; a trace session enables the provider with a
// level, the callback learns the session's logger handle and level, and the provider
// sends event records to that handle until the session disables it. A record sent to
// a session that has gone fails with ERROR_INVALID_HANDLE (6). Several providers of
// one GUID (several processes) are enabled by one session, whichever started first.
//
// How. Each side listens on a SOCK_SEQPACKET socket (trace_session_wire_linux.h): the
// session at a path in the user's 0700 namespace folder, each provider under an
// abstract name that carries the GUID, its process id and a serial. Whichever comes
// second makes the connection:
//   - a provider registering while a session listens connects to the session's path,
//     reads the session's state file and, when the session enables its providers,
//     calls the enable callback before registration returns (as the platform it
//     mirrors does, so a short process loses none of its first messages); it says
//     hello (who it is, what it applied) and the session answers with an enable only
//     when its level or handle has changed meanwhile;
//   - a session starting while providers run finds their names in /proc/net/unix,
//     connects to each, and sends enable.
// Both sides check that the peer runs as the same user (SO_PEERCRED). A provider has
// one control thread once the process asks for it (ServeTraceSessions), blocked in
// poll() on its listener and its connections; it runs the control callback, one call
// at a time, for enable and disable messages. Until then a session that connects
// waits in the listener's queue, its enable in the connection, and loses nothing. Records
// go over the same connection, sent by the thread that calls TraceEvent with
// MSG_DONTWAIT: a session that is behind costs the provider a dropped record
// (ERROR_NOT_ENOUGH_MEMORY, as when a session runs out of buffers), never a wait. A
// connection holds as many records in flight as its send buffer (a few hundred
// kilobytes), so a session that is briefly descheduled loses nothing.
//
// Cost. Registration is a handful of system calls (bench/trace_bench.cc); it never
// waits on another process: connects to local sockets either complete at once or fail
// at once, and the session's state is a file read. While nothing listens the provider
// is a socket, an eventfd and, once asked for, one sleeping thread.
//
// Crashes and races.
//   - A provider that ends without unregistering (the launcher ends by _exit, or a
//     crash) leaves nothing behind: its abstract name goes with its socket, and the
//     session sees the connection close.
//   - A session that ends without disabling leaves its providers enabled until their
//     next TraceEvent, which fails with 6 (the connection reports EPIPE), as the
//     platform it mirrors does when the logger handle has gone. The control thread also
//     sees the connection close and forgets the session, so later sends fail with 6.
//   - A provider that registers while a session starts or looks for providers may be
//     reached both ways. The session keeps both connections and sends its enables and
//     disables over both; the provider sends each record over the one connection it
//     was enabled on last, so records arrive once (the callback may hear the same
//     enable twice).
//   - A session that closes with records unread resets the connection: the provider's
//     next read reports ECONNRESET before the session's last messages, and reads on,
//     so a disable sent just before closing still reaches the callback.
//   - Only the control thread closes connections; TraceEvent marks a broken one under
//     the table lock, so a descriptor is never closed while another thread sends on it.
//   - Another user can connect to a provider's abstract name (the abstract namespace
//     has no permissions) but is refused at once by the credential check.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accept_linux.h"
#include "platform/file_time.h"
#include "platform/last_error.h"
#include "platform/trace_session.h"
#include "platform/trace_session_wire_linux.h"

namespace platform {
namespace {

using trace_wire::ControlKind;
using trace_wire::ControlMessage;

constexpr uint32_t kEnableBufferMagic = 0x42455254;
constexpr size_t kMaxRegistrations = 8;
// The callback only takes a lock and prints a line; a small stack keeps the thread
// cheap to create.
constexpr size_t kControlThreadStack = 256 * 1024;
constexpr int kListenBacklog = 16;
constexpr int kNameAttempts = 8;

// The session that enabled a registration, as TraceEvent needs it.
struct EnabledSession {
  TRACEHANDLE loggerHandle = 0;
  uint8_t level = 0;
  int fd = -1;  // its connection; -1 once the connection broke
};

struct Registration {
  TraceControlCallbackFn callback = nullptr;
  void* context = nullptr;
  Guid controlGuid{};
  size_t slot = 0;
  int listenFd = -1;
  int wakeFd = -1;               // tells the control thread to stop
  std::vector<int> connections;  // the control thread's alone once it runs
  pthread_t thread{};
  bool threadRunning = false;  // under g_tableMutex
  bool stopping = false;       // under g_tableMutex

  ~Registration() {
    for (int fd : connections) close(fd);
    if (listenFd >= 0) close(listenFd);
    if (wakeFd >= 0) close(wakeFd);
  }
};

// Guards both tables. TraceEvent sends under it, which never waits (MSG_DONTWAIT).
constinit std::mutex g_tableMutex;
constinit Registration* g_registrations[kMaxRegistrations] = {};
constinit EnabledSession g_sessions[kMaxRegistrations] = {};
constinit std::atomic<uint32_t> g_nextSerial{0};

EnabledSession* FindSessionLocked(TRACEHANDLE loggerHandle) {
  if (loggerHandle == 0) return nullptr;
  for (EnabledSession& session : g_sessions) {
    if (session.loggerHandle == loggerHandle) return &session;
  }
  return nullptr;
}

void CallControlCallback(const Registration& registration, uint32_t request,
                         TRACEHANDLE loggerHandle, uint8_t level) {
  TraceEnableBuffer buffer{kEnableBufferMagic, level, loggerHandle};
  uint32_t size = sizeof(buffer);
  registration.callback(request, registration.context, &size, &buffer);
}

void HandleEnable(const Registration& registration, int fd, const ControlMessage& message) {
  uint8_t level = static_cast<uint8_t>(message.level);
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_sessions[registration.slot] = EnabledSession{message.loggerHandle, level, fd};
  }
  CallControlCallback(registration, WMI_ENABLE_EVENTS, message.loggerHandle, level);
}

void HandleDisable(const Registration& registration, int fd, const ControlMessage& message) {
  auto isThisSession = [&] {
    const EnabledSession& session = g_sessions[registration.slot];
    return session.loggerHandle == message.loggerHandle && session.fd == fd;
  };
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (!isThisSession()) return;  // a session that was replaced meanwhile
  }
  CallControlCallback(registration, WMI_DISABLE_EVENTS, message.loggerHandle, 0);
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (isThisSession()) g_sessions[registration.slot] = EnabledSession{};
}

// Forgets the session behind a closed connection; its handle stays known but
// broken, so TraceEvent keeps answering 6 until the next enable.
void ForgetConnection(const Registration& registration, int fd) {
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    EnabledSession& session = g_sessions[registration.slot];
    if (session.fd == fd) session.fd = -1;
  }
  close(fd);
}

// Reads every waiting control message; false once the peer has closed.
bool ServeConnection(const Registration& registration, int fd) {
  for (;;) {
    alignas(ControlMessage) unsigned char data[sizeof(ControlMessage) + 1];
    ssize_t received = recv(fd, data, sizeof(data), MSG_DONTWAIT);
    if (received == 0) return false;
    // A session that closed with our records unread makes the next read report
    // ECONNRESET before the messages it sent last (its disable); read on for those.
    if (received < 0 && errno == ECONNRESET) continue;
    if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    ControlMessage message;
    if (!trace_wire::ParseControlMessage(data, static_cast<size_t>(received),
                                         registration.controlGuid, &message)) {
      continue;  // not ours to act on
    }
    if (message.kind == ControlKind::kEnable) HandleEnable(registration, fd, message);
    if (message.kind == ControlKind::kDisable) HandleDisable(registration, fd, message);
  }
}

void AcceptSessions(Registration* registration) {
  for (;;) {
    int fd = AcceptWaiting(registration->listenFd);
    if (fd < 0) return;
    if (!trace_wire::PeerIsSameUser(fd)) {
      close(fd);
      continue;
    }
    trace_wire::WidenSendBuffer(fd);
    registration->connections.push_back(fd);
  }
}

void* ControlThreadMain(void* argument) {
  prctl(PR_SET_NAME, "trace-control");
  auto* registration = static_cast<Registration*>(argument);
  std::vector<pollfd> polled;
  for (;;) {
    polled.clear();
    polled.push_back({registration->wakeFd, POLLIN, 0});
    polled.push_back({registration->listenFd, POLLIN, 0});
    for (int fd : registration->connections) polled.push_back({fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (polled[0].revents != 0) return nullptr;
    if (polled[1].revents != 0) AcceptSessions(registration);
    for (size_t i = 2; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      int fd = polled[i].fd;
      if (ServeConnection(*registration, fd)) continue;
      ForgetConnection(*registration, fd);
      std::erase(registration->connections, fd);
    }
  }
}

// Starts the control thread with every signal blocked: signals are for the threads
// the program itself runs.
bool StartControlThread(Registration* registration) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kControlThreadStack);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  int result = pthread_create(&registration->thread, &attributes, ControlThreadMain, registration);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return result == 0;
}

// What registration learned from a session that listens already.
struct ListeningSession {
  int fd = -1;
  bool enabled = false;
  TRACEHANDLE loggerHandle = 0;
  uint8_t level = 0;
};

// When a session listens already, connects to it, reads whether it enables its
// providers, and says hello with what this provider applies from that, so the session
// only sends an enable when something differs. No session (or one that cannot take
// us now) is not an error: a session that starts later finds the provider by its name.
ListeningSession ConnectToListeningSession(const Guid& controlGuid,
                                           const trace_wire::Rendezvous& rendezvous,
                                           uint32_t serial) {
  ListeningSession session;
  int fd = trace_wire::OpenSeqpacketSocket();
  if (fd < 0) return session;
  if (!trace_wire::ConnectInFolder(fd, rendezvous.traceFolder, rendezvous.sessionName) ||
      !trace_wire::PeerIsSameUser(fd)) {
    close(fd);
    return session;
  }
  trace_wire::SessionState state;
  if (trace_wire::ReadSessionState(rendezvous.traceFolder, rendezvous.stateName, &state) &&
      state.enabled != 0) {
    session.enabled = true;
    session.loggerHandle = state.loggerHandle;
    session.level = static_cast<uint8_t>(state.level);
  }
  ControlMessage hello = trace_wire::MakeControlMessage(ControlKind::kHello, controlGuid);
  hello.processId = static_cast<uint32_t>(getpid());
  hello.serial = serial;
  hello.loggerHandle = session.enabled ? session.loggerHandle : 0;
  hello.level = session.level;
  if (trace_wire::SendWithoutWaiting(fd, &hello, sizeof(hello)) != 0) {
    close(fd);
    return ListeningSession{};
  }
  trace_wire::WidenSendBuffer(fd);
  session.fd = fd;
  return session;
}

bool ClaimSlot(Registration* registration) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (size_t slot = 0; slot < kMaxRegistrations; ++slot) {
    if (g_registrations[slot] == nullptr) {
      g_registrations[slot] = registration;
      g_sessions[slot] = EnabledSession{};
      registration->slot = slot;
      return true;
    }
  }
  return false;
}

void ReleaseSlot(size_t slot) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_registrations[slot] = nullptr;
  g_sessions[slot] = EnabledSession{};
}

uint32_t CurrentThreadId() {
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

uint32_t ErrorFromSendFailure(int error) {
  switch (error) {
    // The session is behind, or the kernel is short of memory for the moment: this
    // record is lost, the session is not.
    case EAGAIN:
    case ENOBUFS:
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMSGSIZE:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_INVALID_HANDLE;  // EPIPE, ECONNRESET, ENOTCONN: the session is gone
  }
}

// Binds the provider's name. The name is easy to foresee and an abstract socket name
// belongs to nobody, so another user may have taken ours to keep us from being
// traced: a taken name is tried again with a serial nobody can foresee, which the
// hello carries to the session like any other.
bool BindProviderName(int fd, const std::string& prefix, uint32_t* serial) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (attempt > 0 && getrandom(serial, sizeof *serial, 0) != sizeof *serial) return false;
    const std::string name =
        trace_wire::ProviderName(prefix, static_cast<uint32_t>(getpid()), *serial);
    if (trace_wire::BindAbstract(fd, name)) return true;
    if (errno != EADDRINUSE) return false;
  }
  return false;
}

}  // namespace

uint32_t RegisterTraceGuids(TraceControlCallbackFn callback, void* context, const Guid& controlGuid,
                            const Guid& /*eventClassGuid*/, TRACEHANDLE* registrationHandle) {
  // The event class GUID travels in every record; the session needs nothing else of it.
  if (callback == nullptr || registrationHandle == nullptr) return ERROR_INVALID_PARAMETER;
  *registrationHandle = 0;
  trace_wire::Rendezvous rendezvous;
  if (!trace_wire::ResolveRendezvous(controlGuid, &rendezvous)) return ERROR_ACCESS_DENIED;

  auto registration = std::make_unique<Registration>();
  registration->callback = callback;
  registration->context = context;
  registration->controlGuid = controlGuid;
  uint32_t serial = g_nextSerial.fetch_add(1, std::memory_order_relaxed);
  registration->listenFd = trace_wire::OpenSeqpacketSocket();
  if (registration->listenFd < 0 ||
      !BindProviderName(registration->listenFd, rendezvous.providerPrefix, &serial) ||
      listen(registration->listenFd, kListenBacklog) != 0) {
    return ErrorFromErrno(errno);
  }
  registration->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (registration->wakeFd < 0) return ErrorFromErrno(errno);
  ListeningSession session = ConnectToListeningSession(controlGuid, rendezvous, serial);
  if (session.fd >= 0) registration->connections.push_back(session.fd);

  if (!ClaimSlot(registration.get())) return ERROR_NOT_ENOUGH_MEMORY;
  if (session.enabled) {
    {
      std::lock_guard<std::mutex> lock(g_tableMutex);
      g_sessions[registration->slot] =
          EnabledSession{session.loggerHandle, session.level, session.fd};
    }
    // No control thread runs before ServeTraceSessions, so callbacks still come one at
    // a time.
    CallControlCallback(*registration, WMI_ENABLE_EVENTS, session.loggerHandle, session.level);
  }
  *registrationHandle = registration->slot + 1;
  registration.release();  // owned by the table until UnregisterTraceGuids
  return ERROR_SUCCESS;
}

void ServeTraceSessions() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  for (Registration* registration : g_registrations) {
    if (registration == nullptr || registration->threadRunning || registration->stopping) continue;
    // A registration whose thread cannot start goes on serving only the session it met
    // at registration; the next call tries again.
    registration->threadRunning = StartControlThread(registration);
  }
}

uint32_t UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
  if (registrationHandle == 0 || registrationHandle > kMaxRegistrations) {
    return ERROR_INVALID_HANDLE;
  }
  size_t slot = registrationHandle - 1;
  Registration* registration;
  bool threadRunning = false;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    registration = g_registrations[slot];
    if (registration == nullptr || registration->stopping) return ERROR_INVALID_HANDLE;
    // The control thread cannot wait for itself.
    if (registration->threadRunning && pthread_equal(pthread_self(), registration->thread)) {
      return ERROR_INVALID_PARAMETER;
    }
    registration->stopping = true;
    threadRunning = registration->threadRunning;
  }
  if (threadRunning) {
    uint64_t one = 1;
    if (write(registration->wakeFd, &one, sizeof(one)) != sizeof(one)) {
      // An eventfd write only fails on overflow, which leaves it readable anyway.
    }
    pthread_join(registration->thread, nullptr);
  }
  ReleaseSlot(slot);
  delete registration;
  return ERROR_SUCCESS;
}

TRACEHANDLE GetTraceLoggerHandle(void* buffer) {
  auto* enable = static_cast<const TraceEnableBuffer*>(buffer);
  if (enable == nullptr || enable->magic != kEnableBufferMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_TRACEHANDLE;
  }
  return enable->loggerHandle;
}

uint8_t GetTraceEnableLevel(TRACEHANDLE loggerHandle) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  const EnabledSession* session = FindSessionLocked(loggerHandle);
  if (session == nullptr || session->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return session->level;
}

uint32_t TraceEvent(TRACEHANDLE loggerHandle, const void* record) {
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  const auto* bytes = static_cast<const unsigned char*>(record);
  uint16_t size;
  std::memcpy(&size, bytes, sizeof(size));
  if (size < kTraceHeaderSize) return ERROR_INVALID_PARAMETER;

  // The header fields the platform fills in go into a copy; the caller's record is
  // sent as it is after them.
  unsigned char head[24];
  std::memcpy(head, bytes, sizeof(head));
  uint32_t threadId = CurrentThreadId();
  uint32_t processId = static_cast<uint32_t>(getpid());
  uint64_t timestamp = CurrentFileTime();
  std::memcpy(head + 8, &threadId, sizeof(threadId));
  std::memcpy(head + 12, &processId, sizeof(processId));
  std::memcpy(head + 16, &timestamp, sizeof(timestamp));
  iovec parts[2] = {{head, sizeof(head)},
                    {const_cast<unsigned char*>(bytes) + sizeof(head), size - sizeof(head)}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;

  std::lock_guard<std::mutex> lock(g_tableMutex);
  EnabledSession* session = FindSessionLocked(loggerHandle);
  if (session == nullptr || session->fd < 0) return ERROR_INVALID_HANDLE;
  ssize_t sent = sendmsg(session->fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent == static_cast<ssize_t>(size)) return ERROR_SUCCESS;
  uint32_t error = ErrorFromSendFailure(sent < 0 ? errno : EMSGSIZE);
  // The control thread closes the descriptor when it sees the hang-up; until then
  // nobody sends on it again.
  if (error == ERROR_INVALID_HANDLE) session->fd = -1;
  return error;
}

}  // namespace platform
