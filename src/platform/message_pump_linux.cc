// Receiving window messages: accept, check, read, dispatch, reply. See message_pump.h.
#include "platform/message_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/accept_linux.h"
#include "platform/descriptor_passing_linux.h"
#include "platform/last_error.h"
#include "platform/message_wire.h"

namespace platform {
namespace {

constexpr size_t kMaxPendingConnections = 256;
constexpr int kMaxDescriptorsPerPacket = 4;

// What a handler of a sent message may reach: InSendMessage, AttachHandleToReply.
struct SendContext {
  bool fromOtherThread = false;
  int* attachFd = nullptr;
};

thread_local SendContext* t_sendContext = nullptr;

class ScopedSendContext {
 public:
  explicit ScopedSendContext(SendContext* context) : saved_(t_sendContext) {
    t_sendContext = context;
  }
  ~ScopedSendContext() { t_sendContext = saved_; }

 private:
  SendContext* saved_;
};

// Descriptors that arrived with a packet; closed unless taken.
struct ReceivedFds {
  std::vector<int> fds;
  ~ReceivedFds() {
    for (int fd : fds) close(fd);
  }
};

// A message read off its connection. A large copy-data payload comes as a file, which
// is read only when the message is handed to its procedure: every waiting connection's
// packet is read before any procedure runs, and holding all their payloads at once
// would let a sender make this process hold 64 MiB for each connection it opens.
struct Packet {
  WireHeader header{};
  std::vector<uint8_t> payload;  // the inline bytes, or the file's once it is read
  int payloadFile = -1;

  Packet() = default;
  Packet(Packet&& other) noexcept
      : header(other.header),
        payload(std::move(other.payload)),
        payloadFile(std::exchange(other.payloadFile, -1)) {}
  Packet& operator=(Packet&&) = delete;
  ~Packet() {
    if (payloadFile >= 0) close(payloadFile);
  }
};

// The connecting process, or nullopt when it runs as another user.
std::optional<int32_t> SenderOfOurUser(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != geteuid()) {
    return std::nullopt;
  }
  return peer.pid;
}

void AcceptAll(HWND window, int listenFd, std::vector<PendingConnection>* accepted) {
  for (;;) {
    int connection = AcceptWaiting(listenFd);
    if (connection < 0) return;  // all taken, or none can be for now: try next time
    std::optional<int32_t> sender = SenderOfOurUser(connection);
    if (!sender) {
      close(connection);
      continue;
    }
    accepted->push_back({connection, window, *sender});
  }
}

bool PayloadFileFits(int fd, uint32_t bytes) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == bytes;
}

