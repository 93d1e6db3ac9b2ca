// Message loops and the sending side of window messages. See message.h; receiving is
// in message_pump.h, the wire format in message_wire.h.
//
// A post or send opens a connection of its own to the window's socket, so messages of
// different senders never interleave, the receiver learns each sender's user from the
// connection, and a reply has an obvious way back. Connecting never blocks: a full
// backlog (a hung owner with thousands of messages waiting) fails the post at once.
#include "platform/message.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/descriptor_passing_linux.h"
#include "platform/last_error.h"
#include "platform/message_pump.h"
#include "platform/message_wire.h"
#include "platform/window_record.h"
#include "platform/window_table.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects to a window's socket. -1 with GetLastError() set when the window is gone
// (its dead owner's leftovers are removed on the way) or cannot take more messages.
int ConnectToWindow(HWND window) {
  std::string folder;
  if (window == 0 || !WindowsFolder(&folder)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  WindowAddress address(folder, window);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return -1;
  }
  if (address.valid() && connect(fd, address.get(), address.length()) == 0) return fd;
  const int error = errno;
  close(fd);
  if (error == EAGAIN) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return -1;
  }
  if (error == ECONNREFUSED) RemoveDeadWindow(folder, window);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return -1;
}

// A payload too large for one packet travels as an anonymous memory file.
int PayloadFile(const void* data, uint32_t bytes) {
  int fd = memfd_create("corvane-copydata", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const auto* from = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < bytes) {
    ssize_t wrote = write(fd, from + done, bytes - done);
    if (wrote <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(wrote);
  }
  return fd;
}

bool SendPacket(int fd, WireHeader header, const COPYDATASTRUCT* copyData) {
  iovec parts[2] = {{&header, sizeof header}, {nullptr, 0}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  int payloadFd = -1;
  if (copyData) {
    header.copyDwData = copyData->dwData;
    header.copyCbData = copyData->cbData;
    if (copyData->cbData > kWireInlinePayload) {
      payloadFd = PayloadFile(copyData->lpData, copyData->cbData);
      if (payloadFd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
      }
      header.flags = kWirePayloadInFile;
      AttachDescriptor(&message, control, sizeof control, payloadFd);
    } else if (copyData->cbData > 0) {
      parts[1] = {const_cast<void*>(copyData->lpData), copyData->cbData};
      message.msg_iovlen = 2;
    }
  }
  ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  if (payloadFd >= 0) close(payloadFd);
  if (sent !=
      static_cast<ssize_t>(sizeof header + (message.msg_iovlen == 2 ? parts[1].iov_len : 0))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

WireHeader MakeHeader(WireKind kind, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  WireHeader header = NewWireHeader(kind, window, message);
  header.wParam = wParam;
  header.lParam = message == WM_COPYDATA ? 0 : lParam;
  return header;
}

enum class ReplyResult { kAnswered, kNoAnswer, kTimedOut };

// Reads the reply. A descriptor that came with it becomes the result when the sender
// asked for a handle; otherwise it is closed, and the handler's result stands.
ReplyResult ReadReply(int fd, bool takeHandle, LRESULT* result) {
  WireReply reply{};
  iovec part{&reply, sizeof reply};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  std::vector<int> fds;
  if (got > 0) CollectDescriptors(&message, &fds);
  const bool valid = got == static_cast<ssize_t>(sizeof reply) && reply.magic == kWireReplyMagic &&
                     fds.size() == ((reply.flags & kWireReplyHasHandle) ? 1u : 0u);
  if (!valid) {
    for (int received : fds) close(received);
    return ReplyResult::kNoAnswer;
  }
  if (!fds.empty() && !takeHandle) {
    close(fds[0]);
    fds.clear();
  }
  *result = fds.empty() ? reply.result : fds[0];
  return ReplyResult::kAnswered;
}

// Waits for the reply on `fd`, handling messages sent to the calling thread's own
// windows meanwhile (so two threads sending to each other do not deadlock).
ReplyResult AwaitReply(int fd, uint32_t timeoutMs, bool takeHandle, LRESULT* result) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue(false);
  for (;;) {
    int waitMs = -1;
    if (timeoutMs != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) return ReplyResult::kTimedOut;
      waitMs = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    }
    bool replyReady = false;
    if (queue) {
      PumpQueue(*queue, waitMs, fd, &replyReady);
    } else {
      pollfd entry{fd, POLLIN, 0};
      replyReady = poll(&entry, 1, waitMs) > 0;
    }
    if (replyReady) return ReadReply(fd, takeHandle, result);
    if (timeoutMs != INFINITE && Clock::now() >= deadline) return ReplyResult::kTimedOut;
  }
}

// The common road of SendMessage and SendMessageTimeout. False with GetLastError() set
// when nothing answered.
bool Send(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
          bool takeHandle, LRESULT* result) {
  *result = 0;
  const COPYDATASTRUCT* copyData = nullptr;
  if (message == WM_COPYDATA) {
    copyData = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!copyData || copyData->cbData > kMaxCopyDataBytes ||
        (copyData->cbData > 0 && !copyData->lpData)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  if (std::optional<WindowEntry> entry = FindWindowEntry(window)) {
    if (entry->owner->threadId == GetCurrentThreadId()) {
      *result = CallDirectly(entry->proc, window, message, wParam, lParam);
      return true;
    }
  }
  int fd = ConnectToWindow(window);
  if (fd < 0) return false;
  Connection connection(fd);
  if (!SendPacket(fd, MakeHeader(WireKind::kSend, window, message, wParam, lParam), copyData)) {
    return false;
  }
  switch (AwaitReply(fd, timeoutMs, takeHandle, result)) {
    case ReplyResult::kAnswered:
      return true;
    case ReplyResult::kTimedOut:
      SetLastError(ERROR_TIMEOUT);
      return false;
    case ReplyResult::kNoAnswer:
      break;
  }
  // The owner died, or destroyed the window, before it answered.
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

bool Matches(const MSG& message, HWND window, uint32_t filterMin, uint32_t filterMax) {
  if (window != 0 && message.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return message.message >= filterMin && message.message <= filterMax;
}

bool TakePosted(ThreadQueue& queue, MSG* message, HWND window, uint32_t filterMin,
                uint32_t filterMax, bool remove) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!Matches(*it, window, filterMin, filterMax)) continue;
    *message = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  return false;
}

}  // namespace

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(gettid()); }

int GetMessage(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax) {
  std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue(true);
  if (!message || !queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  while (!TakePosted(*queue, message, window, filterMin, filterMax, /*remove=*/true)) {
    PumpQueue(*queue, -1, -1, nullptr);
  }
  return message->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax,
                 uint32_t removeFlags) {
  std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue(true);
  if (!queue) return false;
  PumpQueue(*queue, 0, -1, nullptr);
  MSG taken;
  if (!TakePosted(*queue, &taken, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)) {
    return false;
  }
  if (message) *message = taken;
  return true;
}

bool TranslateMessage(const MSG* /*message*/) { return false; }

LRESULT DispatchMessage(const MSG* message) {
  if (!message || message->hwnd == 0) return 0;
  std::optional<WindowEntry> entry = FindWindowEntry(message->hwnd);
  if (!entry || entry->owner->threadId != GetCurrentThreadId()) return 0;
  return CallDirectly(entry->proc, message->hwnd, message->message, message->wParam,
                      message->lParam);
}

bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return false;
  }
  int fd = ConnectToWindow(window);
  if (fd < 0) return false;
  Connection connection(fd);
  return SendPacket(fd, MakeHeader(WireKind::kPost, window, message, wParam, lParam), nullptr);
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> queue = FindThreadQueue(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  PostToQueue(*queue, MSG{0, message, wParam, lParam});
  return true;
}

void PostQuitMessage(int exitCode) {
  if (std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue(true)) {
    PostToQueue(*queue, MSG{0, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
  }
}

LRESULT SendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  Send(window, message, wParam, lParam, INFINITE, /*takeHandle=*/false, &result);
  return result;
}

LRESULT SendMessageForHandle(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  Send(window, message, wParam, lParam, INFINITE, /*takeHandle=*/true, &result);
  return result;
}

LRESULT SendMessageTimeout(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam,
                           uint32_t /*flags*/, uint32_t timeoutMs, LRESULT* result) {
  LRESULT answer = 0;
  bool answered = Send(window, message, wParam, lParam, timeoutMs, /*takeHandle=*/false, &answer);
  if (result) *result = answer;
  return answered ? 1 : 0;
}

}  // namespace platform
