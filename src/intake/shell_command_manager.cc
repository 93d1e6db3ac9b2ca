#include "intake/shell_command_manager.h"

#include <condition_variable>
#include <span>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "intake/agent_data_window.h"
#include "intake/command_mailbox.h"
#include "intake/task_data_send.h"
#include "logging/statements.h"
#include "platform/command_line.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/mutex.h"

namespace {

constexpr char kInitFunction[] = "ZKShellCommandManager::Init";
constexpr char kCreateWndFunction[] = "ZKShellCommandManager::CreateShellCommandWnd";
constexpr char kThreadFunction[] = "ZKShellCommandManager::ShellCommandThreadProc";
constexpr char kOnShellCommandFunction[] = "ZKShellCommandManager::OnShellCommand";
constexpr char kUninitFunction[] = "ZKShellCommandManager::Uninit";
constexpr char kShellExit[] = "-shell:exit";
// A writer holds the mailbox lock for one write only; past this the text is taken anyway.
constexpr uint32_t kWriterLockWaitMs = 1000;

// The shell command window's procedure waits for nothing, so its thread answers within
// moments; these bounds only keep a broken thread from hanging the whole start or end.
constexpr auto kWindowReadyBound = std::chrono::seconds(10);
constexpr auto kThreadEndBound = std::chrono::seconds(5);

constexpr int kFindWindowAttempts = 7;

}  // namespace

// The shell command thread and what the main thread waits for on it.
struct ZKShellCommandManager::ShellThread {
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;
  bool finished = false;
  std::atomic<uint32_t> threadId{0};

  void Signal(bool* flag) {
    {
      std::lock_guard<std::mutex> guard(lock);
      *flag = true;
    }
    changed.notify_all();
  }
  bool WaitFor(bool* flag, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, bound, [flag] { return *flag; });
  }
};

ZKShellCommandManager* ZKShellCommandManager::Instance() {
  // Never destroyed: other processes may still post to its window at exit.
  static ZKShellCommandManager* manager = new ZKShellCommandManager();
  return manager;
}

ZKShellCommandManager::ZKShellCommandManager() : ZKShellCommandManager(Options()) {}

ZKShellCommandManager::ZKShellCommandManager(Options options) : options_(std::move(options)) {
  if (options_.taskSink) ownAgentWindow_ = std::make_unique<CAgentDataWindow>(options_.taskSink);
}

ZKShellCommandManager::~ZKShellCommandManager() { Uninit(); }

ITaskDataSink* ZKShellCommandManager::taskSink() const {
  return options_.taskSink ? options_.taskSink : CTaskDataSend::Instance();
}

int ZKShellCommandManager::Init(const std::string& commandLine) {
  // Later starts may run with fewer rights than the first one.
  platform::ChangeWindowMessageFilter(WM_SHELL_COMMAND, platform::MSGFLT_ADD);
  platform::ChangeWindowMessageFilter(WM_SHELL_EXIT, platform::MSGFLT_ADD);
  SplitCommandLine(commandLine, &arguments_);

  bool existed = false;
  OpenMailbox(&existed);
  if (existed) {
    window_ = FindShellCommandWnd();
    return 0;
  }
  // Before the window can be found: a later start that finds it may write at once,
  // and its text must not be wiped.
  ResetSlots();
  const platform::HWND running = platform::FindWindow(options_.windowName, options_.windowName);
  if (running == 0) {
    ZK_LOG_INFO(kInitFunction, "[command_line] ## CreateShellCommandWnd %s", commandLine.c_str());
    CreateShellCommandWnd();
  } else {
    window_ = running;
  }
  return 1;
}

namespace {

// Without a mailbox no later start can hand its command line over: worth a log line.
void ReportMailboxFailure() {
  const uint32_t error = platform::GetLastError();
  ZK_TRACE_ERROR_CODE(kInitFunction, error);
  ZK_LOG_ERROR(kInitFunction, "[command_line] ## command mailbox not opened, error %u", error);
}

}  // namespace

