/*
 * Runs every process through one fixed sequence: file log, main-process-only steps, the DLL
 * directory and load filter, COM, then PATH, before the orchestration runs. Afterwards it undoes
 * these in reverse and ends the process. wWinMain fills an EntryContext with the real executable,
 * command line, orchestration and terminate call. RunEntrySequence uses only that context, so
 * runMain and terminateProcess can be replaced.
 */
#include "launcher/entry.h"

#include <cinttypes>
#include <cstdio>

#include "common/command_switches.h"
#include "common/text.h"
#include "launcher/load_filter.h"
#include "launcher/run_main.h"
#include "logging/log_file.h"
#include "platform/com.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/memory_status.h"
#include "platform/module_loader.h"
#include "platform/module_path.h"
#include "platform/process_exit.h"
#include "platform/profile_ini.h"

namespace {

// 4320 minutes is 72 hours, which is three days.
constexpr uint32_t kLogRetentionMinutes = 4320;

// "/a/b/x" gives "/a/b", "/x" gives "/" and "x" gives "".
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Warms up the services the process will want before the DLL search path changes.
// Sockets need no start-up here; the folder query is what remains of it.
void PreloadSystemComponents() { (void)platform::RoamingAppDataFolder(); }

}  // namespace

// Any process without a switch beginning "--type=" counts as the main process.
bool IsMainProcess(const std::string& commandLine) {
  return !HasSwitchStartingWith(commandLine, "--type=");
}

std::string FormatStartMemInfo() {
  platform::MemoryStatus status;
  // When the query fails every field is zero, so the ini line is still written, with zeros.
  if (!platform::GlobalMemoryStatusEx(&status)) status = platform::MemoryStatus{};
  char value[1024];
  snprintf(value, sizeof(value),
           "dwMemoryLoad=%d,ullTotalPhys=%" PRId64 ",ullAvailPhys=%" PRId64
           ",ullTotalPageFile=%" PRId64 ",ullAvailPageFile=%" PRId64,
           static_cast<int>(status.memoryLoad), static_cast<int64_t>(status.totalPhys),
           static_cast<int64_t>(status.availPhys), static_cast<int64_t>(status.totalPageFile),
           static_cast<int64_t>(status.availPageFile));
  return value;
}

void WriteStartMemInfo(const std::string& executablePath) {
  // The installation root: the executable's path less its file name and folder.
  const std::string root = ParentFolder(ParentFolder(executablePath));
  platform::WritePrivateProfileString("StartMem", "Info", FormatStartMemInfo(),
                                      root + "/Profiles/mem.ini");
}

void PrependProgramFolderToPath(const std::string& programFolder) {
  const std::string folder = programFolder + "/";
  const std::optional<std::string> path =
      platform::GetEnvironmentVariable(platform::kSearchPathVariable);
  // The check is a case-insensitive substring match, so the folder found anywhere in PATH, even
  // inside a longer entry, leaves PATH unchanged.
  if (path && text::ContainsIgnoringCase(*path, folder)) return;
  // An empty element would put the working directory on the search path, so a
  // missing or empty PATH becomes the program folder alone.
  const std::string value =
      path && !path->empty() ? folder + platform::kSearchPathSeparator + *path : folder;
  platform::SetEnvironmentVariable(platform::kSearchPathVariable, value);
}

int RunEntrySequence(const EntryContext& context) {
  InitFileLog();
  const std::string programFolder = ParentFolder(context.executablePath);
  if (IsMainProcess(context.commandLine)) {
    // NODE_OPTIONS is removed only in the main process's environment, before the orchestration
    // starts anything.
    platform::SetEnvironmentVariable("NODE_OPTIONS", std::nullopt);
    WriteStartMemInfo(context.executablePath);
  }
  PreloadSystemComponents();
  platform::SetDllDirectory(programFolder);
  // The filter is installed only after a successful set-up; ReleaseLoadFilter at tear-down handles
  // either outcome.
  if (InitLoadFilter()) InstallLoadFilter();
  // A negative result counts as failure: the log is shut and 0 returned without running the
  // orchestration or calling terminateProcess.
  if (platform::CoInitialize() < 0) {
    ShutdownFileLog();
    return 0;
  }
  PrependProgramFolderToPath(programFolder);

  // The orchestration's return value is not used; the exit code is always 0.
  context.runMain(context.commandLine);

  platform::CoUninitialize();
  ReleaseLoadFilter();
  DeleteOldLogs(kLogRetentionMinutes);
  ShutdownFileLog();
  context.terminateProcess(0);
  return 0;
}

int wWinMain(void* hInstance, void* hPrevInstance, const char* /*lpCmdLine*/, int nShowCmd) {
  EntryContext context;
  context.executablePath = platform::ExecutablePath();
  context.commandLine = platform::GetCommandLineW();
  // The lambda captures the entry arguments by reference, which holds because the context is used
  // only within this call.
  context.runMain = [&](const std::string& commandLine) {
    return KestNamespace::RunMain(hInstance, hPrevInstance, commandLine, nShowCmd);
  };
  context.terminateProcess = platform::TerminateCurrentProcess;
  return RunEntrySequence(context);
}
