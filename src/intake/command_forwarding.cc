#include "intake/command_forwarding.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "intake/command_forwarding_text.h"
#include "intake/shell_command_manager.h"

namespace {

// The arguments Init split off the working copy, program name first.
std::vector<std::string> ManagerArguments(const ZKShellCommandManager& manager) {
  int count = 0;
  manager.GetArgCount(&count);
  std::vector<std::string> arguments(count > 0 ? static_cast<size_t>(count) : 0);
  for (int index = 0; index < count; ++index) manager.GetArg(index, &arguments[index]);
  return arguments;
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string WorkingDirectory() {
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::current_path(error);
  return error ? std::string() : directory.string();
}

// The old instance was ended: this start takes over its role, once its window is gone.
bool BecomeMainInstance(ZKShellCommandManager* manager, const std::string& workingCopy,
                        const ForwardingOptions& options, std::string* pendingCommand) {
  WaitShellCommandWindowGone(options.instance.vanish);
  manager->CreateShellCommandWnd();
  *pendingCommand = workingCopy;
  return true;
}

}  // namespace

bool ForwardCommandLine(const std::string& commandLine, std::string* pendingCommand) {
  return ForwardCommandLine(commandLine, pendingCommand, ForwardingOptions());
}

bool ForwardCommandLine(const std::string& commandLine, std::string* pendingCommand,
                        const ForwardingOptions& options) {
  ZKShellCommandManager* manager =
      options.manager ? options.manager : ZKShellCommandManager::Instance();
  const std::string workingCopy = MakeWorkingCopy(commandLine);
  if (const std::optional<uint32_t> predecessor = RestartProcessId(workingCopy)) {
    EndOldProcessById(*predecessor, options.instance);
  }
  CheckQuittingInstance(workingCopy, options.instance);

  if (manager->Init(workingCopy) == 1) {
    *pendingCommand = workingCopy;
    return true;
  }
  // Only other starts hold the mailbox: the main instance is gone, its window and its
  // application mutexes with it, and a text written now would wait for nobody.
  if (manager->GetShellCommandWindow() == 0 && !AnyAppMutexExists()) {
    return BecomeMainInstance(manager, workingCopy, options, pendingCommand);
  }
  if (!CheckUnresponsiveInstance(commandLine, options.instance)) {
    return BecomeMainInstance(manager, workingCopy, options, pendingCommand);
  }

  HandToRunningInstance(manager, workingCopy, options);
  return false;
}

void HandToRunningInstance(ZKShellCommandManager* manager, const std::string& workingCopy,
                           const ForwardingOptions& options) {
  // The running instance works in another folder than this start may have.
  const std::string forwarded = MakeRelativeFileArgumentsAbsolute(
      ChooseForwardedText(ManagerArguments(*manager), workingCopy, StartTypeValue(workingCopy)),
      WorkingDirectory(), IsExistingFile);
  PostCommandLineSerialised(manager, forwarded, options);
}