bool ZKShellCommandManager::OpenMailbox(bool* existed) {
  *existed = false;
  section_ = platform::CreateFileMapping(platform::PAGE_READWRITE, CommandMailbox::kBytes,
                                         options_.mailboxName);
  if (!section_) {
    // No mailbox at all counts as none existing: this start goes on as the main one.
    ReportMailboxFailure();
    return false;
  }
  *existed = platform::GetLastError() == platform::ERROR_ALREADY_EXISTS;
  platform::MappedView view =
      platform::MapViewOfFile(section_, platform::FILE_MAP_ALL_ACCESS, 0, CommandMailbox::kBytes);
  std::lock_guard<std::mutex> guard(mailboxLock_);
  view_ = std::move(view);
  if (!view_) {
    ReportMailboxFailure();
    section_.Reset();
    return false;
  }
  return true;
}

platform::HWND ZKShellCommandManager::FindShellCommandWnd() {
  int pausesLeft = kFindWindowAttempts - 1;
  platform::HWND found = platform::FindWindow(options_.windowName, options_.windowName);
  while (found == 0 && pausesLeft > 0) {
    std::this_thread::sleep_for(options_.findWindowPause);
    --pausesLeft;
    found = platform::FindWindow(options_.windowName, options_.windowName);
  }
  ZK_LOG_INFO(kInitFunction, "[command_line] ## FindShellCommandWnd %d, %d", found != 0 ? 1 : 0,
              pausesLeft);
  return found;
}

bool ZKShellCommandManager::CreateShellCommandWnd() {
  if (shellThread_) return window_ != 0;
  shellThread_ = std::make_unique<ShellThread>();
  try {
    shellThread_->thread = std::thread(&ZKShellCommandManager::ShellCommandThreadProc, this);
  } catch (const std::system_error& error) {
    // Out of threads or memory: the start goes on without a window of its own.
    ZK_LOG_ERROR(kCreateWndFunction, "[command_line] ## shell command thread not started: %s",
                 error.what());
    shellThread_.reset();
    return false;
  }
  if (!shellThread_->WaitFor(&shellThread_->ready, kWindowReadyBound)) {
    ZK_LOG_ERROR(kCreateWndFunction, "[command_line] ## shell command window not ready in time");
    return false;
  }
  return window_ != 0;
}

platform::LRESULT ZKShellCommandManager::ShellCommandWindowProc(platform::HWND window,
                                                                uint32_t message,
                                                                platform::WPARAM wParam,
                                                                platform::LPARAM lParam) {
  if (message == platform::WM_CREATE) {
    const auto* create = reinterpret_cast<const platform::CREATESTRUCT*>(lParam);
    platform::SetWindowLongPtr(window, platform::GWLP_USERDATA,
                               reinterpret_cast<int64_t>(create->lpCreateParams));
    return 0;
  }
  auto* manager = reinterpret_cast<ZKShellCommandManager*>(
      platform::GetWindowLongPtr(window, platform::GWLP_USERDATA));
  if (manager && message == WM_SHELL_COMMAND) {
    manager->OnShellCommand();
  } else if (manager && message == WM_SHELL_EXIT) {
    manager->taskSink()->SendTaskData2Node(kTaskCommandLine, kShellExit);
  }
  return platform::DefWindowProc(window, message, wParam, lParam);
}