bool ReadPayloadFile(int fd, uint32_t bytes, std::vector<uint8_t>* payload) {
  if (!PayloadFileFits(fd, bytes)) return false;
  payload->resize(bytes);
  size_t done = 0;
  while (done < bytes) {
    ssize_t got = pread(fd, payload->data() + done, bytes - done, static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool ValidHeader(const WireHeader& header, HWND window) {
  if (header.magic != kWireMagic || header.version != kWireVersion) return false;
  if (header.window != window) return false;
  auto kind = static_cast<WireKind>(header.kind);
  if (kind != WireKind::kPost && kind != WireKind::kSend) return false;
  if (header.message == WM_COPYDATA) {
    // Its data points into the sender's memory on Windows too: send only.
    return kind == WireKind::kSend && header.copyCbData <= kMaxCopyDataBytes;
  }
  return header.copyCbData == 0 && header.flags == 0;
}

enum class ReadResult { kPacket, kNotYet, kDrop };

ReadResult ReadPacket(const PendingConnection& connection, Packet* packet) {
  static thread_local std::vector<uint8_t> buffer(sizeof(WireHeader) + kWireInlinePayload);
  iovec part{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerPacket)];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = recvmsg(connection.fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return ReadResult::kNotYet;
  ReceivedFds fds;
  CollectDescriptors(&message, &fds.fds);
  if (got < static_cast<ssize_t>(sizeof(WireHeader))) return ReadResult::kDrop;
  if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return ReadResult::kDrop;
  memcpy(&packet->header, buffer.data(), sizeof(WireHeader));
  const WireHeader& header = packet->header;
  if (!ValidHeader(header, connection.window)) return ReadResult::kDrop;
  const size_t inlineBytes = static_cast<size_t>(got) - sizeof(WireHeader);
  if (header.flags & kWirePayloadInFile) {
    if (header.flags != kWirePayloadInFile || inlineBytes != 0 || fds.fds.size() != 1) {
      return ReadResult::kDrop;
    }
    if (!PayloadFileFits(fds.fds[0], header.copyCbData)) return ReadResult::kDrop;
    packet->payloadFile = fds.fds[0];
    fds.fds.clear();
    return ReadResult::kPacket;
  }
  // The length the sender claims must be the length that came: never trust cbData.
  if (header.flags != 0 || !fds.fds.empty() || inlineBytes != header.copyCbData) {
    return ReadResult::kDrop;
  }
  packet->payload.assign(buffer.data() + sizeof(WireHeader), buffer.data() + got);
  return ReadResult::kPacket;
}

void Reply(int connection, LRESULT result, int attachFd) {
  WireReply reply{kWireReplyMagic, attachFd >= 0 ? kWireReplyHasHandle : 0, result};
  iovec part{&reply, sizeof reply};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (attachFd >= 0) AttachDescriptor(&message, control, sizeof control, attachFd);
  // A sender that gave up (time-out) has closed its end: nothing to do about it.
  sendmsg(connection, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void DispatchSent(ThreadQueue& queue, const PendingConnection& connection, Packet& packet) {
  std::optional<WindowEntry> entry = FindWindowEntry(connection.window);
  if (!entry || entry->owner.get() != &queue) return;  // destroyed meanwhile: answer 0
  const WireHeader& header = packet.header;
  // A payload file that cannot be read (or changed size meanwhile) is dropped unanswered,
  // like a malformed packet.
  if (packet.payloadFile >= 0 &&
      !ReadPayloadFile(packet.payloadFile, header.copyCbData, &packet.payload)) {
    return;
  }
  COPYDATASTRUCT copyData;
  LPARAM lParam = header.lParam;
  if (header.message == WM_COPYDATA) {
    copyData.dwData = header.copyDwData;
    copyData.cbData = header.copyCbData;
    copyData.lpData = packet.payload.empty() ? nullptr : packet.payload.data();
    lParam = reinterpret_cast<LPARAM>(&copyData);
  }
  int attachFd = -1;
  LRESULT result = CallForSentMessage(entry->proc, connection.window, header.message, header.wParam,
                                      lParam, &attachFd);
  Reply(connection.fd, result, attachFd);
  if (attachFd >= 0) close(attachFd);
  packet.payload = std::vector<uint8_t>();  // handled: only one payload is held at a time
}

struct Arrival {
  PendingConnection connection;
  Packet packet;
};

bool Contains(const std::vector<int32_t>& senders, int32_t sender) {
  return std::find(senders.begin(), senders.end(), sender) != senders.end();
}

// A peer that connects and says nothing must not grow the list without limit: the
// oldest connections beyond the bound are closed unread.
void DropOldestBeyondLimit(std::vector<PendingConnection>* pending) {
  if (pending->size() <= kMaxPendingConnections) return;
  const auto excess = static_cast<ptrdiff_t>(pending->size() - kMaxPendingConnections);
  for (auto it = pending->begin(); it != pending->begin() + excess; ++it) close(it->fd);
  pending->erase(pending->begin(), pending->begin() + excess);
}

// Reads the waiting connections in the order they were accepted. A connection whose
// packet is not there yet stays, and so do the later ones of its sender.
std::vector<Arrival> ReadInSendersOrder(std::vector<PendingConnection>* pending) {
  std::vector<Arrival> arrivals;
  std::vector<int32_t> heldBack;
  size_t kept = 0;
  for (const PendingConnection& connection : *pending) {
    if (!Contains(heldBack, connection.sender)) {
      Packet packet;
      switch (ReadPacket(connection, &packet)) {
        case ReadResult::kPacket:
          arrivals.push_back({connection, std::move(packet)});
          continue;
        case ReadResult::kDrop:
          close(connection.fd);
          continue;
        case ReadResult::kNotYet:
          heldBack.push_back(connection.sender);
          break;
      }
    }
    (*pending)[kept++] = connection;
  }
  pending->resize(kept);
  DropOldestBeyondLimit(pending);
  return arrivals;
}

// The connections worth watching: each sender's oldest, since its later ones wait for it.
std::vector<int> OldestPerSender(const std::vector<PendingConnection>& pending) {
  std::vector<int> fds;
  std::vector<int32_t> seen;
  for (const PendingConnection& connection : pending) {
    if (Contains(seen, connection.sender)) continue;
    seen.push_back(connection.sender);
    fds.push_back(connection.fd);
  }
  return fds;
}

// Posted messages join the queue before any procedure runs, so a procedure that pumps
// cannot let a later message of the same sender overtake them.
void HandleArrivals(ThreadQueue& queue, std::vector<Arrival>& arrivals) {
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (const Arrival& arrival : arrivals) {
      const WireHeader& header = arrival.packet.header;
      if (static_cast<WireKind>(header.kind) != WireKind::kPost) continue;
      queue.posted.push_back(
          MSG{arrival.connection.window, header.message, header.wParam, header.lParam});
    }
  }
  for (Arrival& arrival : arrivals) {
    if (static_cast<WireKind>(arrival.packet.header.kind) == WireKind::kSend) {
      DispatchSent(queue, arrival.connection, arrival.packet);
    }
    close(arrival.connection.fd);
  }
}

// Hand-overs from other threads: sockets of windows they destroyed, and the WM_DESTROY
// those windows are still owed.
void TakeHandOvers(ThreadQueue& queue) {
  uint64_t count;
  [[maybe_unused]] ssize_t ignored = read(queue.wakeFd, &count, sizeof count);
  std::vector<int> closing;
  std::vector<WindowEntry> destroyed;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    closing.swap(queue.closing);
    destroyed.swap(queue.destroyed);
  }
  for (int fd : closing) close(fd);
  for (WindowEntry& entry : destroyed) {
    CallDirectly(entry.proc, entry.window, WM_DESTROY, 0, 0);
  }
}

}  // namespace

void PumpQueue(ThreadQueue& queue, int timeoutMs, int extraFd, bool* extraReady) {
  std::vector<std::pair<HWND, int>> sockets = OwnedWindowSockets(queue);
  std::vector<int> waiting = OldestPerSender(queue.pending);
  std::vector<pollfd> polled;
  polled.reserve(2 + sockets.size() + waiting.size());
  polled.push_back({queue.wakeFd, POLLIN, 0});
  for (const auto& socket : sockets) polled.push_back({socket.second, POLLIN, 0});
  for (int fd : waiting) polled.push_back({fd, POLLIN, 0});
  const size_t extraIndex = polled.size();
  if (extraFd >= 0) polled.push_back({extraFd, POLLIN, 0});
  if (extraReady) *extraReady = false;

  int ready = poll(polled.data(), polled.size(), timeoutMs);
  if (ready <= 0) return;  // time-out, or a signal: the caller looks again
  if (extraFd >= 0 && extraReady) *extraReady = polled[extraIndex].revents != 0;

  // Everything this round works on is taken before any procedure runs (see header).
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (polled[1 + i].revents) AcceptAll(sockets[i].first, sockets[i].second, &queue.pending);
  }
  if (polled[0].revents) TakeHandOvers(queue);
  std::vector<Arrival> arrivals = ReadInSendersOrder(&queue.pending);
  HandleArrivals(queue, arrivals);
}

LRESULT CallForSentMessage(const WNDPROC& procedure, HWND window, uint32_t message, WPARAM wParam,
                           LPARAM lParam, int* attachFd) {
  SendContext context{true, attachFd};
  ScopedSendContext scope(&context);
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT CallDirectly(const WNDPROC& procedure, HWND window, uint32_t message, WPARAM wParam,
                     LPARAM lParam) {
  ScopedSendContext scope(nullptr);
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

bool InSendMessage() { return t_sendContext && t_sendContext->fromOtherThread; }

bool AttachHandleToReply(const Handle& handle) { return AttachDescriptorToReply(handle.fd()); }

bool AttachDescriptorToReply(int fd) {
  if (!t_sendContext || !t_sendContext->attachFd || fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  if (*t_sendContext->attachFd >= 0) close(*t_sendContext->attachFd);
  *t_sendContext->attachFd = copy;
  return true;
}

}  // namespace platform
