// The receiving side of window messages (internal to the platform layer): waiting on a
// thread's queue, taking messages off its windows' sockets, calling the procedures of
// sent messages and answering them.
//
// A message arrives as one connection to a window's listening socket. The pump accepts
// every waiting connection, checks the peer's user (SO_PEERCRED: anything from another
// user is dropped), and reads the one packet: a posted message joins the thread's queue
// for GetMessage; a sent one is handled at once, and its result (and attached handle)
// goes back on the same connection, which is then closed.
//
// Connections are read in the order they were accepted. One whose packet has not arrived
// yet (its sender is between connecting and writing) waits in the queue's pending list
// and holds back the later connections of the same process, so one process's messages
// are handled in the order it sent them. The oldest waiting connections are dropped
// beyond a bound, so a peer that connects and says nothing cannot grow the list without
// limit.
//
// Malformed packets (wrong magic or version, a window that is not the socket's, a
// WM_COPYDATA whose cbData is not the number of bytes that came, a payload on another
// message, a posted WM_COPYDATA) are dropped; a dropped sent message answers 0 because
// its connection closes unanswered.
//
// Re-entrancy: a procedure may itself send messages, pump or destroy windows. The pump
// therefore accepts and sorts out everything it will work on before it calls any
// procedure, and a window is looked up again right before its procedure is called.
#pragma once

#include "platform/message.h"
#include "platform/window_table.h"

namespace platform {

// Waits at most timeoutMs (-1: without limit) for activity on the queue or on
// extraFd (when >= 0; *extraReady tells whether it became readable), then handles
// what arrived.
void PumpQueue(ThreadQueue& queue, int timeoutMs, int extraFd, bool* extraReady);

// Calls a procedure for a message sent by another thread: InSendMessage() is true
// during the call and AttachHandleToReply() stores into *attachFd.
LRESULT CallForSentMessage(const WNDPROC& procedure, HWND window, uint32_t message, WPARAM wParam,
                           LPARAM lParam, int* attachFd);
// Calls a procedure directly (same thread): InSendMessage() is false during the call.
LRESULT CallDirectly(const WNDPROC& procedure, HWND window, uint32_t message, WPARAM wParam,
                     LPARAM lParam);

}  // namespace platform