void ZKShellCommandManager::ShellCommandThreadProc() {
  ShellThread* thread = shellThread_.get();
  platform::WNDCLASS windowClass;
  windowClass.style = 0;
  windowClass.lpfnWndProc = &ZKShellCommandManager::ShellCommandWindowProc;
  windowClass.lpszClassName = options_.windowName;
  // Registered already by an earlier manager of this process: the same procedure.
  platform::RegisterClass(windowClass);
  // A queue before the window, so Uninit's WM_QUIT can reach this thread either way.
  platform::MSG message;
  platform::PeekMessage(&message, 0, 0, 0, platform::PM_NOREMOVE);
  thread->threadId = platform::GetCurrentThreadId();
  const platform::HWND window =
      platform::CreateWindowEx(0, options_.windowName, options_.windowName, 0, 0, 0, 2, 2, 0, this);
  if (window == 0) ZK_TRACE_ERROR_CODE(kThreadFunction, platform::GetLastError());
  // The agent window before the main thread goes on, so whoever learns that this
  // instance runs finds both windows.
  CAgentDataWindow* agentWindow = nullptr;
  if (window != 0 && options_.createAgentWindow) {
    agentWindow = ownAgentWindow_ ? ownAgentWindow_.get() : CAgentDataWindow::Instance();
    agentWindow->Create();
  }
  window_ = window;
  thread->Signal(&thread->ready);
  while (platform::GetMessage(&message) > 0) {
    platform::TranslateMessage(&message);
    platform::DispatchMessage(&message);
  }
  // Windows belong to their thread: destroyed here rather than from the main thread.
  if (agentWindow) agentWindow->Destroy();
  if (window != 0 && platform::IsWindow(window)) platform::DestroyWindow(window);
  thread->Signal(&thread->finished);
}

void ZKShellCommandManager::StopShellThread() {
  if (!shellThread_) return;
  ShellThread* thread = shellThread_.get();
  if (thread->threadId != 0) {
    platform::PostThreadMessage(thread->threadId, platform::WM_QUIT, 0, 0);
  }
  if (thread->WaitFor(&thread->finished, kThreadEndBound)) {
    thread->thread.join();
    shellThread_.reset();
    window_ = 0;
    return;
  }
  // Stuck in a send to a hung user interface: the process's end takes it. The thread
  // still uses this manager, so the manager must stay as it is.
  ZK_LOG_ERROR(kUninitFunction, "[command_line] ## shell command thread did not end in time");
  thread->thread.detach();
  shellThread_.release();
}

void ZKShellCommandManager::Uninit() {
  {
    std::lock_guard<std::mutex> guard(handlersLock_);
    preHandlers_.clear();
  }
  const bool ownThread = shellThread_ != nullptr;
  StopShellThread();
  if (shellThread_) return;  // the thread may still read the mailbox
  {
    std::lock_guard<std::mutex> guard(mailboxLock_);
    view_.Unmap();
    section_.Reset();
  }
  writers_.Reset();
  if (!ownThread) window_ = 0;
}

void ZKShellCommandManager::LookUpShellCommandWindowAgain() {
  if (shellThread_) return;  // the window is this process's own
  window_ = platform::FindWindow(options_.windowName, options_.windowName);
}

void ZKShellCommandManager::GiveUpOwnShellCommandWindow() {
  StopShellThread();
  LookUpShellCommandWindowAgain();
}

int ZKShellCommandManager::PostCommandLine(const std::string& text) {
  if (text.empty()) return 0;
  if (PushCommandText(text) < 0) return -1;
  return AnnounceCommand();
}

int ZKShellCommandManager::AnnounceCommand() {
  return platform::PostMessage(window_, WM_SHELL_COMMAND, 0, 0) ? 1 : 0;
}

int ZKShellCommandManager::OnShellCommand() {
  const std::optional<std::string> command = TakeNewestCommand();
  if (!command) return 0;
  taskSink()->SendTaskData2Node(kTaskCommandLine, *command);
  std::vector<std::string> arguments;
  SplitCommandLine(*command, &arguments);
  ProcessArguments(arguments, true);
  return 0;
}

