// The helper processes of the inter-process tests: the test program runs itself again
// in one of these roles (support/role_process.h).
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/atom.h"
#include "platform/event.h"
#include "platform/file_mapping.h"
#include "platform/last_error.h"
#include "platform/message.h"
#include "platform/message_wire.h"
#include "platform/mutex.h"
#include "platform/window.h"
#include "platform/window_record.h"
#include "support/ipc_roles.h"
#include "support/role_process.h"

namespace {

using test_support::HearFromParent;
using test_support::TellParent;

std::string CreationResult(const platform::Handle& handle) {
  if (!handle) return "failed " + std::to_string(platform::GetLastError());
  return platform::GetLastError() == platform::ERROR_ALREADY_EXISTS ? "exists" : "created";
}

// hold <mutex|owned-mutex|event|section> <name> [text]: creates the object, reports
// "created"/"exists", then obeys "read", "set", "release" until its input ends.
int HoldObject(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return 2;
  const std::string& kind = arguments[0];
  const std::string& name = arguments[1];
  platform::Handle handle;
  platform::MappedView view;
  if (kind == "mutex" || kind == "owned-mutex") {
    handle = platform::CreateMutex(kind == "owned-mutex", name);
  } else if (kind == "event") {
    handle = platform::CreateEvent(/*manualReset=*/false, false, name);
  } else if (kind == "section") {
    handle = platform::CreateFileMapping(platform::PAGE_READWRITE, 4096, name);
  }
  TellParent(CreationResult(handle));
  if (!handle) return 1;
  if (kind == "section") {
    view = platform::MapViewOfFile(handle, platform::FILE_MAP_ALL_ACCESS, 0, 0);
    if (arguments.size() > 2) {
      snprintf(reinterpret_cast<char*>(view.data()), view.size(), "%s", arguments[2].c_str());
    }
  }
  TellParent("holding");
  std::string command;
  while (HearFromParent(&command)) {
    if (command == "read") {
      TellParent(std::string(reinterpret_cast<const char*>(view.data())));
    } else if (command == "set") {
      TellParent(platform::SetEvent(handle) ? "done" : "failed");
    } else if (command == "release") {
      TellParent(platform::ReleaseMutex(handle) ? "done" : "failed");
    }
  }
  return 0;
}

platform::LRESULT TestWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
  using namespace test_support::ipc_roles;
  switch (message) {
    case kSumMessage:
      return static_cast<platform::LRESULT>(wParam) + lParam;
    case platform::WM_COPYDATA: {
      const auto* data = reinterpret_cast<const platform::COPYDATASTRUCT*>(lParam);
      TellParent(
          CopyDataLine(wParam, data->dwData, data->cbData, Checksum(data->lpData, data->cbData)));
      return data->cbData;
    }
    case kPostedMessage:
      TellParent("posted " + std::to_string(wParam) + " " + std::to_string(lParam));
      return 0;
    case kQuitMessage:
      platform::PostQuitMessage(static_cast<int>(wParam));
      return 1;
    case kProcessHandleMessage: {
      // The launcher's answer to a browser integration: a handle to this process.
      platform::Handle self(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)),
                            platform::HandleKind::kProcess);
      return platform::AttachHandleToReply(self) ? 1 : 0;
    }
    case kInSendMessage:
      return platform::InSendMessage() ? 1 : 2;
    case kStartProgramMessage: {
      // As a window procedure may start a program (an updater, say) while the sender
      // waits: the message's connection is open meanwhile.
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      char program[] = "sleep";
      char seconds[] = "60";
      char* const arguments[] = {program, seconds, nullptr};
      pid_t child = 0;
      const int error = posix_spawnp(&child, program, &actions, nullptr, arguments, environ);
      posix_spawn_file_actions_destroy(&actions);
      return error == 0 ? child : 0;
    }
    default:
      return platform::DefWindowProc(window, message, wParam, lParam);
  }
}

// window <class> <name> [hung]: creates the test window and reports "ready"; then runs
// its message loop until WM_QUIT ("quit <code>"), or, when hung, never looks at it.
int RunWindow(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return 2;
  platform::WNDCLASS windowClass;
  windowClass.lpfnWndProc = TestWindowProc;
  windowClass.lpszClassName = arguments[0];
  platform::RegisterClass(windowClass);
  platform::HWND window =
      platform::CreateWindowEx(0, arguments[0], arguments[1], 0, 0, 0, 2, 2, 0, nullptr);
  if (!window) {
    TellParent("failed " + std::to_string(platform::GetLastError()));
    return 1;
  }
  TellParent("ready");
  if (arguments.size() > 2 && arguments[2] == "hung") {
    std::string ignored;
    while (HearFromParent(&ignored)) {
    }
    return 0;
  }
  platform::MSG message;
  while (platform::GetMessage(&message) > 0) {
    platform::TranslateMessage(&message);
    platform::DispatchMessage(&message);
  }
  TellParent("quit " + std::to_string(message.wParam));
  return 0;
}

// add-atom <name>: adds a global atom, reports "added", waits for its end.
int AddAtom(const std::vector<std::string>& arguments) {
  if (arguments.empty() || platform::GlobalAddAtom(arguments[0]) == 0) return 1;
  TellParent("added");
  std::string ignored;
  while (HearFromParent(&ignored)) {
  }
  return 0;
}

constexpr uid_t kNobody = 65534;

bool BecomeNobody() { return setgid(kNobody) == 0 && setuid(kNobody) == 0; }

// hold-as-nobody <hold arguments>: "hold" as another user.
int HoldAsNobody(const std::vector<std::string>& arguments) {
  if (!BecomeNobody()) return 3;
  return HoldObject(arguments);
}

// foreign-post <windows folder> <window>: as another user, posts kPostedMessage with
// wParam 666 straight to a window's socket; reports "connected", then "sent" or "failed"
// (the receiver may have turned the connection away already).
int ForeignPost(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || !BecomeNobody()) return 3;
  const auto window = static_cast<uint32_t>(std::stoul(arguments[1]));
  // Addressed as the launcher addresses it, so that a long runtime path still fits.
  const platform::WindowAddress address(arguments[0], window);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (!address.valid() || connect(fd, address.get(), address.length()) != 0) {
    TellParent("refused " + std::to_string(errno));
    return 0;
  }
  TellParent("connected");
  platform::WireHeader header{};
  header.magic = platform::kWireMagic;
  header.version = platform::kWireVersion;
  header.kind = static_cast<uint16_t>(platform::WireKind::kPost);
  header.window = window;
  header.message = test_support::ipc_roles::kPostedMessage;
  header.wParam = 666;
  TellParent(send(fd, &header, sizeof header, MSG_NOSIGNAL) == sizeof header ? "sent" : "failed");
  close(fd);
  return 0;
}

const bool kRolesChecked = [] {
  test_support::RunRequestedRole({{"hold", HoldObject},
                                  {"hold-as-nobody", HoldAsNobody},
                                  {"window", RunWindow},
                                  {"foreign-post", ForeignPost},
                                  {"add-atom", AddAtom}});
  return true;
}();

}  // namespace
