// The helper processes of the intake tests: the test program runs itself again in one
// of these roles (support/role_process.h).
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "intake/agent_data_window.h"
#include "intake/shell_command_manager.h"
#include "intake/task_data_send.h"
#include "intake_roles.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/window.h"
#include "support/role_process.h"

namespace {

using test_support::HearFromParent;
using test_support::TellParent;

// Set once by RunNodeWindow from an optional third argument "crash", before the window exists.
// NodeWindowProc reads it for each item and aborts the whole process, so the sending side sees the
// window's owner vanish while an item is being delivered.
bool crashOnItem = false;

// Agent-task messages carry the type in wParam and the id in lParam. Any other message that gets
// here is WM_COPYDATA, whose lParam points at a COPYDATASTRUCT of UTF-16LE bytes. For example, "q"
// arrives as 4 bytes: one unit plus the terminator. The terminator is dropped before conversion,
// but cbData is reported unchanged so the parent can check the byte count.
std::string DescribeItem(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (message == WM_NODE_AGENT_TASK) {
    return "item " + std::to_string(wParam) + " id " + std::to_string(lParam);
  }
  const auto* copyData = reinterpret_cast<const platform::COPYDATASTRUCT*>(lParam);
  std::u16string units = text::FromUtf16LeBytes(
      std::string_view(static_cast<const char*>(copyData->lpData), copyData->cbData));
  // Only one trailing NUL is removed, and an empty payload stays empty.
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return intake_test::TextItemLine(static_cast<int>(wParam), text::Utf16ToUtf8(units),
                                   copyData->cbData);
}

// Only WM_COPYDATA and WM_NODE_AGENT_TASK are treated as items, and each reported item answers 1.
// Everything else goes to the default procedure.
platform::LRESULT NodeWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
  if (message != platform::WM_COPYDATA && message != WM_NODE_AGENT_TASK) {
    return platform::DefWindowProc(window, message, wParam, lParam);
  }
  // Aborting before TellParent means no line ever reaches the parent for the item that caused the
  // crash.
  if (crashOnItem) std::abort();
  TellParent(DescribeItem(message, wParam, lParam));
  return 1;
}

// Ends the message loop of `threadId` once the parent closes our input.
void QuitWhenInputEnds(uint32_t threadId) {
  // HearFromParent blocks on the parent's input and returns false once it is closed; the lines
  // themselves are ignored. The thread is detached so RunNodeWindow can go on into its message
  // loop.
  std::thread([threadId] {
    std::string ignored;
    while (HearFromParent(&ignored)) {
    }
    // WM_QUIT makes GetMessage return 0, which ends the loop in RunNodeWindow, so the role exits
    // with 0.
    platform::PostThreadMessage(threadId, platform::WM_QUIT, 0, 0);
  }).detach();
}

// Arguments are the window class, the window name and an optional "crash". It returns 2 for fewer
// than two arguments and 1 if the window cannot be created.
int RunNodeWindow(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return 2;
  crashOnItem = arguments.size() > 2 && arguments[2] == "crash";
  platform::WNDCLASS windowClass;
  windowClass.lpfnWndProc = NodeWindowProc;
  windowClass.lpszClassName = arguments[0];
  platform::RegisterClass(windowClass);
  const platform::HWND window =
      platform::CreateWindowEx(0, arguments[0], arguments[1], 0, 0, 0, 0, 0, 0, nullptr);
  if (window == 0) return 1;
  QuitWhenInputEnds(platform::GetCurrentThreadId());
  // "ready" is sent only after the window exists and the quit watcher runs, so a parent that waits
  // for it can send items at once.
  TellParent("ready");
  platform::MSG message;
  while (platform::GetMessage(&message) > 0) platform::DispatchMessage(&message);
  return 0;
}

// Arguments are the mailbox name, the window name and the command line, which is passed both to
// Init and to PostCommandLine. Both results go back in one line, for example "init 0 post 1" when
// another instance already owns the window.
int RunLaterStart(const std::vector<std::string>& arguments) {
  if (arguments.size() < 3) return 2;
  ZKShellCommandManager::Options options;
  options.mailboxName = arguments[0];
  options.windowName = arguments[1];
  options.findWindowPause = std::chrono::milliseconds(1);
  ZKShellCommandManager manager(options);
  const int init = manager.Init(arguments[2]);
  const int post = manager.PostCommandLine(arguments[2]);
  TellParent("init " + std::to_string(init) + " post " + std::to_string(post));
  return 0;
}

// Asks for the agent window's process, naming itself or the process id it was given.
int RunAskProcess(const std::vector<std::string>& arguments) {
  const platform::HWND window = platform::FindWindow(kAgentWindowClass, kAgentWindowName);
  // With no argument the role names its own process id. Otherwise the first argument is parsed as
  // decimal, and text that is not a number yields 0.
  const platform::WPARAM named = arguments.empty()
                                     ? platform::GetCurrentProcessId()
                                     : std::strtoull(arguments[0].c_str(), nullptr, 10);
  const platform::LRESULT result =
      platform::SendMessageForHandle(window, WM_AGENT_GET_PROCESS, named, 0);
  uint32_t owner = 0;
  // Only a positive result is taken as a handle number. It is adopted so this process owns it, and
  // the id of the process it refers to is what gets reported.
  if (result > 0) {
    const platform::Handle handle = platform::AdoptHandle(static_cast<int>(result));
    owner = platform::GetProcessId(handle);
  }
  // The line reads "handle valid pid N" on success, or the raw result, as in "handle 0 pid 0".
  TellParent("handle " + std::string(result > 0 ? "valid" : std::to_string(result)) + " pid " +
             std::to_string(owner));
  return 0;
}

// Runs during static initialisation, before main, handing RunRequestedRole the three role names
// with their entry functions.
[[maybe_unused]] const bool kRolesRun = [] {
  test_support::RunRequestedRole({{intake_test::kNodeWindowRole, RunNodeWindow},
                                  {intake_test::kLaterStartRole, RunLaterStart},
                                  {intake_test::kAskProcessRole, RunAskProcess}});
  return true;
}();

}  // namespace