std::optional<std::string> ZKShellCommandManager::TakeNewestCommand() {
  // Without the writers' lock a later start could write a newer slot between reading
  // the newest text and freeing the newest slot: that text would be lost and the one
  // read handled twice.
  if (!writers_) writers_ = platform::CreateMutex(/*initialOwner=*/false, kMailboxWriterMutexName);
  const uint32_t wait =
      writers_ ? platform::WaitForSingleObject(writers_, kWriterLockWaitMs) : platform::WAIT_FAILED;
  const bool holdsWriters = wait == platform::WAIT_OBJECT_0 || wait == platform::WAIT_ABANDONED;
  std::optional<std::string> command;
  RunOnMailbox([&](CommandMailbox* mailbox) {
    const bool valid = mailbox->SlotsValid();
    // Copied out before the slot is freed: a later start may reuse the space at once.
    std::optional<std::u16string> text =
        valid ? mailbox->PeekNewest() : std::optional<std::u16string>(mailbox->TextAtStart());
    if (text) command = text::Utf16ToUtf8(*text);
    ZK_LOG_INFO(kOnShellCommandFunction, "[command_line] ## OnShellCommand enter %d, %s",
                valid ? 1 : 0, command ? command->c_str() : "(null)");
    if (valid && command) {
      mailbox->PopNewest();
    } else if (valid) {
      // No slot points at a text, but one at the very end of the section would still
      // leave no room for any later text.
      mailbox->ResetSlots();
    } else {
      // A table that is not sane cannot be trusted for anything: start over.
      mailbox->Clear();
      command = std::string();
    }
  });
  if (holdsWriters) platform::ReleaseMutex(writers_);
  return command;
}

void ZKShellCommandManager::RunOnMailbox(const std::function<void(CommandMailbox*)>& operation) {
  std::lock_guard<std::mutex> guard(mailboxLock_);
  if (!view_) return;
  CommandMailbox mailbox(std::span<uint8_t>(view_.data(), view_.size()));
  operation(&mailbox);
}

bool ZKShellCommandManager::HasMailbox() {
  std::lock_guard<std::mutex> guard(mailboxLock_);
  return static_cast<bool>(view_);
}

int ZKShellCommandManager::PushCommandText(const std::string& text) {
  return PushCommandText(text::Utf8ToUtf16(text));
}

int ZKShellCommandManager::PushCommandText(std::u16string_view text) {
  int slot = -1;
  RunOnMailbox([&](CommandMailbox* mailbox) { slot = mailbox->Push(text); });
  return slot;
}

bool ZKShellCommandManager::SlotsValid() {
  bool valid = false;
  RunOnMailbox([&](CommandMailbox* mailbox) { valid = mailbox->SlotsValid(); });
  return valid;
}

std::optional<std::string> ZKShellCommandManager::PeekNewestCommand() {
  std::optional<std::string> command;
  RunOnMailbox([&](CommandMailbox* mailbox) {
    if (auto text = mailbox->PeekNewest()) command = text::Utf16ToUtf8(*text);
  });
  return command;
}

void ZKShellCommandManager::PopNewestSlot() {
  RunOnMailbox([](CommandMailbox* mailbox) { mailbox->PopNewest(); });
}

void ZKShellCommandManager::ResetSlots() {
  RunOnMailbox([](CommandMailbox* mailbox) { mailbox->ResetSlots(); });
}

void ZKShellCommandManager::SplitCommandLine(const std::string& text,
                                             std::vector<std::string>* arguments) {
  arguments->clear();
  if (text.empty()) return;
  *arguments = platform::CommandLineToArgvW(text);
}

void ZKShellCommandManager::AddPreCommandHandler(IZKShellCommand* handler) {
  std::lock_guard<std::mutex> guard(handlersLock_);
  preHandlers_.push_back(handler);
}

void ZKShellCommandManager::AddPostCommandHandler(IZKShellCommand* handler) {
  std::lock_guard<std::mutex> guard(handlersLock_);
  postHandlers_.push_back(handler);
}

void ZKShellCommandManager::GetArgCount(int* count) const {
  *count = static_cast<int>(arguments_.size());
}

int32_t ZKShellCommandManager::GetArg(int index, std::string* text) const {
  if (index < 0 || static_cast<size_t>(index) >= arguments_.size()) {
    text->clear();
    return kFail;
  }
  *text = arguments_[static_cast<size_t>(index)];
  return kOk;
}
