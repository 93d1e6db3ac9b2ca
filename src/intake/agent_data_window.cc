#include "intake/agent_data_window.h"

#include "intake/task_data_send.h"
#include "logging/statements.h"
#include "platform/handle.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/process.h"

namespace {

constexpr char kAgentFunction[] = "CAgentDataWindow::OnAgentMessage";
constexpr char kProcessFunction[] = "CAgentDataWindow::OnGetProcess";
constexpr char kCreateFunction[] = "CAgentDataWindow::Create";

constexpr uint32_t kWindowStyle = platform::WS_CHILD | platform::WS_VISIBLE |
                                  platform::WS_CLIPSIBLINGS | platform::WS_CLIPCHILDREN;

// Every window of the class is served by the object stored in its user data, so the
// class (registered once per process) works for any CAgentDataWindow.
CAgentDataWindow* ObjectOf(platform::HWND window) {
  return reinterpret_cast<CAgentDataWindow*>(
      platform::GetWindowLongPtr(window, platform::GWLP_USERDATA));
}

platform::LRESULT AgentWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                  platform::LPARAM lParam) {
  if (message == platform::WM_CREATE) {
    const auto* create = reinterpret_cast<const platform::CREATESTRUCT*>(lParam);
    platform::SetWindowLongPtr(window, platform::GWLP_USERDATA,
                               reinterpret_cast<int64_t>(create->lpCreateParams));
    // Integrations may run with fewer rights than the launcher.
    platform::ChangeWindowMessageFilter(WM_AGENT_TASK, platform::MSGFLT_ADD);
    platform::ChangeWindowMessageFilter(WM_AGENT_GET_PROCESS, platform::MSGFLT_ADD);
    return 0;
  }
  CAgentDataWindow* object = ObjectOf(window);
  if (object && message == WM_AGENT_TASK) return object->OnAgentMessage(wParam, lParam);
  if (object && message == WM_AGENT_GET_PROCESS) return object->OnGetProcess(wParam);
  return platform::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

CAgentDataWindow* CAgentDataWindow::Instance() {
  static CAgentDataWindow window;
  return &window;
}

CAgentDataWindow::~CAgentDataWindow() { Destroy(); }

ITaskDataSink* CAgentDataWindow::sink() const { return sink_ ? sink_ : CTaskDataSend::Instance(); }

platform::HWND CAgentDataWindow::Create() {
  platform::WNDCLASS windowClass;
  windowClass.style = platform::CS_HREDRAW | platform::CS_VREDRAW | platform::CS_DBLCLKS;
  windowClass.lpfnWndProc = AgentWindowProc;
  windowClass.lpszClassName = kAgentWindowClass;
  // Already registered by an earlier creation in this process: that is fine.
  platform::RegisterClass(windowClass);
  window_ = platform::CreateWindowEx(0, kAgentWindowClass, kAgentWindowName, kWindowStyle,
                                     platform::CW_USEDEFAULT, platform::CW_USEDEFAULT,
                                     platform::CW_USEDEFAULT, platform::CW_USEDEFAULT,
                                     platform::GetDesktopWindow(), this);
  if (window_ == 0) {
    ZK_TRACE_ERROR_CODE(kCreateFunction, platform::GetLastError());
    return 0;
  }
  platform::ShowWindow(window_, platform::SW_HIDE);
  return window_;
}

void CAgentDataWindow::Destroy() {
  if (window_ != 0 && platform::IsWindow(window_)) platform::DestroyWindow(window_);
  window_ = 0;
}

platform::LRESULT CAgentDataWindow::OnAgentMessage(platform::WPARAM flag, platform::LPARAM taskId) {
  if (flag == FLAG_BHOAGENTTASK) {
    ZK_LOG_INFO(kAgentFunction, "OnAgentMessage FLAG_BHOAGENTTASK");
    sink()->SendAgentTask(kTaskBhoAgent, static_cast<uint64_t>(taskId));
    return 1;
  }
  if (flag == FLAG_STREAMMEDIATASK) {
    ZK_LOG_INFO(kAgentFunction, "OnAgentMessage FLAG_STREAMMEDIATASK");
    sink()->SendAgentTask(kTaskStreamMedia, static_cast<uint64_t>(taskId));
    return 1;
  }
  return 0;
}

platform::LRESULT CAgentDataWindow::OnGetProcess(platform::WPARAM processId) {
  // A posted request has no reply to carry the handle; our own threads need none.
  if (!platform::InSendMessage()) return 0;
  if (processId > UINT32_MAX) return 0;
  // Only a live process of this user can be opened: anyone else gets nothing.
  const platform::Handle sender = platform::OpenProcess(static_cast<uint32_t>(processId));
  if (!sender) {
    ZK_TRACE(kTraceLevelWarning, kProcessFunction, "OpenProcess %u failed, err: %u",
             static_cast<uint32_t>(processId), platform::GetLastError());
    return 0;
  }
  const platform::Handle handle = platform::OpenProcess(platform::GetCurrentProcessId());
  if (!platform::AttachHandleToReply(handle)) {
    ZK_TRACE_ERROR_CODE(kProcessFunction, platform::GetLastError());
    return 0;
  }
  // The sender's result is the handle's value in its own process, not this one.
  return 1;
}
