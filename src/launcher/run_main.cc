#include "launcher/run_main.h"

#include <cstdint>
#include <vector>

#include "common/command_switches.h"
#include "intake/argument_processing.h"
#include "intake/command_forwarding.h"
#include "intake/instance_detection.h"
#include "intake/shell_command_executor.h"
#include "intake/shell_command_manager.h"
#include "launcher/cold_startup.h"
#include "launcher/crash_report_setup.h"
#include "launcher/engine_handoff.h"
#include "launcher/preload.h"
#include "launcher/process_role.h"
#include "logging/statements.h"
#include "maintenance/companion_check.h"
#include "maintenance/engine_update.h"
#include "maintenance/plugin_update.h"
#include "maintenance/updater_handoff.h"
#include "platform/trace_session.h"
#include "telemetry/integrity_check.h"
#include "telemetry/stat_helper.h"

namespace KestNamespace {
namespace {

constexpr char kFunction[] = "KestNamespace::RunMain";
constexpr char kShellExit[] = "-shell:exit";

// What the main-process block hands on to the rest of the run.
struct MainStart {
  ColdStartUp::ColdStartEventHandle coldStartEvent;
  std::vector<std::string> pluginStatBatches;
};

// Claims the application mutexes for this start. False ends the start, its command
// line handed to the instance that holds them when it can be.
bool ClaimMainInstance(ZKShellCommandManager* manager, const std::string& pendingCommand) {
  // With the mailbox in hand, whoever holds the application mutexes may be an instance
  // that is ending: this start waits to take its place rather than drop its command
  // line. Without one, it cannot tell, and ends at once.
  const bool heldByAnother =
      manager->HasMailbox() ? ClaimAppMutexesOnceReleased() : ClaimAppMutexes();
  if (!heldByAnother) return true;  // this process owns them now
  // Another start may have become the main instance at the same moment as this one
  // (both saw the old instance go). It shares the mailbox with this start, so its
  // window can take this start's command line.
  manager->GiveUpOwnShellCommandWindow();
  if (manager->HasMailbox() && manager->GetShellCommandWindow() != 0) {
    ZK_LOG_INFO(kFunction,
                "[command_line] ## another instance holds the application mutexes, "
                "command handed to it");
    HandToRunningInstance(manager, pendingCommand);
    return false;
  }
  ZK_LOG_ERROR(kFunction,
               "[command_line] ## another instance holds the application mutexes, "
               "command dropped");
  return false;
}

// The steps between claiming the main instance and posting its own command line into
// the mailbox, each able to end the start. False ends the start here.
bool ContinueAsMainInstance(ZKShellCommandManager* manager, const std::string& commandLine,
                            MainStart* start) {
  // An exit request that gets this far found no running instance to pass it to.
  if (HasSwitchStartingWith(commandLine, kShellExit)) {
    ZK_LOG_INFO(kFunction, "-shell:exit but no process exist");
    return false;
  }
  start->coldStartEvent = ColdStartUp::InitColdStartUp();

  if (manager->ProcessOwnArguments() == 0) return false;

  if (CheckCorvaneEv(commandLine)) return false;
  StartInstallIntegrityCheck();
  CheckPluginUpdate(&start->pluginStatBatches);
  CheckSDKUpdate();
  if (CheckDERivoVI()) {
    start->pluginStatBatches.clear();
    return false;
  }
  return true;
}

// The main process's start-up programme. False ends the start here.
bool RunMainProcessBlock(const std::string& commandLine, MainStart* start) {
  // The handlers are in place before this start may become the main instance: a later
  // start can find its window at once, and a text handled without them loses its link.
  auto* executor = CorvaneCoreShellCommendExcuter::Instance();
  auto* manager = ZKShellCommandManager::Instance();
  manager->AddPreCommandHandler(executor);
  manager->AddPostCommandHandler(executor);

  std::string pendingCommand;
  if (!ForwardCommandLine(commandLine, &pendingCommand)) return false;
  // This start may become the main instance: from here on it may run for long.
  platform::ServeTraceSessions();
  if (!ClaimMainInstance(manager, pendingCommand) ||
      !ContinueAsMainInstance(manager, commandLine, start)) {
    // The mailbox and the shell command window this start took go now, not with the
    // process: until then later starts would hand it command lines it drops (an old
    // instance that still holds the application mutexes may take long to end).
    manager->Uninit();
    return false;
  }
  PostCommandLineSerialised(manager, pendingCommand);
  return true;
}

void StartStatistics(bool isBrowser, std::vector<std::string>* pluginStatBatches) {
  ZKStatHelper* stat = ZKStatHelper::Instance();
  if (!isBrowser) {
    stat->InitRendererZKStat();
    return;
  }
  stat->InitBrowserZKStat();
  // Plug-in update outcomes can only be reported once the statistics thread runs.
  for (const std::string& batch : *pluginStatBatches) {
    stat->TrackPluginCopyFile(batch);
    ZK_LOG_INFO(kFunction, "CheckPluginUpdate Stat %s", batch.c_str());
  }
  pluginStatBatches->clear();
}

}  // namespace

int RunMain(void* hInstance, void* hPrevInstance, const std::string& commandLine, int nShowCmd) {
  ZK_LOG_INFO(kFunction, "RunMain start. lpCmdLine: %s", commandLine.c_str());
  // Text inside the launcher is UTF-8 already: the engine gets the line as it is.
  const std::string& commandLineUtf8 = commandLine;

  const std::string role = GetProcessRole();
  const bool isBrowser = IsRole(role, "Browser");
  const bool isPlayer = IsRole(role, "Player");
  if (!IsRole(role, "Utility")) {
    SetupCrashReportForRole(IsRole(role, "GPU") || IsRole(role, "Plugin"), role);
  }
  if (isBrowser) {
    for (const std::string& file : PreloadList()) PreLoadFile(file);
  }

  MainStart start;
  if (isBrowser && !RunMainProcessBlock(commandLine, &start)) {
    ZK_LOG_INFO(kFunction, "RunMain end.");
    return 0;
  }

  // Every process that gets here runs the engine: trace sessions that start while it
  // runs must reach it. A start that only forwards its command line never pays for
  // serving them.
  platform::ServeTraceSessions();
  CreateEngineMutex();
  platform::ModuleHandle kernel = isPlayer ? nullptr : LoadKernelModule();
  StartStatistics(isBrowser, &start.pluginStatBatches);
  if (isPlayer) {
    RunPlayer();
  } else {
    RunKernel(kernel, hInstance, hPrevInstance, commandLineUtf8, nShowCmd);
  }

  start.coldStartEvent.Reset();
  StopInstallIntegrityCheck();
  ZKStatHelper::Instance()->Uninit();
  ZKShellCommandManager::Instance()->Uninit();
  ZK_LOG_INFO(kFunction, "RunMain end.");
  return 0;
}

}  // namespace KestNamespace
