// A stand-in instance for tests: owns a window of class "ZKUEFrameHostWnd" that
// answers its messages or, when hung, never looks at them, and holds named mutexes
// (the quit mutex, the engine mutex, ...) as a quitting instance does.
//
//   frame_host [--window=answer|hung|none] [--shell-window] [--hold=<mutex name>]...
//              [--hold-section=<section name>]... [--exit-after-ms=N] [--ready-file=<path>]
//
// Holding the command mailbox's section makes it look like the main instance to a
// later start (the mailbox exists); holding the application and engine mutexes and
// owning a shell command window (on the frame window's thread, answering or hung with
// it) too makes it a whole instance. Texts announced to that window stay unread.
//
// Once everything is set up it writes its process id into the ready file (written under
// a temporary name and renamed, so a reader never sees half of it). Without
// --exit-after-ms it runs until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_mapping.h"
#include "platform/handle.h"
#include "platform/message.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/window.h"

namespace {

constexpr char kFrameHostWindowClass[] = "ZKUEFrameHostWnd";
constexpr char kShellCommandWindowName[] = "ZKShellCommandWindow";  // its class too

struct Options {
  std::string window = "answer";
  bool shellWindow = false;
  std::vector<std::string> mutexes;
  std::vector<std::string> sections;
  long exitAfterMs = -1;
  std::string readyFile;
};

bool TakeValue(std::string_view argument, std::string_view name, std::string* value) {
  if (argument.substr(0, name.size()) != name) return false;
  *value = std::string(argument.substr(name.size()));
  return true;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int index = 1; index < argc; ++index) {
    std::string value;
    if (TakeValue(argv[index], "--window=", &value)) {
      options.window = value;
    } else if (std::string_view(argv[index]) == "--shell-window") {
      options.shellWindow = true;
    } else if (TakeValue(argv[index], "--hold=", &value)) {
      options.mutexes.push_back(value);
    } else if (TakeValue(argv[index], "--hold-section=", &value)) {
      options.sections.push_back(value);
    } else if (TakeValue(argv[index], "--exit-after-ms=", &value)) {
      options.exitAfterMs = std::strtol(value.c_str(), nullptr, 10);
    } else if (TakeValue(argv[index], "--ready-file=", &value)) {
      options.readyFile = value;
    } else {
      std::fprintf(stderr, "frame_host: unknown argument %s\n", argv[index]);
    }
  }
  return options;
}

void WriteReadyFile(const std::string& path) {
  if (path.empty()) return;
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return;
  std::fprintf(file, "%u\n", platform::GetCurrentProcessId());
  std::fclose(file);
  std::rename(temporary.c_str(), path.c_str());
}

platform::HWND CreateWindowOfClass(const char* className, const char* name) {
  platform::WNDCLASS windowClass;
  windowClass.lpfnWndProc = platform::DefWindowProc;
  windowClass.lpszClassName = className;
  platform::RegisterClass(windowClass);
  return platform::CreateWindowEx(0, className, name, 0, 0, 0, 800, 600, 0, nullptr);
}

// An answering window pumps its messages; a hung one is never looked at again.
void Run(const Options& options, platform::HWND window) {
  const auto deadline =
      options.exitAfterMs >= 0
          ? std::chrono::steady_clock::now() + std::chrono::milliseconds(options.exitAfterMs)
          : std::chrono::steady_clock::time_point::max();
  while (std::chrono::steady_clock::now() < deadline) {
    if (window != 0 && options.window == "answer") {
      platform::MSG message;
      while (platform::PeekMessage(&message, 0, 0, 0, platform::PM_REMOVE)) {
        platform::DispatchMessage(&message);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  std::vector<platform::Handle> held;
  for (const std::string& name : options.mutexes) {
    held.push_back(platform::CreateMutex(/*initialOwner=*/true, name));
    if (!held.back()) std::fprintf(stderr, "frame_host: cannot hold %s\n", name.c_str());
  }
  for (const std::string& name : options.sections) {
    // The size of the launcher's command mailbox.
    held.push_back(platform::CreateFileMapping(platform::PAGE_READWRITE, 20480, name));
    if (!held.back()) std::fprintf(stderr, "frame_host: cannot hold section %s\n", name.c_str());
  }
  platform::HWND window = 0;
  if (options.window != "none") {
    window = CreateWindowOfClass(kFrameHostWindowClass, "Corvane");
    if (window == 0) std::fprintf(stderr, "frame_host: cannot create the frame window\n");
  }
  if (options.shellWindow &&
      CreateWindowOfClass(kShellCommandWindowName, kShellCommandWindowName) == 0) {
    std::fprintf(stderr, "frame_host: cannot create the shell command window\n");
  }
  WriteReadyFile(options.readyFile);
  Run(options, window);
  return 0;
}
