// Window messages: the per-thread message loop, posted and sent messages, WM_COPYDATA.
//
// Every thread that owns windows (or asked for a queue with PeekMessage) has a message
// queue: the sockets of its windows (window.h) plus an in-process queue with an eventfd
// for thread messages. GetMessage blocks in poll on those descriptors (no spinning).
//
// On the wire a message is one datagram: a fixed header (window, message, wParam,
// lParam) and, for WM_COPYDATA, dwData, cbData and the payload bytes. The receiver
// takes the sender's credentials from the socket (SO_PASSCRED) and drops anything
// from another user; it drops a WM_COPYDATA whose cbData differs from the bytes that
// arrived, so a handler never reads past its buffer.
//
// PostMessage sends the datagram and returns. SendMessage makes a socket pair, sends
// one end with the datagram (SCM_RIGHTS) and waits on the other for the reply. The
// reply end lives only in the receiving process, so when the owner dies (or destroys
// the window) before answering, the sender sees the pair close and gets 0 at once;
// a window that is gone refuses the datagram, and the sender gets 0 at once too. A
// hung owner keeps the pair open: SendMessageTimeout gives up after its time-out.
// While a thread waits for a reply it still handles messages sent to its own windows,
// as on Windows, so two threads sending to each other do not deadlock.
//
// A send to a window of the calling thread calls the procedure directly; from any
// other thread, of this process or another, it goes through the owner's loop and
// InSendMessage() is true in the handler. The handler may attach a handle to its reply
// (AttachHandleToReply): the descriptor travels by SCM_RIGHTS, and a sender that asked
// for it (SendMessageForHandle) gets the descriptor's number in its own process as the
// result (to be taken over with AdoptHandle, handle.h) - our DuplicateHandle into the
// caller. Other senders close it unseen, so no receiver can fill them with descriptors.
#pragma once

#include <cstdint>

#include "platform/handle.h"
#include "platform/window.h"

namespace platform {

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_USER = 0x0400;

constexpr uint32_t PM_NOREMOVE = 0x0000;
constexpr uint32_t PM_REMOVE = 0x0001;

constexpr uint32_t SMTO_NORMAL = 0x0000;

// The largest WM_COPYDATA payload a message may carry.
constexpr uint32_t kMaxCopyDataBytes = 64u * 1024u * 1024u;

struct COPYDATASTRUCT {
  uint64_t dwData = 0;
  uint32_t cbData = 0;
  const void* lpData = nullptr;  // valid in the receiver only during the handler's call
};

struct MSG {
  HWND hwnd = 0;
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

uint32_t GetCurrentThreadId();

// Waits for the next posted message for the calling thread (handling sent messages
// meanwhile). Returns 1 with a message, 0 for WM_QUIT, -1 on failure. `window` and the
// message range filter what is taken (0, 0, 0: everything).
int GetMessage(MSG* message, HWND window = 0, uint32_t filterMin = 0, uint32_t filterMax = 0);
// Like GetMessage without waiting: true when a message was there. Also creates the
// calling thread's queue, so PostThreadMessage can reach the thread afterwards.
bool PeekMessage(MSG* message, HWND window, uint32_t filterMin, uint32_t filterMax,
                 uint32_t removeFlags);
bool TranslateMessage(const MSG* message);
// Calls the procedure of the message's window (0 when it has none, e.g. a thread message).
LRESULT DispatchMessage(const MSG* message);

// Asynchronous. False when the window is gone (ERROR_INVALID_WINDOW_HANDLE), its queue
// is full (ERROR_NOT_ENOUGH_QUOTA) or the message is WM_COPYDATA
// (ERROR_MESSAGE_SYNC_ONLY). Window 0 reaches no window and fails.
bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
// Threads of this process only; the thread needs a queue (GetMessage, PeekMessage or a
// window). False with ERROR_INVALID_THREAD_ID otherwise.
bool PostThreadMessage(uint32_t threadId, uint32_t message, WPARAM wParam, LPARAM lParam);
// Puts WM_QUIT with exitCode as wParam in the calling thread's queue.
void PostQuitMessage(int exitCode);

// Blocks until the owner thread has handled the message; returns the handler's result.
// 0 at once when the window is gone or its owner died. For WM_COPYDATA, lParam is the
// address of a COPYDATASTRUCT whose cbData bytes at lpData travel with the message.
LRESULT SendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
// As SendMessage, giving up after timeoutMs; flags are accepted and ignored (a hung
// owner never holds the caller beyond the time-out). Returns non-zero on success with the
// handler's result in *result (may be null); 0 on failure (ERROR_TIMEOUT for a time-out,
// ERROR_INVALID_WINDOW_HANDLE for a window that is gone or whose owner died).
LRESULT SendMessageTimeout(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam,
                           uint32_t flags, uint32_t timeoutMs, LRESULT* result);

// SendMessage for a message whose handler attaches a handle to its reply: the result is
// that handle's descriptor in this process, for AdoptHandle; the handler's result when
// it attached none.
LRESULT SendMessageForHandle(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

// True inside a handler of a message sent by another thread (of any process).
bool InSendMessage();
// Inside such a handler: the reply will carry a duplicate of `handle`, and the sender's
// SendMessageForHandle returns its descriptor number in the sender's process instead
// of the handler's result. False (ERROR_INVALID_PARAMETER) outside such a handler or for an
// invalid handle.
bool AttachHandleToReply(const Handle& handle);
// The same for any descriptor (for instance a process handle's pidfd); it is duplicated.
bool AttachDescriptorToReply(int fd);

}  // namespace platform
