// Hands work to the application's user interface: the node window.
//
// The user interface (inside the engine, outside the launcher) announces itself with a
// hidden window, the node window. Items reach it by SendMessage: text items as
// WM_COPYDATA (wParam the type, the text as UTF-16LE with its terminator), browser-agent
// tasks as WM_NODE_AGENT_TASK (wParam the type, lParam the task id). An item that finds
// no node window waits in a queue which one flusher thread delivers, in arrival order,
// once the window has appeared.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle.h"
#include "platform/window.h"

constexpr char kNodeWindowClass[] = "CorvaneNodeBKWindow";
constexpr char kNodeWindowName[] = "corvanenode_backwnd{D8C27659-F475-42CB-AA7D-13C6D3E05E98}";
constexpr uint32_t WM_NODE_AGENT_TASK = 0x2418;
// The browser agent keeps a task's data in the section "<prefix>_TaskData_%08x".
constexpr char kAgentTaskSectionPrefix[] = "CorvaneAgent.Unicode";

// Item types the user interface knows.
enum TaskDataType : int32_t {
  kTaskUrl = 1,
  kTaskWfpNotify = 2,
  kTaskUrlSnifferNotify = 3,
  kTaskAgentFile = 4,
  kTaskQuery = 5,
  kTaskBhoAgent = 6,
  kTaskStreamMedia = 7,
  kTaskCommandLine = 8,
};

// Where the intake puts items; CTaskDataSend delivers them, tests record them.
class ITaskDataSink {
 public:
  virtual ~ITaskDataSink() = default;
  // A text item of type 1 to 8; other types are ignored.
  virtual void SendTaskData2Node(int32_t type, const std::string& text) = 0;
  // A browser-agent task of type 1 to 8 with a non-zero id; others are ignored.
  virtual void SendAgentTask(int32_t type, uint64_t id) = 0;
};

struct TaskDataItem {
  int32_t type = 0;
  uint64_t id = 0;
  std::string text;
  // The agent's task section, held open while the item waits.
  platform::Handle mapping;
};

class CTaskDataSend : public ITaskDataSink {
 public:
  struct Options {
    std::string nodeWindowClass = kNodeWindowClass;
    std::string nodeWindowName = kNodeWindowName;
    // How often a flusher looks for the node window.
    std::chrono::milliseconds pollInterval{50};
  };

  // The process-wide sender, created on first use and never destroyed.
  static CTaskDataSend* Instance();

  CTaskDataSend();
  explicit CTaskDataSend(Options options);
  // Stops and joins a running flusher; items still queued are dropped.
  ~CTaskDataSend() override;
  CTaskDataSend(const CTaskDataSend&) = delete;
  CTaskDataSend& operator=(const CTaskDataSend&) = delete;

  void SendTaskData2Node(int32_t type, const std::string& text) override;
  void SendAgentTask(int32_t type, uint64_t id) override;

  // Sends one item to the window; the result of the send is not looked at.
  void DoRealPost(platform::HWND window, TaskDataItem* item);
  platform::HWND FindNodeWindow() const;

  // The agent's task section name for a task id (low 32 bits only).
  static std::string AgentTaskSectionName(uint64_t id);
  size_t PendingCount() const;

 private:
  // The node window when an item may go there at once: found, and nothing queued.
  platform::HWND DirectWindow() const;
  // Queues the item and makes sure a flusher is running to deliver it.
  void Enqueue(TaskDataItem item);
  void FlusherThreadProc();
  // Waits for the node window; 0 when asked to stop.
  platform::HWND WaitForNodeWindow();

  Options options_;
  mutable std::mutex lock_;
  // Wakes a waiting flusher: to stop, or to look for the window at once.
  std::condition_variable wake_;
  std::vector<TaskDataItem> pending_;
  std::thread flusher_;
  bool flusherRunning_ = false;
  bool stopping_ = false;
  bool lookNow_ = false;
};
