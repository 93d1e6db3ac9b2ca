// What providers and sessions of trace_session.h agree on: where each side listens,
// the control messages between them, and the socket helpers both use.
//
//   session    a listening SOCK_SEQPACKET socket at <user namespace>/trace/<GUID>.session,
//              guarded by an flock on <GUID>.lock so that one session listens per GUID
//   provider   a listening SOCK_SEQPACKET socket in the abstract namespace, named
//              corvane-trace/<namespace folder id>/<GUID>/<pid>.<serial>; an abstract
//              name vanishes with its socket, so a provider that ends by _exit or a
//              crash leaves nothing behind, and the namespace folder's id keeps
//              processes with different namespace folders (tests) apart
//   state      <GUID>.state beside the session socket: whether the session enables its
//              providers, with which logger handle and level. A provider that registers
//              while a session listens reads it and is enabled before registration
//              returns, as the platform it mirrors calls the enable callback from
//              within the registration, so the first messages of a short process are
//              not lost waiting for the session to answer.
// Records and control messages travel over the connection between a session and each
// provider (two, when each reached the other at once: see trace_session_linux.cc). A control
// message starts with kControlMagic, which no record can start with (a record starts with its
// 16-bit size followed by a zero word).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/trace_session.h"

namespace platform::trace_wire {

constexpr uint32_t kControlMagic = 0x43525443;

enum class ControlKind : uint32_t { kHello = 1, kEnable = 2, kDisable = 3 };

struct ControlMessage {
  uint32_t magic;
  ControlKind kind;
  Guid controlGuid;
  TRACEHANDLE loggerHandle;  // enable, disable; hello: the session it applied, or 0
  uint32_t level;            // enable; hello: the level it applied
  uint32_t processId;        // hello: who is speaking
  uint32_t serial;           // hello: which registration of that process
  uint32_t reserved;
};

ControlMessage MakeControlMessage(ControlKind kind, const Guid& controlGuid);
// True when the bytes are a well-formed control message for `controlGuid`.
bool ParseControlMessage(const void* data, size_t size, const Guid& controlGuid,
                         ControlMessage* message);

// Where the providers and the session of one control GUID meet.
struct Rendezvous {
  std::string traceFolder;     // <user namespace>/trace
  std::string sessionName;     // "<GUID>.session", inside traceFolder
  std::string lockName;        // "<GUID>.lock", inside traceFolder
  std::string stateName;       // "<GUID>.state", inside traceFolder
  std::string providerPrefix;  // abstract-name prefix shared by the GUID's providers
};
bool ResolveRendezvous(const Guid& controlGuid, Rendezvous* rendezvous);

// What the session tells providers that register while it listens.
struct SessionState {
  uint32_t magic;
  uint32_t enabled;
  TRACEHANDLE loggerHandle;
  uint32_t level;
  uint32_t reserved;
};
// Replaces the state file at once (a new file renamed over the old one), so a reader
// sees the old state or the new one.
bool WriteSessionState(int folderFd, const std::string& stateName, const SessionState& state);
// False when there is no well-formed state file.
bool ReadSessionState(const std::string& folder, const std::string& stateName, SessionState* state);

// "<prefix><pid>.<serial>"
std::string ProviderName(const std::string& providerPrefix, uint32_t processId, uint32_t serial);

// A non-blocking, close-on-exec SOCK_SEQPACKET socket, or -1.
int OpenSeqpacketSocket();
// Binds `fd` to / connects `fd` to the abstract name.
bool BindAbstract(int fd, const std::string& name);
bool ConnectAbstract(int fd, const std::string& name);
// Binds / connects to `name` inside `folder`, also when the full path is longer
// than a socket address holds (then through the folder's descriptor).
bool BindInFolder(int fd, const std::string& folder, const std::string& name);
bool ConnectInFolder(int fd, const std::string& folder, const std::string& name);

// True when the connected peer runs as this process's effective user.
bool PeerIsSameUser(int fd);
// Lets the connection hold as many records in flight as the system allows, so a
// session that is briefly busy loses nothing.
void WidenSendBuffer(int fd);
// One message without waiting and without SIGPIPE; the errno of a failure, else 0.
int SendWithoutWaiting(int fd, const void* data, size_t size);

}  // namespace platform::trace_wire
