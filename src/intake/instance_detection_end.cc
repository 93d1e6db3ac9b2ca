// Ending an old instance: grace time, kill, and the wait for what it leaves behind.
#include <optional>

#include "intake/instance_detection.h"
#include "intake/shell_command_manager.h"
#include "logging/statements.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/window.h"

namespace {

constexpr char kEndOldProcess[] = "EndOldProcess";

enum class OldProcess {
  kUnknown,       // no handle, or its name could not be read
  kEnded,         // another Corvane.exe process, which has ended (killed if it lingered)
  kStillThere,    // another Corvane.exe process that could not be ended in time
  kNotAnInstance  // another program, or this very process: left alone
};

// Gives a Corvane.exe process other than this one its grace time, then kills it.
OldProcess EndIfOldInstance(const platform::Handle& process,
                            const InstanceDetectionOptions& options) {
  if (!process) return OldProcess::kUnknown;
  std::string imageName;
  if (!platform::GetProcessImageName(process, &imageName)) return OldProcess::kUnknown;
  if (!platform::ImageNameEquals(imageName, kApplicationImageName) ||
      platform::GetProcessId(process) == platform::GetCurrentProcessId()) {
    return OldProcess::kNotAnInstance;
  }
  if (platform::WaitForSingleObject(process, options.oldProcessGraceMs) != platform::WAIT_TIMEOUT) {
    return OldProcess::kEnded;
  }
  ZK_TRACE(kTraceLevelInformation, kEndOldProcess, "terminating process %u",
           platform::GetProcessId(process));
  if (!platform::TerminateProcess(process, 0)) {
    ZK_TRACE_ERROR_CODE(kEndOldProcess, platform::GetLastError());
    return OldProcess::kStillThere;
  }
  // Until it has ended, its window still answers and could be taken for that of an
  // instance that runs on.
  const uint32_t waited =
      platform::WaitForSingleObject(process, static_cast<uint32_t>(options.vanish.bound.count()));
  return waited == platform::WAIT_TIMEOUT ? OldProcess::kStillThere : OldProcess::kEnded;
}

bool ShellCommandWindowExists() {
  return platform::FindWindow(kShellCommandWindowName, kShellCommandWindowName) != 0;
}

}  // namespace

bool WaitShellCommandWindowGone(const ProbeWait& wait) {
  return WaitUntil([] { return !ShellCommandWindowExists(); }, wait, "WaitShellCommandWindowGone",
                   "the shell command window to go");
}

bool EndOldProcess(platform::Handle process, const InstanceDetectionOptions& options) {
  const OldProcess old = EndIfOldInstance(process, options);
  process.Reset();
  // A process that is not an instance of ours leaves nothing to wait for; waiting
  // would only stall this start behind a live instance's mutexes.
  if (old == OldProcess::kNotAnInstance) return true;
  // A process that ends takes its window and its mutexes with it. A shell command
  // window found while the mutexes stay is an instance that runs on: the process ended
  // was not the one that held them, another start has taken its place meanwhile, or it
  // could not be ended. Those mutexes will not go, and waiting for them would only hold
  // this start up to the bound.
  bool instanceRunsOn = false;
  const bool mutexesGone = WaitUntil(
      [&instanceRunsOn] {
        if (!AnyAppMutexExists()) return true;
        instanceRunsOn = ShellCommandWindowExists();
        return instanceRunsOn;
      },
      options.vanish, kEndOldProcess, "the application mutexes to go");
  if (!mutexesGone || instanceRunsOn) return false;
  // An ended process's window went with it: one found now is a new instance's, made
  // just before it claimed its mutexes, and will not go.
  if (old == OldProcess::kEnded) return !ShellCommandWindowExists();
  WaitShellCommandWindowGone(options.vanish);
  return true;
}

void EndOldProcessById(uint32_t processId, const InstanceDetectionOptions& options) {
  platform::Handle process = platform::OpenProcess(processId);
  if (!process) return;
  EndOldProcess(std::move(process), options);
}
