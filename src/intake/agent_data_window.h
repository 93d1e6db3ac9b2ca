// The hidden window browser integrations announce download tasks to.
//
// Found by class "TfrmCmdCenter" and name "corvane_backwnd". WM_AGENT_TASK passes a
// task on to the user interface (CTaskDataSend, types 6 and 7); WM_AGENT_GET_PROCESS
// answers a handle to the launcher's own process that is valid in the sender, so an
// integration can wait for the application's end. Lives on the shell command thread.
#pragma once

#include <cstdint>

#include "platform/window.h"

class ITaskDataSink;

constexpr char kAgentWindowClass[] = "TfrmCmdCenter";
constexpr char kAgentWindowName[] = "corvane_backwnd";
constexpr uint32_t WM_AGENT_TASK = 0x2408;
constexpr uint32_t WM_AGENT_GET_PROCESS = 0x2409;
constexpr uint64_t FLAG_BHOAGENTTASK = 0x1100;
constexpr uint64_t FLAG_STREAMMEDIATASK = 0x2200;

class CAgentDataWindow {
 public:
  // The process-wide window object, created on first use.
  static CAgentDataWindow* Instance();

  // `sink` null: the process-wide CTaskDataSend.
  explicit CAgentDataWindow(ITaskDataSink* sink = nullptr) : sink_(sink) {}
  ~CAgentDataWindow();
  CAgentDataWindow(const CAgentDataWindow&) = delete;
  CAgentDataWindow& operator=(const CAgentDataWindow&) = delete;

  // Creates the window on the calling thread, which must run a message loop; the
  // class is registered on first creation. 0 on failure.
  platform::HWND Create();
  // Destroys the window if there is one and forgets it.
  void Destroy();
  platform::HWND hwnd() const { return window_; }

  // WM_AGENT_TASK: 1 for a known flag, 0 otherwise.
  platform::LRESULT OnAgentMessage(platform::WPARAM flag, platform::LPARAM taskId);
  // WM_AGENT_GET_PROCESS: attaches the launcher's process handle to the reply; 0 when
  // the message was not sent by another thread or the sender cannot be opened.
  platform::LRESULT OnGetProcess(platform::WPARAM processId);

 private:
  ITaskDataSink* sink() const;

  ITaskDataSink* sink_;
  platform::HWND window_ = 0;
};
