// Stand-in for the engine library: records what the launcher hands it, then plays the
// user interface's part the launcher talks to: it creates the node window, prints and
// records every item that reaches it, and returns from RunMain, as the engine does when
// the application's run is over, once it is asked to exit ("-shell:exit").
//
// The engine's child processes (started with "--type=") have no node window: their
// RunMain returns right after recording. CORVANE_KERNEL_RETURN_AT_ONCE=1 makes the main
// process's return at once too, for tests of the start-up sequence that do not need a
// running engine.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/command_switches.h"
#include "common/standin_record.h"
#include "kest_kernel/node_window.h"
#include "load_probe/load_probe.h"

extern "C" __attribute__((visibility("default"))) int RunMain(void* /*hInstance*/,
                                                              void* /*hPrevInstance*/,
                                                              const char* commandLine,
                                                              int nShowCmd) {
  standin::Record("KESTKernel.dll", "RunMain",
                  {commandLine ? commandLine : "<null>", std::to_string(nShowCmd),
                   "NODE_OPTIONS=" + standin::EnvOrUnset("NODE_OPTIONS"),
                   "PATH=" + standin::EnvOrUnset("PATH")});
  load_probe::ProbeLoadsFromEnvironment();
  const char* returnAtOnce = std::getenv("CORVANE_KERNEL_RETURN_AT_ONCE");
  if (returnAtOnce && std::strcmp(returnAtOnce, "1") == 0) return 0;
  if (commandLine && HasSwitchStartingWith(commandLine, "--type=")) return 0;
  kest_kernel::RunNodeWindow();
  return 0;
}
