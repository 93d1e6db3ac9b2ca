// agent_client: acts as a browser integration towards the running launcher.
//
//   agent_client task <flag> <id>        sends WM_AGENT_TASK (0x2408) with the flag and
//                                        the task id (decimal or 0x hexadecimal) and
//                                        prints "result <n>"
//   agent_client process [<wait ms>]     sends WM_AGENT_GET_PROCESS (0x2409) with this
//                                        process's id, prints "handle <n>" and, given a
//                                        wait, waits on the handle for the launcher's
//                                        end: "ended" or "still running"
// Exit code 0 when the message could be sent, 2 when the window is not there, 1 for a
// wrong command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/handle.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/window.h"

namespace {

constexpr char kAgentWindowClass[] = "TfrmCmdCenter";
constexpr char kAgentWindowName[] = "corvane_backwnd";
constexpr uint32_t kAgentTaskMessage = 0x2408;
constexpr uint32_t kAgentGetProcessMessage = 0x2409;

bool ParseNumber(const char* text, uint64_t* value) {
  char* end = nullptr;
  *value = std::strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

int Usage() {
  std::fprintf(stderr, "usage: agent_client task <flag> <id> | process [<wait ms>]\n");
  return 1;
}

int SendTask(platform::HWND window, uint64_t flag, uint64_t id) {
  const platform::LRESULT result =
      platform::SendMessage(window, kAgentTaskMessage, flag, static_cast<platform::LPARAM>(id));
  std::printf("result %lld\n", static_cast<long long>(result));
  return 0;
}

int AskForProcess(platform::HWND window, const char* waitText) {
  const platform::LRESULT result = platform::SendMessageForHandle(
      window, kAgentGetProcessMessage, platform::GetCurrentProcessId(), 0);
  std::printf("handle %lld\n", static_cast<long long>(result));
  std::fflush(stdout);
  if (result <= 0) return 0;
  // The answer is a descriptor of this process, handed over with the reply.
  platform::Handle launcher = platform::AdoptHandle(static_cast<int>(result));
  if (!waitText) return 0;
  uint64_t waitMs = 0;
  if (!ParseNumber(waitText, &waitMs)) return Usage();
  const uint32_t outcome = platform::WaitForSingleObject(launcher, static_cast<uint32_t>(waitMs));
  std::printf("%s\n", outcome == platform::WAIT_OBJECT_0 ? "ended" : "still running");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const platform::HWND window = platform::FindWindow(kAgentWindowClass, kAgentWindowName);
  if (window == 0) {
    std::printf("no window\n");
    return 2;
  }
  if (command == "task" && argc == 4) {
    uint64_t flag = 0;
    uint64_t id = 0;
    if (!ParseNumber(argv[2], &flag) || !ParseNumber(argv[3], &id)) return Usage();
    return SendTask(window, flag, id);
  }
  if (command == "process" && argc <= 3)
    return AskForProcess(window, argc == 3 ? argv[2] : nullptr);
  return Usage();
}
