/*
 * Registers a window class whose procedure turns copy-data messages and the agent-task message
 * into NodeItem values, then creates the hidden node window on the calling thread and pumps its
 * messages. Each item is printed to standard output and recorded. An exit request posts a quit
 * message, which ends the loop in RunNodeWindow. The window is then destroyed and its destruction
 * recorded.
 */
#include "kest_kernel/node_window.h"

#include <cinttypes>
#include <cstdio>

#include "common/command_switches.h"
#include "common/standin_record.h"
#include "common/text.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/window.h"

namespace kest_kernel {
namespace {

constexpr char kNodeWindowClass[] = "CorvaneNodeBKWindow";
constexpr char kNodeWindowName[] = "corvanenode_backwnd{D8C27659-F475-42CB-AA7D-13C6D3E05E98}";
constexpr uint32_t kAgentTaskMessage = 0x2418;
constexpr int64_t kCommandLineType = 8;
constexpr char kExitRequest[] = "-shell:exit";

// A payload is UTF-16LE with its terminator; anything else is reported as it is.
NodeItem ReadCopyData(int64_t type, const platform::COPYDATASTRUCT& copyData) {
  NodeItem item;
  item.type = type;
  const auto* bytes = static_cast<const char*>(copyData.lpData);
  // A null data pointer counts as zero bytes, whatever cbData says.
  const size_t size = bytes ? copyData.cbData : 0;
  std::u16string units = text::FromUtf16LeBytes(std::string_view(bytes ? bytes : "", size));
  // Well formed means an even byte count ending in a zero unit. For example, bytes 41 00 00 00
  // give units 'A', 0, so the text is "A" and the item is not malformed; without the last two
  // bytes it is malformed.
  item.malformed = size % 2 != 0 || units.empty() || units.back() != u'\0';
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  item.text = text::Utf16ToUtf8(units);
  return item;
}

void Report(const NodeItem& item) {
  std::printf("KESTKernel.dll node window: %s\n", DescribeItem(item).c_str());
  std::fflush(stdout);
  // Agent tasks carry no text, so their id is recorded in its place.
  const std::string detail = item.isAgentTask ? "id=" + std::to_string(item.id) : item.text;
  standin::Record("KESTKernel.dll", "NodeItem",
                  {std::to_string(item.type), detail, item.malformed ? "malformed" : "ok"});
}

platform::LRESULT NodeWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
  NodeItem item;
  // A copy-data message without a structure is left to DefWindowProc.
  if (message == platform::WM_COPYDATA && lParam != 0) {
    item = ReadCopyData(static_cast<int64_t>(wParam),
                        *reinterpret_cast<const platform::COPYDATASTRUCT*>(lParam));
  } else if (message == kAgentTaskMessage) {
    item.type = static_cast<int64_t>(wParam);
    item.isAgentTask = true;
    item.id = static_cast<uint64_t>(lParam);
  } else {
    return platform::DefWindowProc(window, message, wParam, lParam);
  }
  Report(item);
  // Posted, so the launcher's send is answered before the window goes away.
  if (IsExitRequest(item)) platform::PostQuitMessage(0);
  return 1;
}

}  // namespace

std::string DescribeItem(const NodeItem& item) {
  // Only the prefix goes through the 64-byte buffer; the text is appended as a std::string, so a
  // long text is not cut.
  char line[64];
  if (item.isAgentTask) {
    std::snprintf(line, sizeof(line), "type %" PRId64 " id 0x%" PRIx64, item.type, item.id);
    return line;
  }
  std::snprintf(line, sizeof(line), "type %" PRId64 " text \"", item.type);
  return line + item.text + "\"" + (item.malformed ? " (malformed)" : "");
}

bool IsExitRequest(const NodeItem& item) {
  // Only copy-data items of type kCommandLineType can end the run.
  if (item.isAgentTask || item.type != kCommandLineType) return false;
  // The exit message hands on the request alone; a later start's whole command line
  // holds it as a switch of its own.
  return item.text == kExitRequest || HasSwitchStartingWith(item.text, kExitRequest);
}

void RunNodeWindow() {
  platform::WNDCLASS windowClass;
  windowClass.lpfnWndProc = NodeWindowProc;
  windowClass.lpszClassName = kNodeWindowClass;
  platform::RegisterClass(windowClass);
  const platform::HWND window =
      platform::CreateWindowEx(0, kNodeWindowClass, kNodeWindowName, 0, 0, 0, 0, 0, 0, nullptr);
  if (window == 0) {
    std::printf("KESTKernel.dll node window: cannot be created (error %u)\n",
                platform::GetLastError());
    std::fflush(stdout);
    return;
  }
  standin::Record("KESTKernel.dll", "NodeWindow", {"created"});
  platform::MSG message;
  // Runs while GetMessage returns a positive value; the quit that NodeWindowProc posts on an exit
  // request ends it.
  while (platform::GetMessage(&message) > 0) {
    platform::TranslateMessage(&message);
    platform::DispatchMessage(&message);
  }
  // Destroyed only after the loop, so the destruction record comes after the NodeItem records.
  platform::DestroyWindow(window);
  standin::Record("KESTKernel.dll", "NodeWindow", {"destroyed"});
}

}  // namespace kest_kernel
