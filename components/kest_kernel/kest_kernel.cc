// Stand-in for the engine library: records what the launcher hands it and returns,
// as the engine does when the application's run is over.
#include "common/standin_record.h"

extern "C" __attribute__((visibility("default"))) int RunMain(void* /*hInstance*/,
                                                              void* /*hPrevInstance*/,
                                                              const char* commandLine,
                                                              int nShowCmd) {
  standin::Record("KESTKernel.dll", "RunMain",
                  {commandLine ? commandLine : "<null>", std::to_string(nShowCmd),
                   "NODE_OPTIONS=" + standin::EnvOrUnset("NODE_OPTIONS"),
                   "PATH=" + standin::EnvOrUnset("PATH")});
  return 0;
}
