#include "intake/task_data_send.h"

#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "logging/statements.h"
#include "platform/file_mapping.h"
#include "platform/last_error.h"
#include "platform/message.h"

namespace {

constexpr char kSendFunction[] = "CTaskDataSend::SendTaskData2Node";
constexpr char kAgentFunction[] = "CTaskDataSend::SendAgentTask";
constexpr char kPostFunction[] = "CTaskDataSend::DoRealPost";
constexpr char kFlusherFunction[] = "CTaskDataSend::FlusherThreadProc";
constexpr char kEnqueueFunction[] = "CTaskDataSend::Enqueue";

bool IsKnownType(int32_t type) { return type >= 1 && type <= 8; }
bool IsAgentType(int32_t type) { return type == kTaskBhoAgent || type == kTaskStreamMedia; }

// A send is not tried again. One the node window never answered has, as a rule, lost
// its item (a connection refused, a process out of descriptors), and the log says so;
// a reply lost on its way back looks the same from here.
bool SendToNode(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                platform::LPARAM lParam) {
  platform::LRESULT result = 0;
  return platform::SendMessageTimeout(window, message, wParam, lParam, platform::SMTO_NORMAL,
                                      platform::INFINITE, &result) != 0;
}

}  // namespace

CTaskDataSend* CTaskDataSend::Instance() {
  // Never destroyed: the shell command thread may still hand items over at exit.
  static CTaskDataSend* sender = new CTaskDataSend();
  return sender;
}

CTaskDataSend::CTaskDataSend() : CTaskDataSend(Options()) {}

CTaskDataSend::CTaskDataSend(Options options) : options_(std::move(options)) {}

CTaskDataSend::~CTaskDataSend() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
}

std::string CTaskDataSend::AgentTaskSectionName(uint64_t id) {
  char name[64];
  std::snprintf(name, sizeof(name), "%s_TaskData_%08" PRIx32, kAgentTaskSectionPrefix,
                static_cast<uint32_t>(id));
  return name;
}

platform::HWND CTaskDataSend::FindNodeWindow() const {
  return platform::FindWindow(options_.nodeWindowClass, options_.nodeWindowName);
}

size_t CTaskDataSend::PendingCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_.size();
}

void CTaskDataSend::SendTaskData2Node(int32_t type, const std::string& text) {
  ZK_LOG_INFO(kSendFunction, "[command_line] ## SendTaskData2Node enter %s", text.c_str());
  if (!IsKnownType(type)) return;
  TaskDataItem item;
  item.type = type;
  item.text = text;
  if (platform::HWND window = DirectWindow()) {
    DoRealPost(window, &item);
    return;
  }
  Enqueue(std::move(item));
}

void CTaskDataSend::SendAgentTask(int32_t type, uint64_t id) {
  if (!IsKnownType(type) || id == 0) return;
  TaskDataItem item;
  item.type = type;
  item.id = id;
  if (platform::HWND window = DirectWindow()) {
    DoRealPost(window, &item);
    return;
  }
  if (type != kTaskCommandLine) {
    // Holding the agent's section keeps the task's data alive until the user
    // interface has taken the task; a task without one is still handed over.
    const std::string name = AgentTaskSectionName(id);
    item.mapping = platform::OpenFileMapping(platform::FILE_MAP_READ, false, name);
    if (!item.mapping) {
      ZK_TRACE(kTraceLevelWarning, kAgentFunction, "OpenFileMapping %s failed, err: %u",
               name.c_str(), platform::GetLastError());
    }
  }
  Enqueue(std::move(item));
}

