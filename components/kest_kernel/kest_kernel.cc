// Stand-in for the engine library: records what the launcher hands it and returns,
// as the engine does when the application's run is over.
//
// CORVANE_KERNEL_RETURN_AT_ONCE=1 makes RunMain return right after recording, for
// tests of the start-up sequence that do not need a running engine.
#include <cstdlib>
#include <cstring>

#include "common/standin_record.h"

extern "C" __attribute__((visibility("default"))) int RunMain(void* /*hInstance*/,
                                                              void* /*hPrevInstance*/,
                                                              const char* commandLine,
                                                              int nShowCmd) {
  standin::Record("KESTKernel.dll", "RunMain",
                  {commandLine ? commandLine : "<null>", std::to_string(nShowCmd),
                   "NODE_OPTIONS=" + standin::EnvOrUnset("NODE_OPTIONS"),
                   "PATH=" + standin::EnvOrUnset("PATH")});
  const char* returnAtOnce = std::getenv("CORVANE_KERNEL_RETURN_AT_ONCE");
  if (returnAtOnce && std::strcmp(returnAtOnce, "1") == 0) return 0;
  return 0;
}