void CTaskDataSend::DoRealPost(platform::HWND window, TaskDataItem* item) {
  if (!IsKnownType(item->type)) return;
  if (IsAgentType(item->type)) {
    if (!SendToNode(window, WM_NODE_AGENT_TASK, static_cast<platform::WPARAM>(item->type),
                    static_cast<platform::LPARAM>(item->id))) {
      const uint32_t error = platform::GetLastError();
      ZK_LOG_ERROR(kPostFunction,
                   "[command_line] ## DoRealPost WM_NODE_AGENT_TASK %d, %" PRIu64
                   " not answered, error %u",
                   static_cast<int>(item->type), item->id, error);
    }
    item->mapping.Reset();
    return;
  }
  ZK_LOG_INFO(kPostFunction, "[command_line] ## DoRealPost WM_COPYDATA %s", item->text.c_str());
  // The user interface reads UTF-16LE with its terminator: cbData counts it.
  std::string payload = text::Utf16LeBytes(text::Utf8ToUtf16(item->text));
  payload.append(2, '\0');
  platform::COPYDATASTRUCT copyData;
  copyData.dwData = 0;
  copyData.cbData = static_cast<uint32_t>(payload.size());
  copyData.lpData = payload.data();
  if (!SendToNode(window, platform::WM_COPYDATA, static_cast<platform::WPARAM>(item->type),
                  reinterpret_cast<platform::LPARAM>(&copyData))) {
    const uint32_t error = platform::GetLastError();
    ZK_LOG_ERROR(kPostFunction,
                 "[command_line] ## DoRealPost WM_COPYDATA not answered, error %u: %s", error,
                 item->text.c_str());
  }
}

platform::HWND CTaskDataSend::DirectWindow() const {
  {
    // An item never overtakes older ones still waiting for the flusher: the user
    // interface gets a command line before the links taken from it.
    std::lock_guard<std::mutex> guard(lock_);
    if (!pending_.empty()) return 0;
  }
  return FindNodeWindow();
}

void CTaskDataSend::Enqueue(TaskDataItem item) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.push_back(std::move(item));
  if (flusherRunning_) {
    // The window may be there already: no need to wait for the next look.
    lookNow_ = true;
    wake_.notify_all();
    return;
  }
  if (stopping_) return;
  // A flusher that delivered an earlier backlog has ended (or is ending: it gave up
  // the lock after finding the queue empty); this item needs one of its own, or it
  // would wait for ever while the user interface restarts.
  if (flusher_.joinable()) flusher_.join();
  try {
    flusher_ = std::thread(&CTaskDataSend::FlusherThreadProc, this);
    flusherRunning_ = true;
  } catch (const std::system_error& error) {
    // Out of threads for the moment: the item stays queued, and the next one tries
    // again to start a flusher.
    ZK_LOG_ERROR(kEnqueueFunction, "flusher not started, %zu items wait: %s", pending_.size(),
                 error.what());
  }
}

platform::HWND CTaskDataSend::WaitForNodeWindow() {
  bool failureLogged = false;
  for (;;) {
    if (platform::HWND window = FindNodeWindow()) return window;
    // Said once: a look that keeps failing (the process is out of descriptors, say)
    // would otherwise hold every item back without a word.
    if (const uint32_t error = platform::GetLastError();
        error != platform::ERROR_SUCCESS && !failureLogged) {
      ZK_LOG_ERROR(kFlusherFunction, "node window not looked for, error %u", error);
      failureLogged = true;
    }
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait_for(guard, options_.pollInterval, [this] { return stopping_ || lookNow_; });
    lookNow_ = false;
    if (stopping_) return 0;
  }
}

void CTaskDataSend::FlusherThreadProc() {
  const platform::HWND window = WaitForNodeWindow();
  std::lock_guard<std::mutex> guard(lock_);
  // Decided under the lock: an item queued after this sees no flusher and starts a
  // new one.
  flusherRunning_ = false;
  if (window == 0) return;
  // Still under the lock, so a producer that must queue meanwhile waits until the
  // backlog has gone first and arrival order holds.
  for (TaskDataItem& item : pending_) DoRealPost(window, &item);
  ZK_TRACE(kTraceLevelVerbose, kFlusherFunction, "delivered %zu queued items", pending_.size());
  pending_.clear();
}
